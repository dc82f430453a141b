// A small blocking TCP client: connect to a host and service, send a message whole,
// close. It never receives.
#pragma once
#include <vector>

#include "platform/socket.h"

// Socket library start-up and clean-up; nothing to do on this system, kept so that
// callers keep their calling order (startup, connect, send, close, cleanup).
bool socketStartup();
void socketCleanup();
// The system's text for an error code (resolver codes included) in a process-wide
// 1024-byte buffer that the next call overwrites.
const char* socketErrorText(int code);

namespace iMate {

class Socket {
public:
    Socket() = default;
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Closes, resolves host/service (any family, TCP) and connects to the first address
    // that accepts. A resolver error prints its text and an end of line on standard
    // output. False when nothing connected.
    bool connect(const char* host, const char* service);
    // The connecting part of connect, over an address list: an address whose socket
    // cannot be made (its family unsupported) or that refuses is skipped.
    bool connectAny(const std::vector<plat::SocketAddress>& addresses);
    // Sends until all length bytes are gone or an error other than an interruption
    // stops it; returns the bytes sent (short when the message did not go whole).
    int send(const void* data, int length);
    // Shuts both directions down when open; always true.
    bool shutdown();
    // 0 when already closed; else shuts down, closes and returns the close result.
    int close();

    bool isOpen() const { return handle_ != -1; }

private:
    int handle_ = -1;
};

} // namespace iMate
