// TCP client calls over BSD sockets. Descriptors are close-on-exec; sends never raise
// SIGPIPE (a peer that went away is an error result, not a signal).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// One address of a resolved host, as socket() and connect() need it.
struct SocketAddress {
    int family = 0;
    int type = 0;
    int protocol = 0;
    std::vector<uint8_t> address;  // the sockaddr bytes
};

// Resolves host and service to stream addresses (any family, TCP), in the resolver's
// order. Returns 0, or the resolver's error code (negative, see errorText).
int resolveTcp(const char* host, const char* service, std::vector<SocketAddress>& out);

// Text of an error code: a resolver code (negative) gives the resolver's text, any
// other code the system's text for that errno value.
std::string errorText(int code);

// A TCP address from a dotted IPv4 literal and a port, for callers that build their
// own address list.
SocketAddress ipv4Address(const char* dottedQuad, uint16_t port);

// A new socket, -1 on failure (errno set).
int socketOpen(int family, int type, int protocol);
// Connects; false on failure (errno set). Retries while interrupted by a signal.
bool socketConnect(int fd, const SocketAddress& a);
// Sends up to n bytes once, without SIGPIPE: the count sent, or -1 with *error set to
// the errno value.
long socketSend(int fd, const void* data, size_t n, int* error);
// Interrupted by a signal (the call may be repeated).
bool isInterrupted(int error);
int socketShutdown(int fd);  // both directions; 0 or -1
int socketClose(int fd);     // 0 or -1

// The listening side, for the stand-in servers in tools/: a TCP listener on 127.0.0.1
// at port (0: one the system picks, returned in *bound); -1 on failure.
int tcpListenLocal(uint16_t port, uint16_t* bound);
// The next connection (retried while interrupted); -1 on failure.
int tcpAccept(int listenFd);
// Receives up to n bytes: the count, 0 at the end of the stream, -1 on error.
long socketRecv(int fd, void* data, size_t n);

} // namespace plat
