#include "platform/os_replace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os.h"
#include "platform/os_fd.h"
#include "platform/os_temp_signal.h"

namespace plat {

namespace {

constexpr char kTempPrefix[] = ".qoz-new.";
// After ".qoz-new.<pid>": the name of an old file moved aside, which the rest names.
constexpr char kMovedTag[] = ".was.";

// The target's name in an aside's name (dot: where the pid ends): ".was.<name>" for an
// old file moved aside, ".old<n>.<name>" for a link or copy; empty for any other
// temporary (".XXXXXX" of mkostemp, or an aside named without its target).
std::string asideTarget(const std::string& name, size_t dot) {
    size_t start = std::string::npos;
    const size_t tag = sizeof kMovedTag - 1;
    if (name.compare(dot, tag, kMovedTag) == 0) {
        start = dot + tag;
    } else if (name.compare(dot, 4, ".old") == 0) {
        size_t i = dot + 4;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
        if (i > dot + 4 && i < name.size() && name[i] == '.') start = i + 1;
    }
    if (start == std::string::npos) return std::string();
    const std::string target = name.substr(start);
    if (target.empty() || target == "." || target == "..") return std::string();
    return target;
}

// Renames from to to (both in the folder dirFd) unless something is at to; true when
// it moved.
bool renameNoReplace(int dirFd, const char* from, const char* to) {
    if (::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL) return false;
    // A file system that cannot rename without replacing: look first.
    struct stat st;
    if (::fstatat(dirFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(dirFd, from, dirFd, to) == 0;
}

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

// Bytes compared a piece at a time.
constexpr size_t kCompareChunk = 1u << 20;

// Reads exactly size bytes at offset; false on an error or an early end.
bool readAllAt(int fd, char* into, size_t size, off_t at) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, into, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        size -= size_t(n);
        at += n;
    }
    return true;
}

// True when the size bytes of the file at offset are data.
bool fdHoldsAt(int fd, const void* data, size_t size, off_t at) {
    std::vector<char> chunk(std::min(size, kCompareChunk));
    const char* expected = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        const size_t n = std::min(size - done, chunk.size());
        if (!readAllAt(fd, chunk.data(), n, at + off_t(done)) || std::memcmp(chunk.data(), expected + done, n) != 0)
            return false;
        done += n;
    }
    return true;
}

CommitSeams seams;

int linkCall(const char* from, const char* to) { return seams.link ? seams.link(from, to) : ::link(from, to); }
int renameCall(const char* from, const char* to) {
    return seams.rename ? seams.rename(from, to) : ::rename(from, to);
}
int keepCall(const char* from, const char* to) {
    if (seams.keep) return seams.keep(from, to);
    return renameNoReplace(AT_FDCWD, from, to) ? 0 : -1;
}

// True when the files at a and b (system paths, never followed) are the same: one file
// under two names, regular files of the same bytes, or symbolic links to the same place.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
    if (S_ISLNK(sa.st_mode) && S_ISLNK(sb.st_mode)) {
        std::string la(size_t(sa.st_size) + 1, '\0'), lb(size_t(sb.st_size) + 1, '\0');
        const ssize_t na = ::readlink(a.c_str(), la.data(), la.size());
        const ssize_t nb = ::readlink(b.c_str(), lb.data(), lb.size());
        return na >= 0 && na == nb && size_t(na) < la.size() && la.compare(0, size_t(na), lb, 0, size_t(nb)) == 0;
    }
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
    const int fa = ::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fa < 0) return false;
    const int fb = ::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool same = fb >= 0;
    std::vector<char> chunk(kCompareChunk);
    for (off_t at = 0; same && at < sa.st_size; at += off_t(chunk.size())) {
        const size_t n = size_t(std::min<off_t>(sa.st_size - at, off_t(chunk.size())));
        same = readAllAt(fa, chunk.data(), n, at) && fdHoldsAt(fb, chunk.data(), n, at);
    }
    ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

// An aside that could not be put back is the only copy of its old file: it goes to the
// target's name followed by ".qoz-old" (a number after it when that is taken), a name
// no sweep removes, or, when that rename fails, stays where it is (its name tells a
// later sweep where it belongs). Its system path goes to kept.
void keepAside(const std::string& aside, const std::string& target, std::vector<std::string>* kept) {
    // Kept once: an aside whose bytes are the target's, or those of a copy kept
    // earlier, is no only copy.
    if (sameFile(aside, target)) {
        ::unlink(aside.c_str());
        return;
    }
    std::string name = target + ".qoz-old";
    for (int n = 1; n <= 100; ++n) {
        if (sameFile(aside, name)) {
            ::unlink(aside.c_str());
            if (kept) kept->push_back(name);
            return;
        }
        if (keepCall(aside.c_str(), name.c_str()) == 0) {
            if (kept) kept->push_back(name);
            return;
        }
        if (errno != EEXIST) break;
        name = target + ".qoz-old" + std::to_string(n);
    }
    if (kept) kept->push_back(aside);
}

// An aside of a process that is gone (path, in its folder, target: the system path of the
// name it was made for) is the old file of a commit that did not end, and may be its
// only copy: it goes back where the name is missing, is removed where the name holds
// the same file, and is kept as keepAside keeps it where the name holds other bytes.
// Whatever fails leaves it where it is.
void settleAside(const std::string& path, const std::string& target) {
    struct stat st;
    // Asides are regular files and symbolic links; anything else of such a name is not ours.
    if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) return;
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) return;
        if (renameNoReplace(AT_FDCWD, path.c_str(), target.c_str()) || errno != EEXIST) return;
        // Something came to the name meanwhile: judged as below.
    }
    keepAside(path, target, nullptr);
}

} // namespace

bool holdsBytes(const std::string& osPath, const void* data, size_t size) {
    struct stat st;
    if (::lstat(osPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) != size) return false;
    const int fd = ::open(osPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat opened;
    const bool same = ::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev &&
                      uint64_t(opened.st_size) == size && fdHoldsAt(fd, data, size, 0);
    ::close(fd);
    return same;
}

void removeStaleTemporaries(const std::string& osFolder, const std::vector<std::string>& orphanPrefixes,
                            std::vector<std::string>* folders) {
    DIR* dir = ::opendir(osFolder.empty() ? "." : osFolder.c_str());
    if (!dir) return;
    const std::string folder = osFolder.empty() || osFolder.back() == '/' ? osFolder : osFolder + '/';
    const size_t prefixLength = sizeof kTempPrefix - 1;
    const uint32_t self = currentProcessId();
    // Regular files, and for our own temporaries also symbolic links (the aside of a
    // link): unlinkat removes a link itself, never what it points to.
    auto remove = [&](const std::string& name, bool links) {
        struct stat st;
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(st.st_mode) || (links && S_ISLNK(st.st_mode))))
            ::unlinkat(::dirfd(dir), name.c_str(), 0);
    };
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (folders && (e->d_type == DT_DIR || e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) && name != "." &&
            name != "..")
            folders->push_back(name);
        bool orphan = false;
        for (const std::string& prefix : orphanPrefixes)
            if (!prefix.empty() && name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
                orphan = true;
        if (orphan) {
            remove(name, false);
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
        // An aside of a commit that did not end, its name naming its target: never
        // removed unless its file is at that name.
        const std::string target = asideTarget(name, dot);
        if (!target.empty()) settleAside(folder + name, folder + target);
        else remove(name, true);
    }
    ::closedir(dir);
}

void removeStaleTemporariesOnce(const std::string& osFolder) { cleanOnce(osFolder); }

void removeStaleTemporariesIn(const std::string& folder, const std::vector<std::string>& orphanPrefixes,
                              std::vector<std::string>* folders) {
    const std::string os = toOsPath(folder);
    if (os.empty()) return;
    std::vector<std::string> osNames;
    removeStaleTemporaries(os, orphanPrefixes, folders ? &osNames : nullptr);
    if (!folders) return;
    for (const std::string& name : osNames) {
        bool lossy = false;
        const std::string program = fromOsPath(name, &lossy);
        if (!lossy && !program.empty()) folders->push_back(program);
    }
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
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        forgetTemporary(temp);
        errno = error;  // the write's reason (a full disk ...)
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

// A new name beside the file at osPath for its aside link or copy: a temporary of this
// process that names the file (".qoz-new.<pid>.old<n>.<its name>"), so that a later sweep
// knows where it belongs; ".qoz-new.<pid>.old<n>" where that would be too long.
std::string asideName(const std::string& osPath) {
    static std::atomic<uint32_t> counter{0};
    const size_t slash = osPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : osPath.substr(0, slash + 1);
    const std::string name = kTempPrefix + std::to_string(currentProcessId()) + ".old" + std::to_string(++counter);
    const std::string base = osPath.substr(folder.size());
    if (name.size() + 1 + base.size() > NAME_MAX) return folder + name;
    return folder + name + "." + base;
}

// A copy of the file at osPath (st: its lstat) under the new name: a regular file's bytes
// written whole and closed, with its permission bits; a symbolic link as a link to the
// same place (never followed). False, with nothing left behind, when it cannot be made.
bool copyAside(const std::string& osPath, const struct stat& st, const std::string& name) {
    if (S_ISLNK(st.st_mode)) {
        std::string to(size_t(st.st_size) + 1, '\0');
        const ssize_t n = ::readlink(osPath.c_str(), to.data(), to.size());
        if (n < 0 || size_t(n) >= to.size()) return false;
        to.resize(size_t(n));
        return ::symlink(to.c_str(), name.c_str()) == 0;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EPERM;
        return false;
    }
    const int in = ::open(osPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    struct stat opened;
    if (::fstat(in, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
        ::close(in);
        errno = EAGAIN;
        return false;
    }
    const int out = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        errno = error;
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!writeAll(out, buffer, size_t(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // The copy is what the old file was: its owner and group where this process may
    // give them (the mode after, since a change of owner clears set-id bits), its
    // access and modification times.
    if (ok && ::fchown(out, st.st_uid, st.st_gid) != 0) {
        // Not allowed to give the file away: the group alone, where it is one of ours.
        if (errno != EPERM || (::fchown(out, uid_t(-1), st.st_gid) != 0 && errno != EPERM)) ok = false;
    }
    ok = ok && ::fchmod(out, st.st_mode & 07777) == 0;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ok && ::futimens(out, times) == 0;
    const int error = errno;
    ok = ::close(out) == 0 && ok;
    if (!ok) {
        ::unlink(name.c_str());
        errno = error;
    }
    return ok;
}

// Moves the file at osPath aside to ".qoz-new.<pid>.was.<its name>", a name that tells
// a later sweep where it belongs. False (nothing moved) when that name would be too long
// or the rename fails.
bool moveAside(const std::string& osPath, std::string& aside) {
    const size_t slash = osPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : osPath.substr(0, slash + 1);
    const std::string base = osPath.substr(folder.size());
    const std::string name = kTempPrefix + std::to_string(currentProcessId()) + kMovedTag + base;
    if (name.size() > NAME_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    // A name of this process's: no other writes it; one left by an earlier commit (kept
    // there when it could not be renamed) is never replaced.
    if (!renameNoReplace(AT_FDCWD, osPath.c_str(), (folder + name).c_str())) return false;
    aside = folder + name;
    return true;
}

// Keeps the file at osPath aside under a new name, a hard link where one can be made,
// else a copy, else (the file cannot be read, no room for the copy) the file itself
// moved aside: then moved is set, and the target holds no file until the new one is
// renamed there. aside stays empty when there is no file. False when it cannot be kept
// (nothing changed then).
bool putAside(const std::string& osPath, std::string& aside, bool& moved) {
    aside.clear();
    moved = false;
    struct stat st;
    if (::lstat(osPath.c_str(), &st) != 0) return errno == ENOENT;
    // A folder is never moved: the rename over it fails, and with it the commit.
    if (S_ISDIR(st.st_mode)) return true;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = asideName(osPath);
        if (linkCall(osPath.c_str(), name.c_str()) == 0) {
            aside = name;
            return true;
        }
        if (errno == EEXIST) continue;
        // No hard link here (a file system without them, a link refused, the link count
        // at its limit): a copy. The old file stays at its target until the new one
        // replaces it.
        if (copyAside(osPath, st, name)) {
            aside = name;
            return true;
        }
        if (errno != EEXIST) break;
    }
    moved = moveAside(osPath, aside);
    return moved;
}

} // namespace

void setCommitSeams(const CommitSeams& value) { seams = value; }

size_t commitAllPending(const std::vector<PendingFile>& files, std::vector<std::string>* kept, int* error) {
    std::vector<std::string> asides;  // per placed file; empty where there was no file
    asides.reserve(files.size());
    size_t failed = files.size();
    int why = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const PendingFile& file = files[i];
        // The last file needs no aside: after its rename nothing can fail, and a failed
        // rename leaves its old file in place.
        const bool last = i + 1 == files.size();
        std::string aside;
        bool moved = false;
        if (file.temp.empty() || (!last && !putAside(file.target, aside, moved))) {
            why = file.temp.empty() ? ENOENT : errno;
            failed = i;
            break;
        }
        if (seams.beforeRename) seams.beforeRename(file.target);
        if (renameCall(file.temp.c_str(), file.target.c_str()) != 0) {
            why = errno;
            // The old file is still in place, its aside a second copy; or it was moved
            // aside, and goes back.
            if (moved && renameCall(aside.c_str(), file.target.c_str()) != 0)
                keepAside(aside, file.target, kept);
            else if (!moved && !aside.empty())
                ::unlink(aside.c_str());
            failed = i;
            break;
        }
        asides.push_back(aside);
    }
    if (error) *error = why;
    if (failed < files.size()) {
        for (size_t i = failed; i < files.size(); ++i) discardPending(files[i]);
        // Back as it was, the last placed first.
        for (size_t i = asides.size(); i-- > 0;) {
            const std::string& target = files[i].target;
            if (asides[i].empty()) ::unlink(target.c_str());
            else if (renameCall(asides[i].c_str(), target.c_str()) != 0) keepAside(asides[i], target, kept);
        }
        return failed;
    }
    for (const std::string& aside : asides)
        if (!aside.empty()) ::unlink(aside.c_str());
    return failed;
}

bool commitWouldCopy(const std::vector<PendingFile>& files, uint64_t copyLimit) {
    if (files.size() < 2) return false;
    // The old files that would be kept aside (the last target needs none).
    std::vector<std::pair<const std::string*, uint64_t>> old;
    uint64_t total = 0;
    for (size_t i = 0; i + 1 < files.size(); ++i) {
        struct stat st;
        if (::lstat(files[i].target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
        old.emplace_back(&files[i].target, uint64_t(st.st_size));
        total += uint64_t(st.st_size);
    }
    if (total <= copyLimit) return false;
    // More than the limit: what cannot be linked aside would be copied.
    uint64_t copied = 0;
    for (const auto& [target, size] : old) {
        const std::string name = asideName(*target);
        if (linkCall(target->c_str(), name.c_str()) == 0) {
            ::unlink(name.c_str());
            continue;
        }
        copied += size;
        if (copied > copyLimit) return true;
    }
    return false;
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
