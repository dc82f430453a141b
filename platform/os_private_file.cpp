#include "platform/privateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os.h"

namespace plat {

FILE* openPrivateFile(const std::string& path) {
    std::string os = toOsPath(path);
    if (os.empty()) return nullptr;
    // No O_TRUNC yet: the file is emptied only once it is known to be a regular file
    // (a FIFO or device must not be touched); O_NONBLOCK keeps a FIFO from blocking.
    int fd = ::open(os.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0600) != 0 ||
        ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = ::fdopen(fd, "wb");
    if (!f) ::close(fd);
    return f;
}

}  // namespace plat
