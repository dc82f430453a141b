#include "support/tcp_listener.h"

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// Lets the system pick a free port, reads it back and closes the socket, so the port is only known
// to have been free at that moment.
uint16_t freeLoopbackPort() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}


TcpListener::TcpListener(Mode mode) : mode_(mode) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket");
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
        ::listen(listenFd_, 16) != 0)
        throw std::runtime_error("bind/listen");
    socklen_t len = sizeof sin;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sin), &len);
    port_ = ntohs(sin.sin_port);
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // With NeverAccept no thread is started: connections complete in the backlog of 16 but are
    // never accepted.
    if (mode_ != NeverAccept) thread_ = std::thread([this] { run(); });
}

TcpListener::~TcpListener() {
    // The byte is never read, so the stop pipe stays readable and wakes the accept loop and every
    // serve thread.
    if (stopPipe_[1] >= 0) (void)!::write(stopPipe_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

int TcpListener::accepted() {
    std::lock_guard<std::mutex> g(m_);
    return accepted_;
}

std::vector<std::string> TcpListener::finished(size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return finished_.size() >= n; });
    return finished_;
}

void TcpListener::run() {
    std::vector<std::thread> servers;
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[1].revents) break;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard<std::mutex> g(m_);
            ++accepted_;
        }
        if (mode_ == CloseAtOnce) {
            ::close(fd);
        } else if (mode_ == Reset) {
            // Linger on with a zero timeout makes close send a reset instead of an orderly end.
            linger l{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            ::close(fd);
        } else {
            servers.emplace_back([this, fd] { serve(fd); });
        }
        cv_.notify_all();
    }
    for (std::thread& t : servers) t.join();
}

// Reads one connection to its end (or until the listener stops).
void TcpListener::serve(int fd) {
    std::string got;
    char buf[65536];
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[0].revents) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, size_t(n));
                continue;
            }
            break;
        }
        if (p[1].revents) break;
    }
    ::close(fd);
    std::lock_guard<std::mutex> g(m_);
    finished_.push_back(std::move(got));
    cv_.notify_all();
}

} // namespace testsupport
