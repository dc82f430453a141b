#include "dovo/xLogger.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "dovo/xPipe.h"
#include "platform/os.h"

namespace {

xLogger* theLogger = nullptr;
std::mutex theLoggerGuard;

// "%s LOG:" with asctime's text of the local time (which ends with a line end).
std::string stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = "";
    if (!localtime_r(&now, &local) || !asctime_r(&local, text)) std::strcpy(text, "\n");
    return std::string(text) + " LOG:";
}

// Length of text cut to at most limit bytes without splitting a double-byte character
// of code page 936 (a lead byte 0x81..0xFE is followed by its trail byte).
size_t cutLength(const char* text, size_t length, size_t limit) {
    if (length <= limit) return length;
    size_t i = 0;
    while (i < limit) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t width = (c >= 0x81 && c <= 0xFE) ? 2 : 1;
        if (i + width > limit) break;
        i += width;
    }
    return i;
}

} // namespace

xLogger* xLogger::instance() {
    std::lock_guard<std::mutex> guard(theLoggerGuard);
    if (!theLogger) theLogger = new xLogger;
    return theLogger;
}

void xLogger::destroy() {
    std::lock_guard<std::mutex> guard(theLoggerGuard);
    delete theLogger;
    theLogger = nullptr;
}

bool xLogger::open(const char* path) {
    if (!path) return false;
    xScopedLock hold(lock_);
    file_.reset();
    // A plain binary stream: the text is written as the program holds it (code page 936).
    file_.reset(plat::openOutputFileStream(path));
    return file_ != nullptr;
}

std::string xLogger::makeEntry(size_t limit, const char* message) {
    std::string entry = stamp();
    entry += message ? message : "";
    entry.resize(cutLength(entry.data(), entry.size(), limit ? limit - 1 : 0));
    return entry;
}

void xLogger::entryText(size_t limit, const char* message) {
    write(makeEntry(limit, message).c_str());
}

void xLogger::entryV(size_t limit, const char* format, va_list args) {
    if (!format) return;
    // Formatted whole first, then cut, so the cut can respect double-byte characters.
    char small[kEntryLimit];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    if (n >= 0 && size_t(n) < sizeof small) {
        entryText(limit, small);
    } else if (n >= 0) {
        std::string big(size_t(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, again);
        entryText(limit, big.c_str());
    }
    va_end(again);
}

void xLogger::log(const char* text) { entryText(kEntryLimit, text); }

void xLogger::logV(const std::string& text) { entryText(kShortEntryLimit, text.c_str()); }

void xLogger::logV(const char* text) { entryText(kShortEntryLimit, text); }

void xLogger::write(const char* line) {
    if (!line) return;
    xScopedLock hold(lock_);
    std::ostream& pipe = getLogPipeStream();
    pipe << line << std::endl;
    pipe.clear();  // a log that nobody reads must not stop the next entry
    if (file_) {
        *file_ << line << std::endl;
        file_->clear();
    }
}
