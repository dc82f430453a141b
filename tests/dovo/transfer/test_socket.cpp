#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>

#include <string>

#include "dovo/transfer/xSocket.h"
#include "support/tcp_listener.h"

using testsupport::TcpListener;

namespace {

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 31 + i / 977) % 26);
    return s;
}

TEST(Socket, SendsMessageWholeAndCloses) {
    TcpListener server(TcpListener::Record);
    ASSERT_TRUE(socketStartup());
    const std::string message = pattern(3 << 20);  // more than the socket buffers hold
    {
        iMate::Socket s;
        EXPECT_EQ(s.close(), 0);  // a new socket is closed
        ASSERT_TRUE(s.connect("127.0.0.1", server.portText().c_str()));
        EXPECT_EQ(s.send(message.data(), 0), 0);
        EXPECT_EQ(s.send(nullptr, 10), 0);
        EXPECT_EQ(s.send(message.data(), int(message.size())), int(message.size()));
        EXPECT_EQ(s.close(), 0);
        EXPECT_FALSE(s.isOpen());
        EXPECT_EQ(s.close(), 0);  // closed again: nothing happens
        EXPECT_EQ(s.send("x", 1), 0);
    }
    socketCleanup();
    const auto got = server.finished(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] == message) << "received " << got[0].size() << " bytes";
}

TEST(Socket, ConnectClosesTheOpenConnectionFirst) {
    TcpListener server(TcpListener::Record);
    iMate::Socket s;
    ASSERT_TRUE(s.connect("localhost", server.portText().c_str()));
    ASSERT_EQ(s.send("first", 5), 5);
    ASSERT_TRUE(s.connect("127.0.0.1", server.portText().c_str()));
    // The first connection has ended while the second is still open.
    auto got = server.finished(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "first");
    ASSERT_EQ(s.send("second", 6), 6);
    s.close();
    got = server.finished(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], "second");
}

TEST(Socket, ResolverErrorPrintsItsText) {
    struct Case { const char* host; const char* service; } cases[] = {
        // Numeric hosts with unknown services: answered without any lookup traffic.
        {"127.0.0.1", "no-such-service-name"},
        {"::1", "no-such-service-name"},
    };
    for (const Case& c : cases) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* res = nullptr;
        const int code = getaddrinfo(c.host, c.service, &hints, &res);
        ASSERT_NE(code, 0);
        iMate::Socket s;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(s.connect(c.host, c.service));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, std::string(gai_strerror(code)) + "\n");
        EXPECT_FALSE(s.isOpen());
    }
}

TEST(Socket, ErrorTextOfSystemCodes) {
    EXPECT_STREQ(socketErrorText(ECONNREFUSED), "Connection refused");
    EXPECT_STREQ(socketErrorText(EAI_NONAME), gai_strerror(EAI_NONAME));
}

TEST(Socket, RefusedConnectionFails) {
    uint16_t port;
    {
        TcpListener gone(TcpListener::NeverAccept);
        port = gone.port();
    }
    iMate::Socket s;
    EXPECT_FALSE(s.connect("127.0.0.1", std::to_string(port).c_str()));
    EXPECT_FALSE(s.isOpen());
}

// An address whose socket cannot be made (family not supported) does not end the
// attempt: the next address is tried.
TEST(Socket, SkipsAddressWhoseSocketCannotBeMade) {
    TcpListener server(TcpListener::Record);
    plat::SocketAddress bad = plat::ipv4Address("127.0.0.1", server.port());
    bad.family = 0x7F00;  // no such family
    iMate::Socket s;
    ASSERT_TRUE(s.connectAny({bad, plat::ipv4Address("127.0.0.1", server.port())}));
    EXPECT_EQ(s.send("ok", 2), 2);
    s.close();
    const auto got = server.finished(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "ok");
    EXPECT_FALSE(s.connectAny({bad}));
}

// A peer that goes away makes send stop short; the process gets no SIGPIPE.
TEST(Socket, PeerThatGoesAwayStopsSendShort) {
    const std::string big = pattern(16 << 20);
    for (TcpListener::Mode mode : {TcpListener::CloseAtOnce, TcpListener::Reset}) {
        SCOPED_TRACE(mode);
        TcpListener server(mode);
        iMate::Socket s;
        ASSERT_TRUE(s.connect("127.0.0.1", server.portText().c_str()));
        const int sent = s.send(big.data(), int(big.size()));
        EXPECT_LT(sent, int(big.size()));
        EXPECT_GE(sent, 0);
        s.close();
    }
}

// Connections wait in the backlog of a listener that never accepts: connecting and
// a small send succeed.
TEST(Socket, ListenerThatNeverAccepts) {
    TcpListener server(TcpListener::NeverAccept);
    iMate::Socket s;
    ASSERT_TRUE(s.connect("127.0.0.1", server.portText().c_str()));
    EXPECT_EQ(s.send("hello", 5), 5);
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(server.accepted(), 0);
}

} // namespace
