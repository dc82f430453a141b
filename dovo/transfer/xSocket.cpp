/*
 * A blocking TCP client over the plat socket calls. connect resolves host and service into an
 * address list, and connectAny tries each address in order, keeping the first descriptor that
 * connects. send loops until every byte is sent or an error stops it. close shuts the socket down,
 * closes the descriptor and resets it to -1; startup and cleanup do nothing.
 */
#include "dovo/transfer/xSocket.h"

#include <cstdio>
#include <cstring>

bool socketStartup() { return true; }
void socketCleanup() {}

const char* socketErrorText(int code) {
    // Shared by every caller in the process. snprintf cuts text longer than 1023 characters and
    // always terminates the buffer.
    static char buffer[1024];
    const std::string text = plat::errorText(code);
    std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
    return buffer;
}

namespace iMate {

Socket::~Socket() { close(); }

bool Socket::connect(const char* host, const char* service) {
    close();
    std::vector<plat::SocketAddress> addresses;
    const int rc = plat::resolveTcp(host, service, addresses);
    if (rc != 0) {
        std::printf("%s\n", socketErrorText(rc));
        std::fflush(stdout);
        return false;
    }
    return connectAny(addresses);
}

bool Socket::connectAny(const std::vector<plat::SocketAddress>& addresses) {
    close();
    for (const plat::SocketAddress& a : addresses) {
        const int fd = plat::socketOpen(a.family, a.type, a.protocol);
        if (fd == -1) continue;  // this family is not available here; try the next one
        if (plat::socketConnect(fd, a)) {
            handle_ = fd;
            return true;
        }
        // A socket that was made but did not connect is closed before the next address, so a
        // failed attempt keeps no descriptor.
        plat::socketClose(fd);
    }
    return false;
}

int Socket::send(const void* data, int length) {
    if (handle_ == -1 || !data || length <= 0) return 0;
    const auto* p = static_cast<const char*>(data);
    int sent = 0;
    while (sent < length) {
        int error = 0;
        const long n = plat::socketSend(handle_, p + sent, size_t(length - sent), &error);
        if (n < 0) {
            // An interrupted send retries from the same offset. Any other error, or a return of 0,
            // ends the loop: if 600 of 1000 bytes went before an error, send returns 600.
            if (plat::isInterrupted(error)) continue;
            break;
        }
        if (n == 0) break;
        sent += int(n);
    }
    return sent;
}

bool Socket::shutdown() {
    if (handle_ != -1) plat::socketShutdown(handle_);
    return true;
}

int Socket::close() {
    if (handle_ == -1) return 0;
    shutdown();
    const int rc = plat::socketClose(handle_);
    // Reset so that a second close, or the destructor, returns 0 without closing again.
    handle_ = -1;
    return rc;
}

} // namespace iMate
