// Descriptor-level helpers shared by the sources of platform/ (nothing above platform/
// sees a descriptor).
#pragma once
#include <cstddef>
#include <iosfwd>

namespace plat {

// Writes all of data, carrying on after short writes and interrupted calls; false on
// any other failure.
bool writeAll(int fd, const void* data, size_t size);

// A standard output stream owning the descriptor (closed with the stream); its rdbuf()
// is a std::filebuf.
std::ostream* openOutputStreamOver(int fd);

} // namespace plat
