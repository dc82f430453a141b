// Checks on names that come from outside (package entries, version lists) before
// they become parts of paths on disk.
#pragma once
#include <cstddef>
#include <string>

// A relative path that stays below the folder it is joined to: not empty, no leading
// separator, no ':' (so no drive letter), no ".." part, no NUL. Both '\' and '/'
// separate parts; the trail byte of a GBK double-byte character is never taken for
// a separator.
bool isSafeRelativeName(const char* name, size_t length);
inline bool isSafeRelativeName(const std::string& name) {
    return isSafeRelativeName(name.data(), name.size());
}

// A single file name: a safe relative name without any separator, and not ".".
bool isSafeFileName(const char* name, size_t length);
inline bool isSafeFileName(const std::string& name) {
    return isSafeFileName(name.data(), name.size());
}
