// Stand-in peer for process tests: cmdline_echo OUTFILE [ARGS...] writes to OUTFILE (a
// program path such as "Z:\tmp\out.txt", received in UTF-8) its
// own command line in Windows form (GBK) on the first line, then each argument after
// OUTFILE on a line of its own (as received, UTF-8), then exits with status 7.
#include <cstdio>

#include "platform/os.h"

int main(int argc, char** argv) {
    plat::ignoreFileSizeSignal();  // a write past the size limit fails, it does not kill
    if (argc < 2) return 2;
    FILE* f = plat::openFile(plat::utf8ToGbk(argv[1]), "wb");
    if (!f) return 3;
    const std::string line = plat::ownCommandLine();
    std::fprintf(f, "%s\n", line.c_str());
    for (int i = 2; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
    return 7;
}
