#include "platform/os_replace.h"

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
    const int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0) tempPath.clear();
    return fd;
}

ReplaceResult writePending(const std::string& path, const void* data, size_t size,
                           PendingFile& out) {
    out = PendingFile();
    const std::string os = toOsPath(path);
    if (os.empty() || os.back() == '/') return ReplaceResult::cannotOpen;
    const size_t slash = os.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : os.substr(0, slash + 1);

    mode_t mode = 0644;
    struct stat st;
    if (::lstat(os.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return ReplaceResult::cannotOpen;
        if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
    }
    std::string temp;
    const int fd = openTemporary(folder, temp);
    if (fd < 0) return ReplaceResult::cannotOpen;
    bool ok = (size == 0 || writeAll(fd, data, size)) && ::fchmod(fd, mode) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(temp.c_str());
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
        return error == EISDIR ? ReplaceResult::cannotOpen : ReplaceResult::shortWrite;
    }
    return ReplaceResult::ok;
}

void discardPending(const PendingFile& file) {
    if (!file.temp.empty()) ::unlink(file.temp.c_str());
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
        return nullptr;
    }
    tempPath = programTemp;
    return openOutputStreamOver(fd);
}

ReplaceResult replaceFile(const std::string& path, const void* data, size_t size) {
    PendingFile pending;
    const ReplaceResult written = writePending(path, data, size, pending);
    return written == ReplaceResult::ok ? commitPending(pending) : written;
}

bool isDirectChild(const std::string& folder, const std::string& file) {
    std::string base = toOsPath(folder);
    const std::string os = toOsPath(file);
    if (base.empty() || os.empty()) return false;
    if (base.back() != '/') base += '/';
    if (os.size() <= base.size() || os.compare(0, base.size(), base) != 0) return false;
    const std::string rest = os.substr(base.size());
    return rest.find('/') == std::string::npos && rest != "." && rest != "..";
}

} // namespace plat
