/*
 * Grants execute to each class (owner, group, others) that can already read a regular file; for
 * example, 0640 becomes 0750.
 */
#include "platform/os_mode.h"

#include <sys/stat.h>

#include "platform/os.h"

namespace plat {

bool makeExecutable(const std::string& path) {
    const std::string os = toOsPath(path);
    if (os.empty()) return false;
    struct stat st;
    if (::stat(os.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    mode_t mode = st.st_mode & 07777;
    if (mode & S_IRUSR) mode |= S_IXUSR;
    if (mode & S_IRGRP) mode |= S_IXGRP;
    if (mode & S_IROTH) mode |= S_IXOTH;
    // When no bit changes, chmod is skipped, so a file that is already executable succeeds even
    // without ownership.
    return (mode == (st.st_mode & 07777)) || ::chmod(os.c_str(), mode) == 0;
}

} // namespace plat
