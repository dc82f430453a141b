// Files that hold secrets (a login token): created readable and writable by the owner
// only.
#pragma once
#include <cstdio>
#include <string>

namespace plat {

// Opens the file (a program path: code page 936, backslashes) for binary writing,
// emptied; a new file is created with mode 0600 and an existing one is set to 0600.
// A symbolic link, a folder or any other non-regular file is refused. The descriptor
// is close-on-exec. Null on failure.
FILE* openPrivateFile(const std::string& path);

}  // namespace plat
