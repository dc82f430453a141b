#include <cstdlib>

#include "dovo/xCore.h"

// Allocation entry points of the library, over the system heap.
void* xMalloc(size_t n) { return std::malloc(n ? n : 1); }
void* xRealloc(void* p, size_t n) { return std::realloc(p, n ? n : 1); }
void xFree(void* p) { std::free(p); }
