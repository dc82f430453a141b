/*
 * Thin wrappers over POSIX sockets: they resolve and build addresses, open, connect, listen and
 * accept TCP sockets, and move bytes, retrying calls cut short by signals. An address travels as a
 * SocketAddress holding the raw sockaddr bytes along with family, type and protocol, so output of
 * resolveTcp or ipv4Address feeds socketOpen and socketConnect directly. Every descriptor made
 * here is close-on-exec.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat {

// On failure, returns getaddrinfo's nonzero code and leaves out empty. Each entry copies
// ai_addrlen bytes of its sockaddr, so the list stays valid after freeaddrinfo.
int resolveTcp(const char* host, const char* service, std::vector<SocketAddress>& out) {
    out.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host, service, &hints, &list);
    if (rc != 0) return rc;
    for (addrinfo* a = list; a; a = a->ai_next) {
        SocketAddress s;
        s.family = a->ai_family;
        s.type = a->ai_socktype;
        s.protocol = a->ai_protocol;
        const auto* bytes = reinterpret_cast<const uint8_t*>(a->ai_addr);
        s.address.assign(bytes, bytes + a->ai_addrlen);
        out.push_back(std::move(s));
    }
    freeaddrinfo(list);
    return 0;
}

std::string errorText(int code) {
    // Negative codes are read as getaddrinfo codes; any other code is read as an errno value.
    if (code < 0) return gai_strerror(code);
    char buf[256];
    // GNU strerror_r returns the text (possibly not in buf).
    return strerror_r(code, buf, sizeof buf);
}

SocketAddress ipv4Address(const char* dottedQuad, uint16_t port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    inet_pton(AF_INET, dottedQuad, &sin.sin_addr);
    SocketAddress s;
    s.family = AF_INET;
    s.type = SOCK_STREAM;
    s.protocol = IPPROTO_TCP;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&sin);
    s.address.assign(bytes, bytes + sizeof sin);
    return s;
}

int socketOpen(int family, int type, int protocol) {
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

bool socketConnect(int fd, const SocketAddress& a) {
    const auto* sa = reinterpret_cast<const sockaddr*>(a.address.data());
    if (::connect(fd, sa, socklen_t(a.address.size())) == 0) return true;
    // Only EINTR is waited out. Any other failure returns false with errno already set by connect.
    if (errno != EINTR) return false;
    // An interrupted connect goes on in the background: wait for its outcome.
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the outcome of the background connect. It is copied into errno so callers
    // read it the same way as a direct failure.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
    if (err != 0) {
        errno = err;
        return false;
    }
    return true;
}

long socketSend(int fd, const void* data, size_t n, int* error) {
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of SIGPIPE. EINTR is
    // not retried here; callers test it with isInterrupted.
    const ssize_t rc = ::send(fd, data, n, MSG_NOSIGNAL);
    if (rc < 0 && error) *error = errno;
    return long(rc);
}

bool isInterrupted(int error) { return error == EINTR; }

int socketShutdown(int fd) { return ::shutdown(fd, SHUT_RDWR); }

int socketClose(int fd) { return ::close(fd); }

int tcpListenLocal(uint16_t port, uint16_t* bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0 the kernel picks a free port, and getsockname reads the chosen one back into
    // bound.
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    if (bound) *bound = ntohs(a.sin_port);
    return fd;
}

int tcpAccept(int listenFd) {
    int fd;
    do {
        fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

long socketRecv(int fd, void* data, size_t n) {
    ssize_t rc;
    do {
        rc = ::recv(fd, data, n, 0);
    } while (rc < 0 && errno == EINTR);
    // 0 means the peer closed; a negative value is an error other than EINTR.
    return long(rc);
}

} // namespace plat
