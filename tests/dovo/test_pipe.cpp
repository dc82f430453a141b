#include "dovo/xPipe.h"
#include "support/peer.h"
#include "platform/os.h"
#include "support/shm_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

using testsupport::Peer;

namespace {

class PipeTest : public testsupport::NoLeftoverShm {};

// Reads from a pipe until n bytes have come or a minute has passed (a peer process on
// a loaded machine may take seconds to answer).
std::string readFor(xPipe& pipe, size_t n) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
        char buf[4096];
        const uint32_t got = pipe.read(buf, sizeof buf);
        if (got) out.append(buf, got);
        else plat::sleepMs(1);
    }
    return out;
}

// The next record a log listener printed (escaped as it prints them), or "(none)".
std::string nextRecord(Peer& listener) {
    std::string line;
    return listener.waitLine("RECORD ", &line) ? line.substr(7) : "(none)";
}

std::string frame(const std::string& payload) {
    PipeFrameHeader h{kPipeFrameTag, uint32_t(payload.size())};
    return std::string(reinterpret_cast<const char*>(&h), sizeof h) + payload;
}

} // namespace

TEST(PipeStatus, TextsOfEveryCode) {
    xPipImpl pipe;
    // The texts are code page 936.
    const std::pair<int, const char*> cases[] = {
        {0, "管道操作成功"},
        {1, "管道没有打开或者已经关闭"},
        {2, "管道里数据为空"},
        {3, "管道已满"},
        {4, "处理未完全成功"},
        {5, "无效管道状态号"},
        {-1, "无效管道状态号"},
        {INT32_MIN, "无效管道状态号"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(pipe.getStatusText(code), plat::utf8ToGbk(text)) << code;
    EXPECT_EQ(pipe.getStatus(), kPipeStatusNotOpen);
}

TEST_F(PipeTest, ServerAndClientInOneProcess) {
    std::unique_ptr<xPipe> server(createPipe()), client(createPipe());
    EXPECT_FALSE(client->open("duplex", false));  // nobody serves it yet
    EXPECT_FALSE(client->open("", false));  // an empty name is not "the same name again"
    EXPECT_EQ(client->getStatus(), kPipeStatusNotOpen);
    EXPECT_EQ(client->getName(), "");

    ASSERT_TRUE(server->open("duplex", true));
    EXPECT_EQ(server->getStatus(), kPipeStatusOk);
    EXPECT_EQ(server->getName(), "duplex");
    EXPECT_FALSE(server->isPeerConnected());
    EXPECT_FALSE(server->isPeerClosed());

    std::unique_ptr<xPipe> rival(createPipe());
    EXPECT_FALSE(rival->open("duplex", true));  // the names exist

    ASSERT_TRUE(client->open("duplex", false));
    EXPECT_TRUE(server->isPeerConnected());
    EXPECT_TRUE(client->isPeerConnected());

    // A 1016-byte payload goes as one 1024-byte write.
    const std::string payload(1016, 'p');
    EXPECT_EQ(sendPipeFrame(client.get(), payload.data(), 1016), 1016u);
    EXPECT_EQ(readFor(*server, 1024), frame(payload));
    EXPECT_EQ(sendPipeFrame(server.get(), "answer", 6), 6u);

    // Opening again under the same name changes nothing (the answer is still there).
    ASSERT_TRUE(client->open("duplex", false));
    EXPECT_EQ(client->getStatus(), kPipeStatusOk);
    xDataBuffer in;
    EXPECT_EQ(client->readAll(in), 14u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in.data_), in.size), frame("answer"));

    // Refused frames: nothing, or more than fits.
    EXPECT_EQ(sendPipeFrame(client.get(), nullptr, 5), 0u);
    EXPECT_EQ(sendPipeFrame(client.get(), "x", 0), 0u);
    EXPECT_EQ(sendPipeFrame(nullptr, "x", 1), 0u);
    std::vector<uint8_t> huge(kPipeRingSize - 8);
    EXPECT_EQ(sendPipeFrame(client.get(), huge.data(), uint32_t(huge.size())), 0u);
    EXPECT_EQ(server->read(huge.data(), 1), 0u);

    client->close();
    EXPECT_FALSE(client->isOpen());
    EXPECT_EQ(client->getStatus(), kPipeStatusNotOpen);
    EXPECT_EQ(client->write("x", 1), 0u);
    EXPECT_TRUE(server->isPeerClosed());
    EXPECT_FALSE(server->isPeerConnected());
}

TEST_F(PipeTest, FramesToAndFromAPeerProcess) {
    Peer peer;
    ASSERT_TRUE(peer.startReady("pipe_peer", {"server", "handover", "--echo"}));
    xPipImpl client;
    ASSERT_TRUE(client.open("handover", false));
    EXPECT_TRUE(client.isPeerConnected());

    const std::vector<std::string> payloads = {"one", std::string(5000, 'z'), "tab\there"};
    for (const auto& p : payloads)
        EXPECT_EQ(sendPipeFrame(&client, p.data(), uint32_t(p.size())), p.size());
    std::string line;
    ASSERT_TRUE(peer.waitLine("FRAME", &line));
    EXPECT_EQ(line, "FRAME 3 one");
    ASSERT_TRUE(peer.waitLine("FRAME", &line));
    EXPECT_EQ(line, "FRAME 5000 " + std::string(5000, 'z'));
    ASSERT_TRUE(peer.waitLine("FRAME", &line));
    EXPECT_EQ(line, "FRAME 8 tab\\there");

    std::string echoed;
    for (const auto& p : payloads) echoed += frame(p);
    EXPECT_EQ(readFor(client, echoed.size()), echoed);

    // A clean close is seen by the peer.
    client.close();
    EXPECT_TRUE(peer.waitLine("PEER-CLOSED"));
    EXPECT_EQ(peer.stop(), 0);
}

TEST_F(PipeTest, PeerKilledMidStream) {
    Peer peer;
    ASSERT_TRUE(peer.startReady("pipe_peer", {"server", "crash", "--reply", "ok"}));
    xPipImpl client;
    ASSERT_TRUE(client.open("crash", false));
    EXPECT_EQ(sendPipeFrame(&client, "first", 5), 5u);
    EXPECT_EQ(readFor(client, 10), frame("ok"));
    peer.kill();

    // A dead server counts as gone; writing on is harmless, reading finds nothing.
    EXPECT_TRUE(client.isPeerClosed());
    EXPECT_FALSE(client.isPeerConnected());
    EXPECT_EQ(sendPipeFrame(&client, "second", 6), 6u);
    char buf[16];
    EXPECT_EQ(client.read(buf, sizeof buf), 0u);

    // A new server can take the name at once; the old client must reconnect.
    Peer again;
    ASSERT_TRUE(again.startReady("pipe_peer", {"server", "crash"}));
    xPipImpl fresh;
    ASSERT_TRUE(fresh.open("crash", false));
    EXPECT_EQ(sendPipeFrame(&fresh, "third", 5), 5u);
    std::string line;
    ASSERT_TRUE(again.waitLine("FRAME", &line));
    EXPECT_EQ(line, "FRAME 5 third");
    client.close();
    fresh.close();
    EXPECT_EQ(again.stop(), 0);
}

// ---- log pipe ----------------------------------------------------------------------------

TEST_F(PipeTest, LogRecordsWithoutAServerVanish) {
    xTStreamBuffer<xLogPipe, char> buffer;
    std::ostream out(&buffer);
    out << "nobody listens to this rather long line" << std::endl;
    EXPECT_TRUE(out.good());
    EXPECT_EQ(buffer.sink().pending(), "");
    EXPECT_FALSE(buffer.sink().isOpen());
    out << "still fine" << std::endl;
    EXPECT_TRUE(out.good());
}

TEST_F(PipeTest, LogPipeFollowsItsServerAcrossRestarts) {
    xTStreamBuffer<xLogPipe, char> buffer;
    std::ostream out(&buffer);
    out << "before any server" << std::endl;  // dropped: nobody listens yet
    EXPECT_TRUE(out.good());

    Peer first;
    ASSERT_TRUE(first.startReady("pipe_peer", {"log"}));
    out << "to the first" << std::endl;
    EXPECT_EQ(nextRecord(first), "to the first\\n");

    first.kill();  // dies without closing anything
    out << "while nobody listens" << std::endl;
    EXPECT_TRUE(out.good());

    Peer second;
    ASSERT_TRUE(second.startReady("pipe_peer", {"log"}));
    out << "to the second" << std::endl;
    EXPECT_EQ(nextRecord(second), "to the second\\n");
    EXPECT_EQ(second.stop(), 0);  // a clean close

    Peer third;
    ASSERT_TRUE(third.startReady("pipe_peer", {"log"}));
    out << "to the third" << std::endl;
    EXPECT_EQ(nextRecord(third), "to the third\\n");
    EXPECT_EQ(third.stop(), 0);
}

TEST_F(PipeTest, LogPipeWriteSplitsAtNul) {
    Peer listener;
    ASSERT_TRUE(listener.startReady("pipe_peer", {"log"}));
    xLogPipe log;
    const char text[] = "first\0second";
    EXPECT_EQ(log.write(text, sizeof text - 1), sizeof text - 1);
    EXPECT_EQ(nextRecord(listener), "first");
    EXPECT_EQ(log.pending(), "second");
    const char more[] = " half\0\0third";
    log.write(more, sizeof more - 1);  // ends "second half"; the rest stays as it is
    EXPECT_EQ(log.pending(), std::string("\0third", 6));
    log.flushRecord();
    EXPECT_EQ(log.pending(), "");
    EXPECT_EQ(nextRecord(listener), "second half");
    EXPECT_EQ(nextRecord(listener), "");  // the NUL after "second half" ended an empty record
    EXPECT_EQ(nextRecord(listener), "third");
    EXPECT_EQ(listener.stop(), 0);
}

TEST_F(PipeTest, EachLogLineIsOneWholeRecord) {
    Peer listener;
    ASSERT_TRUE(listener.startReady("pipe_peer", {"log"}));
    {
        xTStreamBuffer<xLogPipe, char> buffer;
        std::ostream out(&buffer);
        // Lines longer and shorter than the put area; each record carries its own tail.
        out << "Thu Dec 10 10:00:00 2026\n LOG:a line longer than nine" << std::endl;
        out << "short" << std::endl;
        out << "x" << std::endl;
        out << "unfinished";  // sent when the buffer goes
    }
    EXPECT_EQ(nextRecord(listener), "Thu Dec 10 10:00:00 2026\\n LOG:a line longer than nine\\n");
    EXPECT_EQ(nextRecord(listener), "short\\n");
    EXPECT_EQ(nextRecord(listener), "x\\n");
    EXPECT_EQ(nextRecord(listener), "unfinished");
    EXPECT_EQ(listener.stop(), 0);
}

TEST_F(PipeTest, ProcessWideLogStreamReachesTheListener) {
    Peer listener;
    ASSERT_TRUE(listener.startReady("pipe_peer", {"log"}));
    getLogPipeStream() << "through the process stream" << std::endl;
    EXPECT_EQ(nextRecord(listener), "through the process stream\\n");
    EXPECT_EQ(listener.stop(), 0);
}
