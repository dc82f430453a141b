// Small helpers of the tests that drive real programs: run a shell command and read
// what it printed, find where a window is on the screen, and wait for a condition in
// real time.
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

// The screen position of a window's client area (xdotool); false when it is not known.
inline bool windowOrigin(unsigned long id, int& x, int& y) {
    const std::string geometry = capture("xdotool getwindowgeometry --shell " + std::to_string(id));
    const size_t px = geometry.find("X="), py = geometry.find("Y=");
    if (px == std::string::npos || py == std::string::npos) return false;
    x = std::stoi(geometry.substr(px + 2));
    y = std::stoi(geometry.substr(py + 2));
    return true;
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
