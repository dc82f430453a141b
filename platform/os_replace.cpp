#include "platform/os_replace.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os.h"
#include "platform/os_fd.h"

namespace plat {

ReplaceResult replaceFile(const std::string& path, const void* data, size_t size) {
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

    std::string temp = folder + (folder.back() == '/' ? "" : "/") + ".qoz-new.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return ReplaceResult::cannotOpen;
    bool ok = (size == 0 || writeAll(fd, data, size)) && ::fchmod(fd, mode) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        return ReplaceResult::shortWrite;
    }
    if (::rename(temp.c_str(), os.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return error == EISDIR ? ReplaceResult::cannotOpen : ReplaceResult::shortWrite;
    }
    return ReplaceResult::ok;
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
