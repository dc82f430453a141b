// Packing and unpacking a package of mixed files (about 200 MiB unpacked by default):
//   - packing with xZipPacker (index and MD5 included) against compress2 alone on the
//     same files;
//   - extracting every entry with xUnPack (index decoding included) from a loaded image
//     against zlib's uncompress and libdeflate's zlib decompressor called directly on the
//     same bodies of the same image, into a buffer of the same kind (medians of seven
//     interleaved runs), and the load itself (one copy of the image);
//   - unpackTo a temporary folder (inflate plus file writes), for reference.
// Packing and the rest: best of three runs each. Usage: bench_pack [MiB] (default 200).
#include <libdeflate.h>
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
#include "temp_guard.h"
#include "tools/tool_args.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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
    const ToolArgs args("bench_pack", "usage: bench_pack [MiB]  (1 to 1024, default 200)\n");
    args.helpIfAsked(argc, argv);
    if (argc > 2) args.fail("too many arguments");
    const size_t mib = argc > 1 ? size_t(args.number(argv[1], "MiB", 1, 1024)) : 200;
    // The folder unpackTo writes to, removed also when the run is interrupted.
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qoz-bench-pack-" +
                            std::to_string(getpid());
    guardTemporaryPath(dir);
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
        if (!packer.endPack()) {
            std::fprintf(stderr, "bench_pack: packing failed: %s\n", packer.error().c_str());
            return 1;
        }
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

    // Extracting, side by side on the same package and interleaved run by run: every
    // body of the image inflated by zlib's uncompress and by libdeflate's whole-buffer
    // zlib decompressor straight into one reused buffer, and xUnPack::extract of every
    // entry (index decoding included).
    xUnPack u;
    if (!u.setData(image.data_, image.size)) return 1;
    u.loadIndex();
    const std::vector<PackEntry> entries = u.entries();
    const uint8_t* dataArea = image.data_ + kPackHeaderSize + u.header()->compressedIndexSize;
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (!inflater) return 1;
    std::vector<double> zlibRuns, deflateRuns, extractRuns;
    for (int run = 0; run < 7; ++run) {
        xDataBuffer out;
        double t = now();
        for (const PackEntry& e : entries) {
            if (!e.storedSize) continue;
            if (!out.reserve(e.fileSize)) return 1;
            uLongf n = e.fileSize;
            if (uncompress(out.data_, &n, dataArea + e.offset, e.storedSize) != Z_OK || n != e.fileSize)
                return 1;
            out.size = uint32_t(n);
        }
        zlibRuns.push_back(now() - t);

        t = now();
        for (const PackEntry& e : entries) {
            if (!e.storedSize) continue;
            if (!out.reserve(e.fileSize)) return 1;
            if (libdeflate_zlib_decompress(inflater, dataArea + e.offset, e.storedSize, out.data_,
                                           e.fileSize, nullptr) != LIBDEFLATE_SUCCESS)
                return 1;
            out.size = e.fileSize;
        }
        deflateRuns.push_back(now() - t);

        // The image is already in the reader, as it is for the raw runs; loading it (one
        // copy) is measured apart below.
        xDataBuffer out2;
        u.setData(image.data_, image.size);
        t = now();
        u.loadIndex();
        for (uint32_t i = 0; i < u.entries().size(); ++i)
            if (!u.extract(out2, i)) return 1;
        extractRuns.push_back(now() - t);
    }
    libdeflate_free_decompressor(inflater);
    const double zlibTime = median(zlibRuns), deflateTime = median(deflateRuns),
                 extractTime = median(extractRuns);
    double bestCopy = 1e9;
    for (int run = 0; run < 3; ++run) {
        double t = now();
        u.setData(image.data_, image.size);
        bestCopy = std::min(bestCopy, now() - t);
    }

    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    double bestUnpackTo = 1e9;
    for (int run = 0; run < 3; ++run) {
        double t = now();
        const uint32_t n = u.unpackTo("p.spk", plat::fromOsPath(dir) + "\\", true);
        bestUnpackTo = std::min(bestUnpackTo, now() - t);
        if (n != files.size()) {
            std::fprintf(stderr, "bench_pack: unpackTo %s wrote %u of %zu files\n", dir.c_str(), n, files.size());
            return 1;
        }
    }
    std::filesystem::remove_all(dir);

    std::printf("files: %zu, %.1f MiB unpacked, package %.1f MiB\n", files.size(), mb,
                double(image.size) / (1 << 20));
    std::printf("pack   xZipPacker          %7.1f MiB/s\n", mb / bestPack);
    std::printf("       compress2 alone     %7.1f MiB/s  (packing at %.3fx)\n", mb / bestCompress,
                bestCompress / bestPack);
    std::printf("unpack (medians of %zu interleaved runs)\n", extractRuns.size());
    std::printf("       zlib uncompress     %7.1f MiB/s\n", mb / zlibTime);
    std::printf("       libdeflate alone    %7.1f MiB/s  (%.2fx zlib)\n", mb / deflateTime,
                zlibTime / deflateTime);
    std::printf("       xUnPack extract all %7.1f MiB/s  (%.2fx zlib, %.3fx libdeflate alone)\n",
                mb / extractTime, zlibTime / extractTime, deflateTime / extractTime);
    std::printf("       xUnPack setData     %7.0f ms for the %.1f MiB image copy\n",
                bestCopy * 1000, double(image.size) / (1 << 20));
    std::printf("       unpackTo (files)    %7.1f MiB/s\n", mb / bestUnpackTo);
    return 0;
}
