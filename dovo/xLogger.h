// The process-wide log. Every entry is stamped with the local time ("%s LOG:" filled
// with asctime's text, so the date stands on its own line), sent to the log pipe's
// stream and, once a file is open, written to the log file.
//
// Outside text is never used as a format: the one-argument forms write their text as
// it is, and the formatting forms need at least one argument (so a file name holding
// '%' cannot be misread). Pass outside text as an argument of "%s".
#pragma once
#include <cstdarg>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

#include "dovo/xCore.h"

class xLogger {
public:
    static constexpr size_t kEntryLimit = 512;        // log: entry incl. its NUL
    static constexpr size_t kShortEntryLimit = 256;   // logV: entry incl. its NUL

    // The writer, made on first use (file closed: entries reach only the log pipe).
    static xLogger* instance();
    // Deletes the writer (closing its file); the next instance() makes a fresh one.
    static void destroy();

    // Opens path (a program path) for writing, truncating it; an open file is closed
    // first. False (and only the log pipe is written) when it cannot be opened.
    bool open(const char* path);
    bool isOpen() const { return file_ != nullptr; }

    // One entry of at most 511 bytes.
    void log(const char* text);
    // The formatting forms are printf-attributed, so the compiler checks every call's
    // arguments against its format. They are templates only so that a call without
    // arguments picks the plain-text form above (a non-template wins a tie).
    template <class = void>
    __attribute__((format(printf, 2, 3))) void log(const char* format, ...) {
        va_list args;
        va_start(args, format);
        entryV(kEntryLimit, format, args);
        va_end(args);
    }
    // One entry of at most 255 bytes.
    void logV(const std::string& text);
    void logV(const char* text);
    template <class = void>
    __attribute__((format(printf, 2, 3))) void logV(const char* format, ...) {
        va_list args;
        va_start(args, format);
        entryV(kShortEntryLimit, format, args);
        va_end(args);
    }

    // Writes a finished line (and a line end) to the log pipe and the file.
    void write(const char* line);

    // The entry text log() makes of a message, for the given limit (exposed for tests).
    static std::string makeEntry(size_t limit, const char* message);

private:
    xLogger() = default;
    ~xLogger() = default;
    xLogger(const xLogger&) = delete;
    xLogger& operator=(const xLogger&) = delete;
    void entryV(size_t limit, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
    void entryText(size_t limit, const char* message);

    std::unique_ptr<std::ostream> file_;
    xLock lock_;
};
