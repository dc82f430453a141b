// Packing and unpacking a package of mixed files (about 200 MiB unpacked by default):
//   - packing with xZipPacker (index and MD5 included) against compress2 alone on the
//     same files;
//   - extracting every entry with xUnPack (index decoding included) from a loaded image
//     against raw zlib inflate of the same bodies into a buffer of the same kind, and
//     the load itself (one copy of the image);
//   - unpackTo a temporary folder (inflate plus file writes), for reference.
// Best of three runs each. Usage: bench_pack [MiB] (default 200).
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dovo/xPack.h"
#include "platform/os.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct File {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Text-like, binary-like (tables with repeats), random and zero-filled files, from a
// few hundred bytes to several MiB, the way game resources mix them.
std::vector<File> makeFiles(size_t total) {
    std::vector<File> files;
    uint32_t x = 2463534242u;
    auto rnd = [&] { return x ^= x << 13, x ^= x >> 17, x ^= x << 5; };
    static const char* words[] = {"<Window ", "Type=", "\"Brennic/Button\" ", "Name=",
                                  "Property ", "Value=", "0.5 ", "/>\n", "skill_", "npc ",
                                  "map ", "texture ", "\t", "1024 ", "{x=1,y=2} "};
    size_t made = 0;
    for (int i = 0; made < total; ++i) {
        File f;
        f.name = "file" + std::to_string(i) + ".dat";
        const uint32_t kind = rnd() % 4;
        size_t size = (rnd() % 8 == 0) ? 1 + rnd() % (6 << 20) : 200 + rnd() % (256 << 10);
        size = std::min(size, total - made);
        f.bytes.resize(size);
        if (kind == 0) {
            for (size_t j = 0; j < size;) {
                const char* w = words[rnd() % 15];
                for (; *w && j < size; ++w) f.bytes[j++] = uint8_t(*w);
            }
        } else if (kind == 1) {
            for (size_t j = 0; j < size; ++j) f.bytes[j] = uint8_t((rnd() % 16 == 0) ? rnd() : j / 64);
        } else if (kind == 2) {
            for (size_t j = 0; j < size; ++j) f.bytes[j] = uint8_t(rnd());
        }  // kind 3: zeros
        made += size;
        files.push_back(std::move(f));
    }
    return files;
}

} // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? size_t(std::atol(argv[1])) : 200;
    const std::vector<File> files = makeFiles(mib << 20);
    size_t total = 0;
    for (const File& f : files) total += f.bytes.size();
    const double mb = double(total) / (1 << 20);

    // Packing.
    double bestPack = 1e9, bestCompress = 1e9;
    xZipPacker packer;
    std::vector<std::vector<uint8_t>> bodies(files.size());
    for (int run = 0; run < 3; ++run) {
        double t = now();
        packer.beginPack(0);
        packer.setRelativeFlag(1);
        packer.setUnpackFlag(1);
        for (const File& f : files) packer.addFile(f.name, f.bytes.data(), uint32_t(f.bytes.size()));
        if (!packer.endPack()) return 1;
        bestPack = std::min(bestPack, now() - t);

        t = now();
        for (size_t i = 0; i < files.size(); ++i) {
            uLongf n = compressBound(uLong(files[i].bytes.size()));
            bodies[i].resize(n);
            compress2(bodies[i].data(), &n, files[i].bytes.data(), uLong(files[i].bytes.size()), -1);
            bodies[i].resize(n);
        }
        bestCompress = std::min(bestCompress, now() - t);
    }
    const xDataBuffer& image = packer.data();

    // Extracting: raw inflate of the same bodies against xUnPack::extract.
    double bestRaw = 1e9, bestExtract = 1e9, bestUnpackTo = 1e9;
    xUnPack u;
    if (!u.setData(image.data_, image.size)) return 1;
    for (int run = 0; run < 5; ++run) {
        xDataBuffer out;
        double t;
        t = now();
        for (size_t i = 0; i < files.size(); ++i) {
            const uint32_t size = uint32_t(files[i].bytes.size());
            if (size && !out.reserve(size)) return 1;
            uLongf n = size;
            if (size && uncompress(out.data_, &n, bodies[i].data(), uLong(bodies[i].size())) != Z_OK)
                return 1;
            out.size = uint32_t(n);
        }
        bestRaw = std::min(bestRaw, now() - t);

        // The image is already in the reader, as the bodies are in memory for the raw
        // run; loading it (one copy) is measured apart below.
        xDataBuffer out2;
        u.setData(image.data_, image.size);
        t = now();
        u.loadIndex();
        for (uint32_t i = 0; i < u.entries().size(); ++i)
            if (!u.extract(out2, i)) return 1;
        bestExtract = std::min(bestExtract, now() - t);
    }
    double bestCopy = 1e9;
    for (int run = 0; run < 3; ++run) {
        double t = now();
        u.setData(image.data_, image.size);
        bestCopy = std::min(bestCopy, now() - t);
    }

    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qoz-bench-pack-" +
                            std::to_string(getpid());
    std::filesystem::create_directories(dir);
    for (int run = 0; run < 3; ++run) {
        double t = now();
        const uint32_t n = u.unpackTo("p.spk", plat::fromOsPath(dir) + "\\", true);
        bestUnpackTo = std::min(bestUnpackTo, now() - t);
        if (n != files.size()) return 1;
    }
    std::filesystem::remove_all(dir);

    std::printf("files: %zu, %.1f MiB unpacked, package %.1f MiB\n", files.size(), mb,
                double(image.size) / (1 << 20));
    std::printf("pack   xZipPacker          %7.1f MiB/s\n", mb / bestPack);
    std::printf("       compress2 alone     %7.1f MiB/s  (packing at %.3fx)\n", mb / bestCompress,
                bestCompress / bestPack);
    std::printf("unpack raw inflate         %7.1f MiB/s\n", mb / bestRaw);
    std::printf("       xUnPack extract all %7.1f MiB/s  (%.3fx raw)\n", mb / bestExtract,
                bestRaw / bestExtract);
    std::printf("       xUnPack setData     %7.0f ms for the %.1f MiB image copy\n",
                bestCopy * 1000, double(image.size) / (1 << 20));
    std::printf("       unpackTo (files)    %7.1f MiB/s\n", mb / bestUnpackTo);
    return 0;
}
