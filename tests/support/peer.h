// A stand-in peer program from tools/ running as a second process: started with
// posix_spawn (no shell), its stdout read line by line, killed and reaped at the end.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// Full path of a program built from tools/.
std::string toolPath(const std::string& tool);

class Peer {
public:
    Peer() = default;
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Starts tools/<tool> with the arguments; it inherits the environment (and so the
    // test's object prefix). False when it could not be started.
    bool start(const std::string& tool, const std::vector<std::string>& args);
    // Starts it and waits for its "READY" line.
    bool startReady(const std::string& tool, const std::vector<std::string>& args,
                    int timeoutMs = 5000);
    // Starts a server tool that listens on the port the system gives it and waits for its
    // "READY <port>" line: that port, or 0 when it did not come.
    int startServer(const std::string& tool, const std::vector<std::string>& args, int timeoutMs = 5000);
    // Waits for the next line that starts with prefix (earlier lines are kept in
    // lines()); false on time-out or when the peer's output ended.
    bool waitLine(const std::string& prefix, std::string* line = nullptr, int timeoutMs = 5000);
    // Every line received so far.
    const std::vector<std::string>& lines() const { return lines_; }
    // Lines received so far that start with prefix, without the prefix.
    std::vector<std::string> linesStartingWith(const std::string& prefix);

    // Sends sig and reaps the process (SIGKILL: dies at once, without cleaning up).
    void kill(int sig = 9);
    // Asks it to end (SIGTERM, it closes its objects) and reaps it; its exit status,
    // or -1 when it had to be killed.
    int stop(int timeoutMs = 5000);
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

private:
    bool readSome(int timeoutMs);
    pid_t pid_ = -1;
    int out_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
    size_t next_ = 0;  // first line not yet returned by waitLine
};

} // namespace testsupport
