// A TCP listener on 127.0.0.1 (a port the system picks) for tests of TCP clients.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A loopback port that was free a moment ago (the system's choice for a socket then
// closed), for a server of another maker that must be told its port in advance and
// cannot say which one it took (nginx). The stand-in servers of tools/ take the port the
// system gives them and name it on their READY line instead.
uint16_t freeLoopbackPort();

class TcpListener {
public:
    enum Mode {
        Record,       // accepts and records everything each connection sends until EOF
        CloseAtOnce,  // accepts and closes at once
        Reset,        // accepts and resets the connection (RST)
        NeverAccept,  // listens but never accepts (connections wait in the backlog)
    };
    explicit TcpListener(Mode mode);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    uint16_t port() const { return port_; }
    std::string portText() const { return std::to_string(port_); }
    // Connections accepted so far.
    int accepted();
    // Waits (up to timeoutMs) until n connections have ended (Record) and returns what
    // each sent, in the order they ended; fewer entries on a time-out.
    std::vector<std::string> finished(size_t n, int timeoutMs = 5000);

private:
    void run();
    void serve(int fd);

    Mode mode_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    int accepted_ = 0;
    std::vector<std::string> finished_;
};

} // namespace testsupport
