// Builds the files the updater reads, for tests and the demo:
//   spkbuild pack OUT.spk [-r FLAG] [-u FLAG] FILE...   package of the files (names = file names)
//   spkbuild old OUT.spk [-r FLAG] [-u FLAG] FILE...    the same in the older uncompressed layout
//   spkbuild vlist OUT.v NAME=PACKAGE|NAME=HEX32 ...    version list; a package gives its header MD5
//   spkbuild md5 FILE...                                 header MD5 of packages, in hex
//   spkbuild corpus DIR                                  small starting inputs for the fuzzers
//   spkbuild --help                                      this usage
// Paths on the command line are system paths. An output file is written whole or not at
// all (a temporary beside it, renamed over it). -r sets the relative flag (default 1),
// -u the unpack flag (default 1). Names stored in packages and version lists are the
// program's own text (code page 936), converted from the command line's UTF-8; a name
// that code page cannot hold is refused, and so is what a package cannot hold: a name
// of more than 127 bytes in that code page, more than 65535 files, a file of 1 GiB or
// more. Inputs are regular files; md5 and vlist take only whole, undamaged packages
// (the check the launcher applies to a package it receives). Messages are in the
// terminal's encoding. A temporary being written is removed when SIGINT, SIGTERM or
// SIGHUP ends the tool.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "dovo/xMD5.h"
#include "dovo/xPack.h"
#include "dovo/xPackFormat.h"
#include "platform/os.h"
#include "platform/os_replace.h"
#include "tools/tool_args.h"

namespace fs = std::filesystem;

namespace {

// A name from the command line (UTF-8) as the program stores it; false when it
// cannot be written in code page 936.
bool programName(const std::string& utf8, std::string& out) {
    bool lossy = false;
    out = plat::utf8ToGbk(utf8, &lossy);
    if (lossy) std::cerr << "spkbuild: name not in code page 936: " << utf8 << "\n";
    return !lossy;
}

struct NamedBytes {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Why a file could not be read, for the message "cannot read PATH: ...".
struct ReadFailure {
    std::string why;
    bool tooLarge = false;  // a regular file above the size asked for
    uint64_t size = 0;      // its size then
};

// The whole regular file at path when it holds at most maxSize bytes; false with the
// reason otherwise. Only regular files are read: a device such as /dev/zero never ends
// and a FIFO would block (it is opened without waiting for a writer).
bool readFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxSize, ReadFailure& failure) {
    failure = ReadFailure();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        failure.why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        failure.why = !known ? std::strerror(errno) : S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        ::close(fd);
        return false;
    }
    if (uint64_t(st.st_size) > maxSize) {
        failure.tooLarge = true;
        failure.size = uint64_t(st.st_size);
        ::close(fd);
        return false;
    }
    out.clear();
    out.reserve(size_t(st.st_size));
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            failure.why = std::strerror(errno);
            ::close(fd);
            return false;
        }
        // A file that grew while it was read is taken no further than the limit.
        if (out.size() + size_t(n) > maxSize) {
            failure.tooLarge = true;
            failure.size = out.size() + size_t(n);
            ::close(fd);
            return false;
        }
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return true;
}

// Says on stderr why path could not be read.
void cannotRead(const std::string& path, const ReadFailure& failure) {
    std::cerr << "spkbuild: cannot read " << path << ": " << failure.why << "\n";
}

// A program text (code page 936, as the packer's errors) on stderr in the terminal's encoding.
void sayGbk(const std::string& gbk) { std::cerr << "spkbuild: " << plat::gbkToConsole(gbk) << "\n"; }

// Writes the file whole or not at all: the bytes go to a temporary beside it that is
// then renamed over it, so a full disk never leaves a file cut short nor destroys the
// one that was there. False with errno set when that failed.
bool writeFile(const std::string& path, const void* data, size_t size) {
    errno = 0;
    if (plat::replaceSystemFile(path, data, size) == plat::ReplaceResult::ok) return true;
    if (errno == 0) errno = EIO;
    return false;
}

void cannotWrite(const std::string& path) {
    std::cerr << "spkbuild: cannot write " << path << ": " << std::strerror(errno) << "\n";
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    return writeFile(path, bytes.data(), bytes.size());
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// A package image of the given files.
std::vector<uint8_t> buildPackage(const std::vector<NamedBytes>& files, uint16_t relativeFlag,
                                  uint16_t unpackFlag) {
    xZipPacker packer;
    packer.beginPack(0);
    packer.setRelativeFlag(relativeFlag);
    packer.setUnpackFlag(unpackFlag);
    for (const NamedBytes& f : files) {
        packer.addFile(f.name, f.bytes.data(), uint32_t(f.bytes.size()));
        if (!packer.error().empty()) {
            sayGbk(packer.error());
            return {};
        }
    }
    if (packer.endPack() == 0) {
        sayGbk(packer.error());
        return {};
    }
    const xDataBuffer& image = packer.data();
    return std::vector<uint8_t>(image.data_, image.data_ + image.size);
}

// The older layout: a 36-byte header, the uncompressed 144-byte entries, the raw bodies.
// The files fit it (checked by the caller: count, names, sizes).
std::vector<uint8_t> buildOldPackage(const std::vector<NamedBytes>& files,
                                     uint16_t relativeFlag, uint16_t unpackFlag) {
    std::vector<uint8_t> b;
    // Reserved up front: growing from empty makes g++ 12 at -O3 report a false
    // -Wstringop-overread.
    b.reserve(36 + files.size() * 144);
    put32(b, 0x4F4C4450);  // anything but the current magic
    b.resize(24, 0);
    uint32_t total = 36 + uint32_t(files.size()) * 144;
    for (const NamedBytes& f : files) total += uint32_t(f.bytes.size());
    put32(b, total);
    put16(b, relativeFlag);
    put16(b, unpackFlag);
    put16(b, uint16_t(files.size()));
    put16(b, 0);
    uint32_t offset = 0;
    for (const NamedBytes& f : files) {
        put16(b, 1);
        put16(b, 0);
        put32(b, offset);
        put32(b, uint32_t(f.bytes.size()));
        char name[128] = {};
        std::strncpy(name, f.name.c_str(), sizeof(name) - 1);
        b.insert(b.end(), name, name + sizeof(name));
        put32(b, 0);  // the entry is 144 bytes: 12 + 128 + 4
        offset += uint32_t(f.bytes.size());
    }
    for (const NamedBytes& f : files) b.insert(b.end(), f.bytes.begin(), f.bytes.end());
    return b;
}

// The version-list file of the entries; false for a list the launcher could not read.
bool buildVersionList(const xVersionEntries& l, std::vector<uint8_t>& out) {
    std::string bytes;
    if (!writeVersionList(l, bytes)) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

// Exactly 32 hex digits.
bool parseHex(const std::string& text, xMD5Digest& out) {
    if (text.size() != 32) return false;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    xMD5Digest d;
    for (int i = 0; i < 16; ++i) {
        const int hi = digit(text[size_t(2 * i)]), lo = digit(text[size_t(2 * i + 1)]);
        if (hi < 0 || lo < 0) return false;
        d.bytes[i] = uint8_t(hi << 4 | lo);
    }
    out = d;
    return true;
}

xMD5Digest headerDigest(const std::vector<uint8_t>& image) {
    if (image.size() < kPackHeaderSize) return xMD5Digest();
    return xMD5Digest(image.data() + kPackMd5Offset);
}

// The header digest of the package file at path; false (said on stderr) when the file
// cannot be read or is not a whole, undamaged package.
bool packageDigest(const std::string& path, xMD5Digest& out) {
    std::vector<uint8_t> image;
    ReadFailure failure;
    if (!readFile(path, image, 0xFFFFFFFFu, failure)) {
        if (failure.tooLarge) std::cerr << "spkbuild: not a package (larger than 4 GiB): " << path << "\n";
        else cannotRead(path, failure);
        return false;
    }
    const char* why = nullptr;
    xUnPack reader;
    if (image.size() < kPackHeaderSize) why = "shorter than its header";
    else if (!reader.setData(image.data(), uint32_t(image.size())) || !reader.isValid())
        why = "its header does not describe a package of its size";
    else if (!isPackImageIntact(image.data(), uint32_t(image.size())))
        why = "its MD5 does not match its content";
    else {
        reader.loadIndex();
        if (reader.entries().size() != reader.header()->entryCount) why = "its index does not unpack";
    }
    if (why) {
        std::cerr << "spkbuild: not a package (" << why << "): " << path << "\n";
        return false;
    }
    out = headerDigest(image);
    return true;
}

constexpr const char* kUsage =
    "usage: spkbuild pack|old OUT.spk [-r FLAG] [-u FLAG] FILE...\n"
    "       spkbuild vlist OUT.v NAME=PACKAGE|NAME=HEX32 ...\n"
    "       spkbuild md5 PACKAGE...\n"
    "       spkbuild corpus DIR\n"
    "FLAG is 0 to 65535.\n";
const ToolArgs args("spkbuild", kUsage);


int cmdPack(int argc, char** argv, bool old) {
    if (argc < 3) args.fail(std::string(argv[1]) + " wants the package file to write");
    const std::string out = argv[2];
    uint16_t relativeFlag = 1, unpackFlag = 1;
    std::vector<std::string> inputs;
    const std::vector<std::string> list(argv, argv + argc);
    for (size_t i = 3; i < list.size(); ++i) {
        const std::string& a = list[i];
        if (a == "-r" || a == "-u") {
            const std::string& v = args.value(list, i);
            (a == "-r" ? relativeFlag : unpackFlag) = uint16_t(args.number(v, a, 0, 0xFFFF));
            continue;
        }
        inputs.push_back(a);
    }
    // A package of no file is never counted as brought in by the updater.
    if (inputs.empty()) args.fail(std::string(argv[1]) + " wants at least one FILE to pack");
    // The header counts entries in 16 bits.
    if (inputs.size() > kPackMaxEntries) {
        std::cerr << "spkbuild: " << out << " would hold " << inputs.size()
                  << " files; a package holds at most " << kPackMaxEntries << "\n";
        return 1;
    }
    std::vector<NamedBytes> files;
    files.reserve(inputs.size());
    uint64_t total = kOldPackHeaderSize + uint64_t(inputs.size()) * kPackEntrySize;
    for (const std::string& a : inputs) {
        NamedBytes f;
        if (!programName(fs::path(a).filename().string(), f.name)) return 1;
        // The entry's name field holds 127 bytes and a NUL.
        if (f.name.size() > kPackNameSize - 1) {
            std::cerr << "spkbuild: the name of " << a << " is " << f.name.size()
                      << " bytes in code page 936; a package holds names of at most "
                      << (kPackNameSize - 1) << " bytes\n";
            return 1;
        }
        // Readers refuse an entry of 2^30 bytes or more.
        ReadFailure failure;
        if (!readFile(a, f.bytes, kPackEntryLimit - 1, failure)) {
            if (failure.tooLarge)
                std::cerr << "spkbuild: " << a << " is " << failure.size
                          << " bytes; a package holds files of less than 1 GiB (" << kPackEntryLimit << " bytes)\n";
            else cannotRead(a, failure);
            return 1;
        }
        total += f.bytes.size();
        files.push_back(std::move(f));
    }
    // Sizes in the older header are 32-bit (the current writer checks its own).
    if (old && total > 0xFFFFFFFFu) {
        std::cerr << "spkbuild: " << out << " would be larger than 4 GiB\n";
        return 1;
    }
    std::vector<uint8_t> image = old ? buildOldPackage(files, relativeFlag, unpackFlag)
                                     : buildPackage(files, relativeFlag, unpackFlag);
    if (image.empty()) return 1;  // said by the packer
    if (!writeFile(out, image)) {
        cannotWrite(out);
        return 1;
    }
    if (!old) std::cout << md5ToHex(headerDigest(image)) << "  " << out << "\n";
    return 0;
}

int cmdVlist(int argc, char** argv) {
    if (argc < 3) args.fail("vlist wants the version list file to write");
    xVersionEntries list;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        const size_t eq = a.find('=');
        if (eq == std::string::npos) args.fail("a version list entry wants NAME=PACKAGE or NAME=HEX32, not \"" + a + "\"");
        const std::string value = a.substr(eq + 1);
        std::string name;
        if (!programName(a.substr(0, eq), name)) return 1;
        // A value of 32 hex digits is the digest itself; anything else names a package.
        xMD5Digest d;
        if (!parseHex(value, d)) {
            if (value.empty()) args.fail("a version list entry wants NAME=PACKAGE or NAME=HEX32, not \"" + a + "\"");
            if (!packageDigest(value, d)) {
                std::cerr << "spkbuild: the entry " << a << " wants a package or a 32-digit hex digest\n";
                return 1;
            }
        }
        list.emplace_back(name, d);
    }
    std::vector<uint8_t> bytes;
    if (!buildVersionList(list, bytes)) {
        std::cerr << "spkbuild: a name no version list may hold (too long, absolute or with \"..\")\n";
        return 1;
    }
    if (!writeFile(argv[2], bytes)) {
        cannotWrite(argv[2]);
        return 1;
    }
    return 0;
}

int cmdMd5(int argc, char** argv) {
    if (argc < 3) args.fail("md5 wants at least one package");
    for (int i = 2; i < argc; ++i) {
        xMD5Digest d;
        if (!packageDigest(argv[i], d)) return 1;
        std::cout << md5ToHex(d) << "  " << argv[i] << "\n";
    }
    return 0;
}

NamedBytes text(const std::string& name, const std::string& body) {
    return {name, std::vector<uint8_t>(body.begin(), body.end())};
}

// Starting inputs: a few small, valid files of every kind the fuzzers read, and a few
// near misses.
int cmdCorpus(int argc, char** argv) {
    if (argc < 3) args.fail("corpus wants the folder to write");
    const fs::path dir = argv[2];
    std::error_code ec;
    // The package fuzzers take their first byte as a mode (see fuzz/); the version
    // list fuzzer takes the file as it is.
    auto put = [&](const std::string& fuzzer, const std::string& name,
                   const std::vector<uint8_t>& bytes, int mode = -1) {
        fs::create_directories(dir / fuzzer, ec);
        std::vector<uint8_t> input;
        if (mode >= 0) input.push_back(uint8_t(mode));
        input.insert(input.end(), bytes.begin(), bytes.end());
        return writeFile((dir / fuzzer / name).string(), input);
    };
    const std::vector<NamedBytes> two = {text("a.txt", "0123456789"), text("b.txt", "")};
    const std::vector<NamedBytes> mixed = {
        text("ui.xml", "<Window Type=\"x\"><Property Name=\"a\" Value=\"b\"/></Window>"),
        text("Readme.TXT", std::string(300, 'r')),
        NamedBytes{"bin.dat", std::vector<uint8_t>{0, 1, 2, 3, 255, 254, 0, 0, 7}},
    };
    const auto p1 = buildPackage(two, 1, 1);
    const auto p2 = buildPackage(mixed, 0, 1);
    const auto p3 = buildPackage(mixed, 1, 0);
    const auto empty = buildPackage({}, 1, 1);
    const auto hostile = buildPackage({text("..", "up"), text("a:b", "colon"), text("ok", "ok")}, 0, 1);
    auto truncated = p2;
    truncated.resize(truncated.size() - 3);
    bool ok = true;
    for (const char* f : {"fuzz_unpack", "fuzz_ziparchive"}) {
        // Mode 10: extract to a folder, forced; mode 0: as read.
        ok &= put(f, "two.spk", p1, 10);
        ok &= put(f, "mixed.spk", p2, 10);
        ok &= put(f, "whole.spk", p3, 2);
        ok &= put(f, "empty.spk", empty, 0);
        ok &= put(f, "truncated.spk", truncated, 0);
        ok &= put(f, "hostile.spk", hostile, 10);
    }
    ok &= put("fuzz_upgradepack", "old.spk", buildOldPackage(mixed, 0, 1), 0);
    ok &= put("fuzz_upgradepack", "old_two.spk", buildOldPackage(two, 1, 0), 1);
    ok &= put("fuzz_upgradepack", "current.spk", p1, 0);
    std::vector<uint8_t> list, emptyList;
    ok &= buildVersionList({{"a.spk", headerDigest(p1)},
                            {"data\\gui\\ui.spk", headerDigest(p2)},
                            {"vlist.spk", headerDigest(p3)}},
                           list);
    ok &= buildVersionList({}, emptyList);
    ok &= put("fuzz_md5version", "list.v", list);
    ok &= put("fuzz_md5version", "empty.v", emptyList);
    if (!ok) {
        std::cerr << "spkbuild: cannot write the corpus under " << dir << "\n";
        return 1;
    }
    return 0;
}

int run(int argc, char** argv) {
    args.helpIfAsked(argc, argv);
    if (argc < 2) args.fail("no command given");
    const std::string cmd = argv[1];
    if (cmd == "pack") return cmdPack(argc, argv, false);
    if (cmd == "old") return cmdPack(argc, argv, true);
    if (cmd == "vlist") return cmdVlist(argc, argv);
    if (cmd == "md5") return cmdMd5(argc, argv);
    if (cmd == "corpus") return cmdCorpus(argc, argv);
    args.fail("unknown command \"" + cmd + "\"");
}

} // namespace

int main(int argc, char** argv) {
    plat::ignoreFileSizeSignal();  // a write past the size limit fails, it does not kill
    plat::removeTemporariesOnSignal();
    return runOrSayWhy("spkbuild", [&] { return run(argc, argv); });
}
