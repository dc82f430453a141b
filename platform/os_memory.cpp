/*
 * Private read-write anonymous page mappings through mmap, mremap and munmap; failures come back
 * as null or false rather than MAP_FAILED.
 */
#include <sys/mman.h>
#include <unistd.h>

#include "platform/os.h"

namespace plat {

size_t pageSize() {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return page;
}

void* mapPages(size_t n) {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void unmapPages(void* p, size_t n) {
    if (p && n) munmap(p, n);
}

bool movePages(void* from, void* to, size_t n) {
    // MREMAP_FIXED puts the n bytes exactly at to, replacing whatever was mapped there.
    return mremap(from, n, n, MREMAP_MAYMOVE | MREMAP_FIXED, to) == to;
}

} // namespace plat
