// Small helpers of the tests that drive real programs: run a shell command and read
// what it printed, and wait for a condition in real time.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace qoztest {

// Runs a command through the shell and returns what it printed (xdotool queries and
// the like); empty when it could not be started.
inline std::string capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    return out;
}

// Asks done() every 50 ms until it holds (true) or ms milliseconds have passed (false).
inline bool pollUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace qoztest
