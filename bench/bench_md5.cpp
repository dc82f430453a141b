// xMD5 against coreutils md5sum on the same 1 GiB file (kept in the page cache):
// both read the file in 128 KiB pieces and hash it; best of three runs each. Also
// xMD5 over the bytes already in memory. Usage: bench_md5 [MiB] (default 1024).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dovo/xMD5.h"
#include "temp_guard.h"
#include "tools/tool_args.h"

namespace {

// Seconds on the steady clock; only the difference between two calls is used, so the epoch does
// not matter.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Hashes the file through plain read calls into one 128 KiB buffer. An open failure returns an
// empty string, and a read error (n < 0) ends the loop just as end of file does.
std::string hashFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::vector<uint8_t> buf(128 * 1024);
    xMD5 m;
    m.beginMD5();
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0) break;
        m.add(buf.data(), uint32_t(n));
    }
    ::close(fd);
    return md5ToHex(m.end());
}

// Runs md5sum through the shell on the single-quoted path. It returns an empty string if popen
// fails, otherwise the first 32 characters of the first output line, upper-cased for comparison
// with the xMD5 digests.
std::string md5sum(const std::string& path) {
    const std::string cmd = "md5sum '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    char line[256] = {};
    if (!fgets(line, sizeof(line), p)) line[0] = 0;
    pclose(p);
    // With no output, or a line shorter than 32 characters, fewer characters are kept.
    std::string hex(line, line + std::min<size_t>(32, strlen(line)));
    for (char& c : hex) c = char(toupper(c));
    return hex;
}

} // namespace

int main(int argc, char** argv) {
    const ToolArgs args("bench_md5", "usage: bench_md5 [MiB]  (1 to 4096, default 1024)\n");
    args.helpIfAsked(argc, argv);
    if (argc > 2) args.fail("too many arguments");
    const size_t mib = argc > 1 ? size_t(args.number(argv[1], "MiB", 1, 4096)) : 1024;
    // For example, 1024 MiB gives 1024 << 20 = 1 073 741 824 bytes.
    const size_t size = mib << 20;
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qoz-bench-md5-" +
                             std::to_string(getpid()) + ".bin";
    guardTemporaryPath(path);  // removed also when the run is interrupted

    std::vector<uint8_t> data(size);
    uint32_t x = 12345;
    // xorshift32 from a fixed seed, so every run writes and hashes the same bytes, four per step.
    for (size_t i = 0; i < size; i += 4) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        std::memcpy(&data[i], &x, std::min<size_t>(4, size - i));
    }
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        bool written = f && std::fwrite(data.data(), 1, size, f) == size;
        // The result of fclose counts as well, because buffered bytes can fail to reach the file
        // only there.
        if (f) written = std::fclose(f) == 0 && written;
        if (!written) {
            std::fprintf(stderr, "bench_md5: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
    }

    double bestOurs = 1e9, bestTheirs = 1e9, bestMemory = 1e9;
    std::string ours, theirs, memory;
    hashFile(path);  // warm the page cache
    // The three methods are interleaved within each run, and each keeps its best time.
    for (int run = 0; run < 3; ++run) {
        double t = now();
        theirs = md5sum(path);
        bestTheirs = std::min(bestTheirs, now() - t);
        t = now();
        ours = hashFile(path);
        bestOurs = std::min(bestOurs, now() - t);
        t = now();
        // Hashes the same buffer straight from memory, with no file reads.
        memory = md5ToHex(xMD5::of(data.data(), data.size()));
        bestMemory = std::min(bestMemory, now() - t);
    }
    std::filesystem::remove(path);

    // mb equals mib. For example, 1024 MiB in 0.5 s prints 2048 MiB/s.
    const double mb = double(size) / (1 << 20);
    std::printf("bytes: %zu MiB, digest %s (md5sum %s)\n", mib, ours.c_str(), theirs.c_str());
    std::printf("md5sum          %8.1f MiB/s\n", mb / bestTheirs);
    std::printf("xMD5 from file  %8.1f MiB/s  (%.3fx md5sum)\n", mb / bestOurs, bestTheirs / bestOurs);
    std::printf("xMD5 in memory  %8.1f MiB/s\n", mb / bestMemory);
    // Exits with 1 when the file digest differs from either md5sum's or the in-memory one.
    if (ours != theirs || ours != memory) {
        std::fprintf(stderr, "bench_md5: the digests differ\n");
        return 1;
    }
    return 0;
}
