// Processes: Windows-form command lines, posix_spawn, reaping, liveness and waiting.
#include "platform/os.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plat {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The children started here, and the exit status of those reaped (kept for a few, so a
// caller can still ask after a reap triggered by someone else).
struct Children {
    std::mutex lock;
    std::vector<pid_t> running;
    std::map<pid_t, int> ended;
};
Children& children() {
    static Children* c = new Children;  // never destroyed: may be used during exit
    return *c;
}

bool validPid(uint32_t pid) { return pid != 0 && pid <= uint32_t(INT_MAX); }

// Waits for a readable pidfd: the process has ended. -1 when pidfd_open is missing.
int pidfdOpen(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

// Fallback without pidfd (too many open descriptors, an old kernel): the state letter
// in /proc/<pid>/stat, else kill(pid, 0) when /proc cannot be read.
bool aliveByProc(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    if (FILE* f = std::fopen(path, "re")) {
        char buf[512];
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = '\0';
        // "pid (name) S ...": the state follows the last ')' (names may hold ')').
        const char* close = std::strrchr(buf, ')');
        if (close && close[1] == ' ') return close[2] != 'Z' && close[2] != 'X';
        return true;
    }
    return kill(pid, 0) == 0 || errno == EPERM;
}

// Reaps one of our children when it has ended; true when `pid` is (or was) ours and
// has been collected.
void reapLocked(Children& c) {
    for (size_t i = 0; i < c.running.size();) {
        int status = 0;
        const pid_t r = waitpid(c.running[i], &status, WNOHANG);
        if (r == c.running[i] || (r < 0 && errno == ECHILD)) {
            if (r > 0) {
                if (c.ended.size() >= 64) c.ended.erase(c.ended.begin());
                c.ended[r] = status;
            }
            c.running[i] = c.running.back();
            c.running.pop_back();
        } else {
            ++i;
        }
    }
}

// Windows-form splitting after the program part.
void splitArguments(const std::string& s, size_t i, std::vector<std::string>& out) {
    bool inQuotes = false;
    for (;;) {
        while (i < s.size() && isBlank(s[i])) ++i;
        if (i >= s.size()) break;
        std::string arg;
        for (;;) {
            bool copy = true;
            size_t backslashes = 0;
            while (i < s.size() && s[i] == '\\') {
                ++i;
                ++backslashes;
            }
            if (i < s.size() && s[i] == '"') {
                if (backslashes % 2 == 0) {
                    if (inQuotes && i + 1 < s.size() && s[i + 1] == '"') {
                        ++i;  // "" inside quotes: one literal quote
                    } else {
                        copy = false;
                        inQuotes = !inQuotes;
                    }
                }
                backslashes /= 2;
            }
            arg.append(backslashes, '\\');
            if (i >= s.size() || (!inQuotes && isBlank(s[i]))) break;
            if (copy) arg += s[i];
            ++i;
        }
        out.push_back(std::move(arg));
    }
}

// The program part: quotes toggle and are dropped, nothing is escaped. Returns the
// position after it.
size_t splitProgram(const std::string& s, std::string& program) {
    size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    bool inQuotes = false;
    for (; i < s.size(); ++i) {
        if (s[i] == '"') {
            inQuotes = !inQuotes;
            continue;
        }
        if (!inQuotes && isBlank(s[i])) break;
        program += s[i];
    }
    return i;
}

} // namespace

std::vector<std::string> splitCommandLine(const std::string& commandLine) {
    std::vector<std::string> out;
    std::string program;
    const size_t rest = splitProgram(commandLine, program);
    if (program.empty() && rest >= commandLine.size()) return out;
    out.push_back(program);
    splitArguments(commandLine, rest, out);
    return out;
}

void reapChildren() {
    Children& c = children();
    std::lock_guard<std::mutex> g(c.lock);
    reapLocked(c);
}

bool childExitStatus(uint32_t pid, int& status) {
    if (!validPid(pid)) return false;
    Children& c = children();
    std::lock_guard<std::mutex> g(c.lock);
    reapLocked(c);
    auto it = c.ended.find(pid_t(pid));
    if (it == c.ended.end()) return false;
    status = it->second;
    return true;
}

uint32_t startProcess(const std::string& commandLine) {
    reapChildren();
    std::vector<std::string> args;
    std::string program;
    size_t rest = 0;
    size_t first = 0;
    while (first < commandLine.size() && isBlank(commandLine[first])) ++first;
    if (first < commandLine.size() && commandLine[first] != '"') {
        // Unquoted program part: the shortest blank-separated prefix naming a file.
        for (size_t i = first; i <= commandLine.size(); ++i) {
            if (i == commandLine.size() || isBlank(commandLine[i])) {
                const std::string candidate = commandLine.substr(first, i - first);
                if (isRegularFile(candidate)) {
                    program = candidate;
                    rest = i;
                    break;
                }
            }
        }
    }
    if (program.empty()) rest = splitProgram(commandLine, program);
    if (program.empty()) return 0;
    args.push_back(program);
    splitArguments(commandLine, rest, args);

    std::string osProgram = toOsPath(program);
    if (osProgram.empty()) return 0;
    const bool searchPath = osProgram.find('/') == std::string::npos;
    if (searchPath && access(osProgram.c_str(), X_OK) == 0) osProgram = "./" + osProgram;

    std::vector<std::string> osArgs;
    osArgs.reserve(args.size());
    osArgs.push_back(osProgram);
    for (size_t i = 1; i < args.size(); ++i) osArgs.push_back(gbkToUtf8(args[i]));
    std::vector<char*> argv;
    for (std::string& a : osArgs) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // Libraries may hold descriptors without close-on-exec (the web engine keeps two):
    // the child gets none but the standard three.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);

    pid_t pid = 0;
    Children& c = children();
    std::lock_guard<std::mutex> g(c.lock);
    const int rc = (searchPath && osProgram.find('/') == std::string::npos)
                       ? posix_spawnp(&pid, osProgram.c_str(), &files, &attr, argv.data(), environ)
                       : posix_spawn(&pid, osProgram.c_str(), &files, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (rc != 0 || pid <= 0) return 0;
    c.running.push_back(pid);
    c.ended.erase(pid);
    return uint32_t(pid);
}

std::string ownCommandLine() {
    std::string raw;
    if (FILE* f = std::fopen("/proc/self/cmdline", "rbe")) {  // close-on-exec
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) raw.append(buf, n);
        std::fclose(f);
    }
    std::vector<std::string> args;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    if (args.empty()) return std::string();
    std::string line = "\"" + fromOsPath(args[0]) + "\"";
    if (args.size() > 1) {
        std::string rest;
        for (size_t i = 1; i < args.size(); ++i) {
            if (i > 1) rest += ' ';
            rest += args[i];
        }
        line += " \"" + utf8ToGbk(rest) + "\"";
    }
    return line;
}

bool waitProcessEnd(uint32_t pid, uint32_t ms) {
    if (!validPid(pid)) return true;
    reapChildren();
    const int fd = pidfdOpen(pid_t(pid));
    if (fd < 0) {
        if (errno == ESRCH) return true;
        const uint32_t start = tickCount();
        while (aliveByProc(pid_t(pid))) {
            if (ms != 0xFFFFFFFFu && tickCount() - start >= ms) return false;
            sleepMs(5);
        }
        reapChildren();
        return true;
    }
    const uint32_t start = tickCount();
    bool ended = false;
    for (;;) {
        int timeout = -1;
        if (ms != 0xFFFFFFFFu) {
            const uint32_t spent = tickCount() - start;
            timeout = spent >= ms ? 0 : int(std::min<uint32_t>(ms - spent, INT_MAX));
        }
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, timeout);
        if (r > 0) {
            ended = true;
            break;
        }
        if (r == 0) break;
        if (errno != EINTR) break;
    }
    close(fd);
    if (ended) reapChildren();
    return ended;
}

// Alive = not ended when looked at without waiting.
bool isProcessAlive(uint32_t pid) { return validPid(pid) && !waitProcessEnd(pid, 0); }

void ignoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

} // namespace plat
