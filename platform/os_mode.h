// File permission bits a program needs beyond what a plain write gives it.
#pragma once
#include <string>

namespace plat {

// Adds the execute bits to a regular file wherever it has the read bits (a program the
// launcher writes and then starts). False when the path is no regular file or the bits
// cannot be changed. Paths are program paths (code page 936, backslashes).
bool makeExecutable(const std::string& path);

} // namespace plat
