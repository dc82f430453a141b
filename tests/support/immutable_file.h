// Makes an existing file immutable for the life of the object (a rename over it or a
// removal fails, even for root), and mutable again afterwards. Not every file system
// has the flag: ok() says whether it took.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace qoztest {

class ImmutableFile {
public:
    explicit ImmutableFile(const std::string& osPath) : fd_(open(osPath.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0) return;
        int on = flags_ | FS_IMMUTABLE_FL;
        ok_ = ioctl(fd_, FS_IOC_SETFLAGS, &on) == 0;
    }
    ~ImmutableFile() {
        if (fd_ < 0) return;
        if (ok_) ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
        close(fd_);
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;

    bool ok() const { return ok_; }

private:
    int fd_;
    int flags_ = 0;
    bool ok_ = false;
};

}  // namespace qoztest
