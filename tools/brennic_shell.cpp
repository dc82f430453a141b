// Stand-in for the game shell "Brennic.exe" (tests and the demo copy it there).
//
// It appends the argument text it was started with (its command line in Windows form,
// code page 936, one line) to a record file, and when that text holds "reRun prcId="
// it starts the launcher again with the same argument text, as the real shell does
// after the launcher has updated it, then ends.
//
//   record file:  $QOZ_SHELL_RECORD (a system path), else "shell_args.txt" beside it
//   the launcher: $QOZ_LAUNCHER (a system path), else "bin/QozPatch" beside it
//
// A record that cannot be written or a launcher that cannot be started is said on
// stderr and ends it with status 1 (the launcher is still started in the first case).
// Started with "--help" (or "-h") alone, it prints its usage and writes nothing.
//
// The shell the launcher checks must be larger than 20480 bytes; this program is, and
// the padding below keeps it so whatever the compiler makes of the rest.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dovo/xString.h"
#include "platform/os.h"

namespace {

volatile const unsigned char kPadding[24576] = {1};

std::string besideMe(const std::string& name) {
    std::string exe;
    if (!plat::executablePath(exe)) return std::string();
    const size_t slash = exe.rfind('\\');
    return exe.substr(0, slash == std::string::npos ? 0 : slash + 1) + name;
}

std::string fromEnv(const char* variable, const std::string& fallback) {
    const std::string value = plat::environmentValue(variable);
    return value.empty() ? fallback : plat::fromOsPath(value);
}

// The argument text: what follows the quoted program path.
std::string argumentText(const std::string& commandLine) {
    if (commandLine.empty() || commandLine[0] != '"') return std::string();
    const size_t close = commandLine.find('"', 1);
    if (close == std::string::npos || close + 2 > commandLine.size()) return std::string();
    std::string rest = commandLine.substr(close + 2);
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
    return rest;
}

} // namespace

int main() {
    plat::ignoreFileSizeSignal();  // a write past the size limit fails, it does not kill
    (void)kPadding[0];
    const std::string text = argumentText(plat::ownCommandLine());
    if (text == "--help" || text == "-h") {
        std::fputs("usage: brennic_shell [ARGUMENT TEXT]\n"
                   "Appends the argument text to $QOZ_SHELL_RECORD (else shell_args.txt beside it);\n"
                   "a text with \"reRun prcId=\" starts $QOZ_LAUNCHER (else bin/QozPatch beside it)\n"
                   "with that text.\n",
                   stdout);
        return 0;
    }
    const std::string record = fromEnv("QOZ_SHELL_RECORD", besideMe("shell_args.txt"));
    FILE* f = plat::openFile(record, "ab");
    bool recorded = f && std::fprintf(f, "%s\n", text.c_str()) >= 0;
    if (f) recorded = std::fclose(f) == 0 && recorded;
    if (!recorded) {
        const int error = errno;
        std::fprintf(stderr, "brennic_shell: cannot write the record %s: %s\n", plat::toOsPath(record).c_str(),
                     std::strerror(error));
    }
    int status = recorded ? 0 : 1;
    if (text.find("reRun prcId=") == std::string::npos) return status;
    const std::string launcher = fromEnv("QOZ_LAUNCHER", besideMe("bin\\QozPatch"));
    if (runProcess(launcher, text) == 0) {
        std::fprintf(stderr, "brennic_shell: cannot start the launcher %s\n", plat::toOsPath(launcher).c_str());
        status = 1;
    }
    return status;
}
