// Files and folders. Every descriptor is opened close-on-exec; files that are read as
// files must be regular files.
#include "platform/os.h"
#include "platform/os_fd.h"
#include "platform/os_replace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <istream>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// The path is converted first. Text that is not valid GBK converts to empty and reads as nothing
// being there, without calling stat. Links are followed.
bool statPath(const std::string& path, struct stat& st) {
    const std::string os = toOsPath(path);
    return !os.empty() && stat(os.c_str(), &st) == 0;
}

// Opens a regular file by its system path. O_NONBLOCK keeps the open of a FIFO from
// blocking until the type has been checked; it is cleared again for the regular file.
int openRegularOs(const char* os, int flags) {
    // The mode 0666 only matters with O_CREAT and is narrowed by the umask. Callers pass only
    // access and creation flags.
    const int fd = open(os, flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return -1;
    struct stat st{};
    // Anything but a regular file (a folder, FIFO or device) is closed and reported as EISDIR. So
    // is a descriptor that fstat fails on.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    // Clearing O_NONBLOCK lets later reads and writes behave as on a descriptor opened without it.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Opens a regular file by its program path (see openRegularOs).
int openRegular(const std::string& path, int flags) {
    const std::string os = toOsPath(path);
    // A path that is not valid GBK can name no file, so it is reported as missing.
    if (os.empty()) {
        errno = ENOENT;
        return -1;
    }
    return openRegularOs(os.c_str(), flags);
}

// Opens a folder for reading its entries, close-on-exec; null when it cannot.
DIR* openFolder(int dirFd, const char* name, int flags) {
    // dirFd and name work as for openat: AT_FDCWD with a whole path, or a parent folder's
    // descriptor with an entry name. flags lets removeEntry add O_NOFOLLOW.
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    if (fd < 0) return nullptr;
    DIR* d = fdopendir(fd);
    // fdopendir takes the descriptor only when it succeeds, so on failure it is closed here.
    if (!d) close(fd);
    return d;
}

// Removes the entry `name` below dirFd; folders are emptied first. Symbolic links are
// never followed: a link is removed as an entry of its own.
bool removeEntry(int dirFd, const char* name) {
    struct stat st{};
    // The entry itself is examined, never a link's target. An entry that is already gone counts as
    // removed.
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    // Files, links and other non-folders are unlinked directly; for a link to a folder, only the
    // link goes.
    if (!S_ISDIR(st.st_mode)) return unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
    // O_NOFOLLOW makes the open fail if the entry has become a symbolic link since fstatat, so no
    // link is ever descended into.
    DIR* d = openFolder(dirFd, name, O_NOFOLLOW);
    if (!d) return false;
    // All names are collected before anything is removed, so the removals cannot disturb the
    // readdir walk.
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    bool ok = true;
    // Recurses relative to the open folder's descriptor. Every entry is tried even after a
    // failure, because ok is evaluated last.
    for (const std::string& n : names) ok = removeEntry(dirfd(d), n.c_str()) && ok;
    closedir(d);
    // The folder goes last. This fails when a child could not be removed (it is not empty), while
    // ENOENT again counts as done.
    if (unlinkat(dirFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
    return ok;
}

// A standard stream that owns its file buffer over a descriptor (closed with it).
template <class Stream, std::ios::openmode Mode>
class OwnedStream : public Stream {
public:
    // The base stream starts without a buffer, and init attaches buf_ once it is constructed. buf_
    // owns fd and closes it when the stream is deleted.
    explicit OwnedStream(int fd) : Stream(nullptr), buf_(fd, Mode | std::ios::binary) {
        this->init(&buf_);
    }
private:
    __gnu_cxx::stdio_filebuf<char> buf_;
};
using OwnedInStream = OwnedStream<std::istream, std::ios::in>;
using OwnedOutStream = OwnedStream<std::ostream, std::ios::out>;

} // namespace

// A short write advances p and loops on the remainder, and EINTR retries. For example, 10000 bytes
// written at most 4096 per call take three calls.
bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t w = write(fd, p, size);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        size -= size_t(w);
    }
    return true;
}

bool pathExists(const std::string& path) {
    struct stat st{};
    return statPath(path, st);
}

bool isRegularFile(const std::string& path) {
    struct stat st{};
    return statPath(path, st) && S_ISREG(st.st_mode);
}

OsFileRead readOsFile(const std::string& osPath, size_t maxBytes, std::vector<unsigned char>& bytes) {
    bytes.clear();
    // A path with an embedded NUL would be cut short by c_str and name another file, so it is
    // refused.
    if (osPath.empty() || osPath.find('\0') != std::string::npos) return OsFileRead::Unreadable;
    const int fd = openRegularOs(osPath.c_str(), O_RDONLY | O_NOCTTY);
    if (fd < 0) return OsFileRead::Unreadable;
    struct stat st{};
    OsFileRead result = OsFileRead::Read;
    if (fstat(fd, &st) != 0) {
        result = OsFileRead::Unreadable;
    } else if (uintmax_t(st.st_size) > maxBytes) {
        result = OsFileRead::TooLarge;
    } else {
        // The file may grow meanwhile: read to its end, at most one byte past the bound.
        bytes.resize(size_t(st.st_size) + 1);
        size_t got = 0;
        for (;;) {
            if (got == bytes.size()) {
                if (got > maxBytes) break;
                // The buffer doubles, to at least 4096 and at most maxBytes + 1. With st_size 0
                // and maxBytes 100: one byte first, then min(101, 4096) = 101, and reaching 101
                // stops the loop.
                bytes.resize(std::min(maxBytes + 1, std::max<size_t>(2 * got, 4096)));
            }
            const ssize_t r = read(fd, bytes.data() + got, bytes.size() - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                result = OsFileRead::Unreadable;
                break;
            }
            // A read of zero bytes is the end of the file; a file that shrank meanwhile simply
            // ends early.
            if (r == 0) break;
            got += size_t(r);
        }
        // got exceeds maxBytes only when the extra byte past the bound was actually read.
        if (result == OsFileRead::Read && got > maxBytes) result = OsFileRead::TooLarge;
        bytes.resize(got);
    }
    close(fd);
    // Nothing is kept after a failure or TooLarge.
    if (result != OsFileRead::Read) bytes.clear();
    return result;
}

bool isFolder(const std::string& path) {
    struct stat st{};
    return statPath(path, st) && S_ISDIR(st.st_mode);
}

bool deleteFile(const std::string& path) {
    const std::string os = toOsPath(path);
    return !os.empty() && unlink(os.c_str()) == 0;
}

bool deleteTree(const std::string& path) {
    // Trailing slashes are stripped next, so "Z:\tmp\x\" names the entry x itself, and a path of
    // slashes alone shrinks to "/".
    std::string os = toOsPath(path);
    while (os.size() > 1 && os.back() == '/') os.pop_back();
    if (os.empty() || os == "/") return false;  // never the whole file system
    // Nor a spelling that leads there ("Z:\.", "Z:\tmp\.."): compare with the root
    // itself (a link named by the path is no folder and would only be unlinked).
    struct stat st{}, root{};
    if (fstatat(AT_FDCWD, os.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && stat("/", &root) == 0 &&
        st.st_dev == root.st_dev && st.st_ino == root.st_ino)
        return false;
    return removeEntry(AT_FDCWD, os.c_str());
}

int makeFolder(const std::string& path) {
    const std::string os = toOsPath(path);
    if (os.empty()) return ENOENT;
    // The mode 0777 is narrowed by the umask. EEXIST comes back like any other errno.
    return mkdir(os.c_str(), 0777) == 0 ? 0 : errno;
}

bool copyFile(const std::string& source, const std::string& destination) {
    const int in = openRegular(source, O_RDONLY);
    if (in < 0) return false;
    struct stat st{};
    // The permission bits are copied to the new file below.
    fstat(in, &st);
    const std::string dst = toOsPath(destination);
    // A destination ending in '/' names no file.
    if (dst.empty() || dst.back() == '/') {
        close(in);
        return false;
    }
    const size_t slash = dst.rfind('/');
    std::string tmp;
    // The temporary is made in the destination's folder (the current folder for a bare name), so
    // the final rename stays within one folder.
    const int out = openTemporary(slash == std::string::npos ? "./" : dst.substr(0, slash + 1), tmp);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        const ssize_t r = read(in, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (r == 0) break;
        if (!writeAll(out, buf, size_t(r))) {
            ok = false;
            break;
        }
    }
    close(in);
    // Permissions are set only after a complete copy, through the descriptor. The mask 07777 keeps
    // the setuid, setgid and sticky bits but drops the file type.
    if (ok) ok = fchmod(out, st.st_mode & 07777) == 0;
    // close can report a delayed write error, so its result counts.
    if (close(out) != 0) ok = false;
    if (ok) ok = rename(tmp.c_str(), dst.c_str()) == 0;
    // Every failure removes the temporary and leaves the destination as it was.
    if (!ok) unlink(tmp.c_str());
    return ok;
}

bool renameFile(const std::string& from, const std::string& to) {
    const std::string a = toOsPath(from), b = toOsPath(to);
    return !a.empty() && !b.empty() && rename(a.c_str(), b.c_str()) == 0;
}

FILE* openFile(const std::string& path, const char* mode) {
    if (!mode) return nullptr;
    const std::string m(mode);
    int flags;
    const char* fmode;
    // Text modes are accepted and opened as binary; any other mode, such as "w+", gives null.
    if (m == "rb" || m == "r") {
        flags = O_RDONLY;
        fmode = "rb";
    } else if (m == "wb" || m == "w") {
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        fmode = "wb";
    } else if (m == "ab" || m == "a") {
        flags = O_WRONLY | O_CREAT | O_APPEND;
        fmode = "ab";
    } else if (m == "r+b" || m == "rb+" || m == "r+") {
        flags = O_RDWR;
        fmode = "r+b";
    } else {
        return nullptr;
    }
    const int fd = openRegular(path, flags);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, fmode);
    // fdopen does not take the descriptor when it fails, so it is closed here.
    if (!f) close(fd);
    return f;
}

std::istream* openInputFileStream(const std::string& path) {
    const int fd = openRegular(path, O_RDONLY);
    if (fd < 0) return nullptr;
    // The caller owns the returned stream; deleting it closes the file.
    return new OwnedInStream(fd);
}

std::ostream* openOutputFileStream(const std::string& path) {
    const int fd = openRegular(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return nullptr;
    return new OwnedOutStream(fd);
}

// The stream owns fd from here on and closes it when deleted.
std::ostream* openOutputStreamOver(int fd) { return new OwnedOutStream(fd); }

bool listFolder(const std::string& path, std::vector<FolderEntry>& out) {
    out.clear();
    const std::string os = toOsPath(path);
    if (os.empty()) return false;
    DIR* d = openFolder(AT_FDCWD, os.c_str(), 0);
    if (!d) return false;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        bool lossy = false;
        FolderEntry entry{utf8ToGbk(e->d_name, &lossy), false, false, 0};
        // A name that GBK cannot hold exactly is skipped.
        if (lossy) continue;
        struct stat st{};
        // An entry that vanished after readdir listed it is skipped.
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entry.isLink = S_ISLNK(st.st_mode);
        // For a link, a second stat follows it, so isFolder and size describe the target. A
        // dangling link zeroes st and reads as neither a folder nor a regular file.
        if (entry.isLink && fstatat(dirfd(d), e->d_name, &st, 0) != 0) st = {};  // dangling
        entry.isFolder = S_ISDIR(st.st_mode);
        entry.size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
        out.push_back(std::move(entry));
    }
    closedir(d);
    return true;
}

bool executablePath(std::string& out) {
    std::string os;
    if (!executableOsPath(os)) return false;
    bool lossy = false;
    out = fromOsPath(os, &lossy);
    // Fails rather than return a path that GBK can hold only with substitutes, which would name
    // another file.
    return !lossy && !out.empty();
}

bool executableOsPath(std::string& out) {
    std::string buf(256, '\0');
    for (;;) {
        // readlink adds no terminator and silently truncates. A result that fills the buffer may
        // be cut, so the buffer doubles from 256 and the call repeats.
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return false;
        if (size_t(n) < buf.size()) {
            buf.resize(size_t(n));
            break;
        }
        buf.resize(buf.size() * 2);
    }
    // An executable replaced while running reads as "<path> (deleted)".
    static const char deleted[] = " (deleted)";
    const size_t dl = sizeof deleted - 1;
    struct stat st{};
    // The suffix is cut only when nothing exists under the full name, so a file really named "...
    // (deleted)" keeps its name.
    if (buf.size() > dl && buf.compare(buf.size() - dl, dl, deleted) == 0 &&
        stat(buf.c_str(), &st) != 0)
        buf.resize(buf.size() - dl);
    out = buf;
    return !out.empty();
}

} // namespace plat
