/*
 * Lists the entries of /dev/shm whose names begin with this process's shared-object prefix.
 * NoLeftoverShm's TearDown reports each one as a test failure and unlinks it, so a leak fails only
 * the test that caused it.
 */
#include "support/shm_check.h"

#include "platform/shm.h"

#include <dirent.h>
#include <unistd.h>

namespace testsupport {

std::vector<std::string> leftoverSharedObjects() {
    std::vector<std::string> out;
    const std::string prefix = plat::sharedObjectPrefix();
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.compare(0, prefix.size(), prefix) == 0) out.push_back(n);
        }
        closedir(d);
    }
    return out;
}

void NoLeftoverShm::TearDown() {
    const auto left = leftoverSharedObjects();
    for (const auto& n : left) {
        ADD_FAILURE() << "left behind in /dev/shm: " << n;
        unlink(("/dev/shm/" + n).c_str());
    }
}

} // namespace testsupport
