#include "platform/fonts.h"

#include <cstdlib>

#include "platform/os.h"

namespace plat {

namespace {

// The folder as the system names it; empty when none can be named.
std::string osFontsFolder(bool user) {
    const char* chosen = getenv(user ? "QOZ_USER_FONTS_DIR" : "QOZ_SYSTEM_FONTS_DIR");
    if (chosen) return chosen;
    if (!user) return "/usr/share/fonts";
    const char* data = getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return std::string(data) + "/fonts";
    const char* home = getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/share/fonts";
    return std::string();
}

}  // namespace

bool fontsFolder(bool user, std::string& out) {
    std::string os = osFontsFolder(user);
    // Only absolute folders: a relative one would depend on the working folder.
    if (os.empty() || os[0] != '/') return false;
    bool lossy = false;
    std::string program = fromOsPath(os, &lossy);
    if (lossy || program.empty()) return false;
    out = program;
    return true;
}

}  // namespace plat
