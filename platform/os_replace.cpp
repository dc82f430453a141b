#include "platform/os_replace.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os.h"
#include "platform/os_fd.h"
#include "platform/os_temp_signal.h"

namespace plat {

namespace {

constexpr char kTempPrefix[] = ".qoz-new.";

// Folders whose stale temporaries this process has already removed.
void cleanOnce(const std::string& osFolder) {
    static std::mutex lock;
    static std::set<std::string> done;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!done.insert(osFolder).second) return;
    }
    removeStaleTemporaries(osFolder);
}

} // namespace

void removeStaleTemporaries(const std::string& osFolder, const std::vector<std::string>& orphanPrefixes) {
    DIR* dir = ::opendir(osFolder.empty() ? "." : osFolder.c_str());
    if (!dir) return;
    const size_t prefixLength = sizeof kTempPrefix - 1;
    const uint32_t self = currentProcessId();
    auto removeRegular = [&](const std::string& name) {
        struct stat st;
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(dir), name.c_str(), 0);
    };
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        bool orphan = false;
        for (const std::string& prefix : orphanPrefixes)
            if (!prefix.empty() && name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
                orphan = true;
        if (orphan) {
            removeRegular(name);
            continue;
        }
        if (name.compare(0, prefixLength, kTempPrefix) != 0) continue;
        // ".qoz-new.<pid>.XXXXXX": anything else is not ours to judge.
        const size_t dot = name.find('.', prefixLength);
        if (dot == std::string::npos || dot == prefixLength || dot - prefixLength > 10) continue;
        uint64_t pid = 0;
        bool digits = true;
        for (size_t i = prefixLength; i < dot; ++i) {
            if (name[i] < '0' || name[i] > '9') digits = false;
            else pid = pid * 10 + uint64_t(name[i] - '0');
        }
        if (!digits || pid == 0 || pid > 0xFFFFFFFFu || pid == self) continue;
        if (isProcessAlive(uint32_t(pid))) continue;
        removeRegular(name);
    }
    ::closedir(dir);
}

void removeStaleTemporariesIn(const std::string& folder, const std::vector<std::string>& orphanPrefixes) {
    const std::string os = toOsPath(folder);
    if (!os.empty()) removeStaleTemporaries(os, orphanPrefixes);
}

int openTemporary(const std::string& osFolder, std::string& tempPath) {
    const std::string folder = osFolder.empty() ? "./" : osFolder;
    cleanOnce(folder);
    tempPath = folder + (folder.back() == '/' ? "" : "/") + kTempPrefix +
               std::to_string(currentProcessId()) + ".XXXXXX";
    // A signal that would remove the temporaries waits until this one is noted.
    TemporarySignalBlock block;
    const int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0) tempPath.clear();
    else noteTemporary(tempPath);
    return fd;
}

ReplaceResult writePending(const std::string& path, const void* data, size_t size,
                           PendingFile& out) {
    return writeSystemPending(toOsPath(path), data, size, out);
}

ReplaceResult writeSystemPending(const std::string& os, const void* data, size_t size,
                                 PendingFile& out) {
    out = PendingFile();
    if (os.empty() || os.back() == '/') return ReplaceResult::cannotOpen;
    const size_t slash = os.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : os.substr(0, slash + 1);

    mode_t mode = 0644;
    struct stat st;
    if (::lstat(os.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return ReplaceResult::cannotOpen;
        }
        if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
    }
    std::string temp;
    const int fd = openTemporary(folder, temp);
    if (fd < 0) return ReplaceResult::cannotOpen;
    bool ok = (size == 0 || writeAll(fd, data, size)) && ::fchmod(fd, mode) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        forgetTemporary(temp);
        return ReplaceResult::shortWrite;
    }
    out.temp = temp;
    out.target = os;
    return ReplaceResult::ok;
}

ReplaceResult commitPending(const PendingFile& file) {
    if (file.temp.empty()) return ReplaceResult::cannotOpen;
    if (::rename(file.temp.c_str(), file.target.c_str()) != 0) {
        const int error = errno;
        ::unlink(file.temp.c_str());
        forgetTemporary(file.temp);
        errno = error;
        return error == EISDIR ? ReplaceResult::cannotOpen : ReplaceResult::shortWrite;
    }
    forgetTemporary(file.temp);
    return ReplaceResult::ok;
}

void discardPending(const PendingFile& file) {
    if (file.temp.empty()) return;
    ::unlink(file.temp.c_str());
    forgetTemporary(file.temp);
}

namespace {

// A new name beside the file at osPath for its aside link: a temporary of this process
// (".qoz-new.<pid>.old<n>").
std::string asideName(const std::string& osPath) {
    static std::atomic<uint32_t> counter{0};
    const size_t slash = osPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : osPath.substr(0, slash + 1);
    return folder + kTempPrefix + std::to_string(currentProcessId()) + ".old" + std::to_string(++counter);
}

// What stood at a target before its temporary was renamed there.
struct Aside {
    std::string path;  // the old file's aside name; empty when there was no file
    bool linked = false;  // a hard link (the target kept its name until the rename)
};

// Keeps the file at osPath aside; false when it cannot be kept (nothing changed then).
bool putAside(const std::string& osPath, Aside& aside) {
    aside = Aside();
    struct stat st;
    if (::lstat(osPath.c_str(), &st) != 0) return errno == ENOENT;
    // A folder is never moved: the rename over it fails, and with it the commit.
    if (S_ISDIR(st.st_mode)) return true;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = asideName(osPath);
        if (::link(osPath.c_str(), name.c_str()) == 0) {
            aside.path = name;
            aside.linked = true;
            return true;
        }
        if (errno == EEXIST) continue;
        // No hard link here (a file system without them, the link count at its limit):
        // the old file itself moves aside. An immutable file refuses both.
        if (::rename(osPath.c_str(), name.c_str()) != 0) return false;
        aside.path = name;
        return true;
    }
    return false;
}

} // namespace

size_t commitAllPending(const std::vector<PendingFile>& files) {
    std::vector<Aside> asides;
    asides.reserve(files.size());
    size_t failed = files.size();
    for (size_t i = 0; i < files.size(); ++i) {
        const PendingFile& file = files[i];
        Aside aside;
        if (file.temp.empty() || !putAside(file.target, aside)) {
            failed = i;
            break;
        }
        if (::rename(file.temp.c_str(), file.target.c_str()) != 0) {
            // The old file goes back when it was moved; a link is simply dropped below.
            if (!aside.path.empty() && !aside.linked) ::rename(aside.path.c_str(), file.target.c_str());
            else if (!aside.path.empty()) ::unlink(aside.path.c_str());
            failed = i;
            break;
        }
        asides.push_back(aside);
    }
    if (failed < files.size()) {
        for (size_t i = failed; i < files.size(); ++i) discardPending(files[i]);
        // Back as it was, the last placed first.
        for (size_t i = asides.size(); i-- > 0;) {
            const std::string& target = files[i].target;
            if (asides[i].path.empty()) ::unlink(target.c_str());
            else if (::rename(asides[i].path.c_str(), target.c_str()) != 0) ::unlink(asides[i].path.c_str());
        }
        return failed;
    }
    for (const Aside& aside : asides)
        if (!aside.path.empty()) ::unlink(aside.path.c_str());
    return failed;
}

std::ostream* openPendingOutputStream(const std::string& path, std::string& tempPath) {
    tempPath.clear();
    const std::string os = toOsPath(path);
    if (os.empty() || os.back() == '/') return nullptr;
    const size_t slash = os.rfind('/');
    const std::string folder = slash == std::string::npos ? "./" : os.substr(0, slash + 1);
    mode_t mode = 0644;
    struct stat st;
    if (::lstat(os.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return nullptr;
        if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
    }
    std::string temp;
    const int fd = openTemporary(folder, temp);
    if (fd < 0) return nullptr;
    bool lossy = false;
    const std::string programTemp = fromOsPath(temp, &lossy);
    if (::fchmod(fd, mode) != 0 || programTemp.empty() || lossy) {
        ::close(fd);
        ::unlink(temp.c_str());
        forgetTemporary(temp);
        return nullptr;
    }
    tempPath = programTemp;
    return openOutputStreamOver(fd);
}

ReplaceResult replaceFile(const std::string& path, const void* data, size_t size) {
    return replaceSystemFile(toOsPath(path), data, size);
}

ReplaceResult replaceSystemFile(const std::string& osPath, const void* data, size_t size) {
    PendingFile pending;
    const ReplaceResult written = writeSystemPending(osPath, data, size, pending);
    return written == ReplaceResult::ok ? commitPending(pending) : written;
}

namespace {

// The part of path's system path after folder's (a folder path), when it starts there and
// goes on past it; false otherwise.
bool systemPathAfter(const std::string& folder, const std::string& path, std::string& rest) {
    std::string base = toOsPath(folder);
    const std::string os = toOsPath(path);
    if (base.empty() || os.empty()) return false;
    if (base.back() != '/') base += '/';
    if (os.size() <= base.size() || os.compare(0, base.size(), base) != 0) return false;
    rest = os.substr(base.size());
    return true;
}

} // namespace

bool isDirectChild(const std::string& folder, const std::string& file) {
    std::string rest;
    if (!systemPathAfter(folder, file, rest)) return false;
    return rest.find('/') == std::string::npos && rest != "." && rest != "..";
}

bool isBelow(const std::string& folder, const std::string& path) {
    std::string rest;
    if (!systemPathAfter(folder, path, rest)) return false;
    if (rest.back() == '/') rest.pop_back();
    for (size_t start = 0;;) {
        const size_t end = rest.find('/', start);
        const std::string part = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

} // namespace plat
