// A global operator new that throws once on request, for code that must not leak when
// an allocation fails. The sanitizer build keeps its own allocator: there the request
// is refused (failNextNew returns false) and such tests skip.
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
bool failNextNew(bool) { return false; }
#else
namespace {
thread_local bool failNext = false;
}  // namespace

bool failNextNew(bool on) {
    failNext = on;
    return true;
}

void* operator new(std::size_t n) {
    if (failNext) {
        failNext = false;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif
