// Stand-in peer for process tests: cmdline_echo OUTFILE [ARGS...] writes to OUTFILE (a
// program path such as "Z:\tmp\out.txt", received in UTF-8) its
// own command line in Windows form (GBK) on the first line, then each argument after
// OUTFILE on a line of its own (as received, UTF-8), then exits with status 7.
// Without OUTFILE, or with an option in its place, it ends with status 2, when OUTFILE
// cannot be written with status 3, each time saying why on stderr; "--help" prints the
// usage (status 0). In these cases nothing is written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os.h"

int main(int argc, char** argv) {
    plat::ignoreFileSizeSignal();  // a write past the size limit fails, it does not kill
    const char* const usage = "usage: cmdline_echo OUTFILE [ARGS...]\n";
    if (argc < 2) {
        std::fprintf(stderr, "cmdline_echo: no OUTFILE given\n%s", usage);
        return 2;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        std::fputs(usage, stdout);
        return 0;
    }
    // OUTFILE is a program path ("Z:\\..."): a name starting with '-' is a mistyped option.
    if (first[0] == '-') {
        std::fprintf(stderr, "cmdline_echo: unknown option %s\n%s", first.c_str(), usage);
        return 2;
    }
    // OUTFILE becomes a program path, which is code page 936: a name that code page
    // cannot hold names no file the program could open.
    bool lossy = false;
    const std::string outFile = plat::utf8ToGbk(argv[1], &lossy);
    if (lossy) {
        std::fprintf(stderr, "cmdline_echo: cannot write %s: the name cannot be held in code page 936\n",
                     argv[1]);
        return 3;
    }
    FILE* f = plat::openFile(outFile, "wb");
    bool written = f != nullptr;
    if (f) {
        const std::string line = plat::ownCommandLine();
        written = std::fprintf(f, "%s\n", line.c_str()) >= 0;
        for (int i = 2; i < argc && written; ++i) written = std::fprintf(f, "%s\n", argv[i]) >= 0;
        written = std::fclose(f) == 0 && written;
    }
    if (!written) {
        std::fprintf(stderr, "cmdline_echo: cannot write %s: %s\n", argv[1], std::strerror(errno));
        return 3;
    }
    return 7;
}
