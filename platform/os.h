// The one place where the program meets the operating system. Everything above
// platform/ speaks in code-page-936 text with backslash paths; these functions take
// such paths and convert them with toOsPath before any system call.
#pragma once
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

namespace plat {

// ---- time -----------------------------------------------------------------------
uint32_t tickCount();            // CLOCK_MONOTONIC milliseconds, wraps at 2^32
int64_t perfCounter();           // CLOCK_MONOTONIC in perfFrequency() ticks per second
int64_t perfFrequency();
void sleepMs(uint32_t ms);

// ---- memory pages ----------------------------------------------------------------
// Size of a memory page (4096 on the usual systems).
size_t pageSize();
// A fresh private, writable, zero-filled mapping of n bytes (a multiple of pageSize());
// null when the system refuses. Its pages come in on first use.
void* mapPages(size_t n);
// Unmaps [p, p + n) (page-aligned); holes already in the range are fine.
void unmapPages(void* p, size_t n);
// Moves the pages of [from, from + n) to [to, to + n) without copying their bytes:
// whatever was mapped at the destination goes, and the source range is left unmapped.
// Both ranges page-aligned; the source must lie within one mapping. False (nothing
// moved) when the system refuses.
bool movePages(void* from, void* to, size_t n);

// ---- processor affinity (best effort; a failure reads as mask 1) ------------------
uint32_t processAffinityMask();              // first 32 processors
uint32_t setThreadAffinity(uint32_t mask);   // returns the previous mask, 0 on failure

// ---- named system mutex (flock on a lock file in $XDG_RUNTIME_DIR or /tmp) -------
// Released by the kernel when the process dies: a mutex whose owner died is simply
// acquired by the next waiter (the abandoned case counts as acquired). The owner may
// wait again; it then unlocks as many times.
// A handle closed while nobody else holds the lock removes the lock file, so names do
// not pile up. The file is only ever removed under the lock, and a waiter that gets
// the lock on a file no longer in place opens the name afresh and waits again.
class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    bool create(const std::string& name);  // opens/creates the lock file; "" = private
    bool wait(uint32_t ms);                // 0xFFFFFFFF waits for ever
    void unlock();
    void close();
    bool isOpen() const { return fd_ >= 0; }
private:
    bool stillNamed() const;  // the open file is the one the name leads to
    bool reopen();
    int fd_ = -1;
    bool owned_ = false;
    uint32_t depth_ = 0;  // waits by the owner; as many unlocks release it
    std::string path_;    // the lock file; empty for an unnamed mutex
};

// ---- code pages ------------------------------------------------------------------
// Conversions over iconv: "GBK" (code page 936) and "UTF-8" to and from "UTF-16LE".
// iconv stops on input it cannot convert; these functions carry on instead:
// - toUtf16 writes U+FFFD for each byte that starts no valid character and goes on
//   with the next byte;
// - fromUtf16 writes defaultChar (the text "?" when null or empty) for each character
//   the target cannot hold (and for each unpaired surrogate).
// *lossy / *usedDefault (when given) tell whether a replacement was written.
// False only when the converter cannot be set up.
enum class CodePage { Gbk, Utf8 };
bool toUtf16(CodePage from, const char* text, size_t length, std::u16string& out,
             bool* lossy = nullptr);
bool fromUtf16(CodePage to, const char16_t* text, size_t length, std::string& out,
               const char* defaultChar = nullptr, bool* usedDefault = nullptr);
std::string gbkToUtf8(const std::string& gbk, bool* lossy = nullptr);
std::string utf8ToGbk(const std::string& utf8, bool* lossy = nullptr);
// Text for standard output and standard error: converted to the encoding of the user's
// locale (LC_ALL, LC_CTYPE, LANG, looked up at each call), each character it lacks
// written as '?'; UTF-8 when the locale names no encoding of its own (C, POSIX). Files
// keep code page 936.
std::string utf8ToConsole(const std::string& utf8);
std::string gbkToConsole(const std::string& gbk);

// ---- paths ---------------------------------------------------------------------------
// Program path (GBK, backslashes; the drive-like root "Z:\" is the Linux root) to the
// path the system takes (UTF-8, slashes). GBK is converted first and the backslashes
// replaced afterwards, because a GBK trail byte may be 0x5C. Empty when the text is not
// valid GBK (no file can carry such a name) or empty.
std::string toOsPath(const std::string& path);
// The inverse: UTF-8 with slashes to GBK with backslashes, "/" at the start becoming
// "Z:\". A path that GBK cannot hold exactly (a character GBK lacks, bytes that are not
// UTF-8) converts to empty text and sets *lossy: a path with a substitute character in
// it would name another file.
std::string fromOsPath(const std::string& osPath, bool* lossy = nullptr);

// ---- files (all paths are program paths, see toOsPath) ---------------------------------
bool pathExists(const std::string& path);      // anything at the path (links followed)
bool isRegularFile(const std::string& path);   // links followed
bool isFolder(const std::string& path);        // links followed
// Reads the regular file of a system path (UTF-8, slashes: as a library that opens
// files itself is given it; links followed) into `bytes` when it holds at most maxBytes
// bytes. A FIFO is not waited on. Unreadable: no such file, no regular file, or one this
// process may not open or read; TooLarge: nothing is kept of a larger one.
enum class OsFileRead { Read, Unreadable, TooLarge };
OsFileRead readOsFile(const std::string& osPath, size_t maxBytes, std::vector<unsigned char>& bytes);
bool deleteFile(const std::string& path);      // not for folders
// Deletes a folder and everything below it without following symbolic links (a link
// is removed, never what it points to); a file or link at the path is removed too.
// True when nothing is left at the path afterwards.
bool deleteTree(const std::string& path);
int makeFolder(const std::string& path);       // 0, or the errno of mkdir
// Copies a regular file over the destination (replaced when present): the bytes go to
// a temporary file in the destination's folder which is then renamed over it, so the
// destination is never left half written. The permission bits are copied.
bool copyFile(const std::string& source, const std::string& destination);
bool renameFile(const std::string& from, const std::string& to);  // replaces `to`
// fopen with close-on-exec, for regular files only (a folder, FIFO or device is
// refused). Modes "rb", "wb" (created or truncated), "ab", "r+b".
FILE* openFile(const std::string& path, const char* mode);
// Standard-library streams over a regular file opened close-on-exec, in binary mode.
// Output files are created or truncated. Null when the file cannot be opened. The
// stream owns its file; deleting it closes the file. Its rdbuf() is a std::filebuf.
std::istream* openInputFileStream(const std::string& path);
std::ostream* openOutputFileStream(const std::string& path);

struct FolderEntry {
    std::string name;   // GBK
    bool isFolder;      // links followed
    bool isLink;        // the entry itself is a symbolic link
    uint64_t size;      // bytes of a regular file, 0 otherwise
};
// The entries of a folder except "." and "..". Names that GBK cannot hold are left
// out (they could not be opened through a program path). False when the folder cannot
// be read.
bool listFolder(const std::string& path, std::vector<FolderEntry>& out);

// The running executable's full path in program form, e.g. "Z:\opt\game\bin\QozPatch".
bool executablePath(std::string& out);
// The same as the system names it ("/opt/game/bin/QozPatch"), whatever its characters.
bool executableOsPath(std::string& out);

// ---- processes --------------------------------------------------------------------
uint32_t currentProcessId();

// The value of an environment variable, empty when it is not set.
std::string environmentValue(const char* name);

// Splits a Windows-form command line into its arguments by the Windows rules: the
// program part ends at the first blank or tab outside double quotes (quotes toggle and
// are dropped, backslashes are literal); in the other arguments 2n backslashes before
// a double quote give n backslashes and toggle quoting, 2n+1 give n backslashes and a
// literal quote, backslashes before anything else stay, and "" inside quotes gives a
// literal quote.
std::vector<std::string> splitCommandLine(const std::string& commandLine);
// Starts the program of a Windows-form command line (GBK) with posix_spawn, no shell:
// arguments split as above and converted to UTF-8, the program path through toOsPath.
// An unquoted program part holding blanks is found as Windows finds it: the shortest
// blank-separated prefix that names a regular file. A program without a separator is
// looked for in the current folder, then on PATH. Signal dispositions and mask are
// reset to defaults in the child; no descriptor but the standard three is inherited, not
// even one that lacks close-on-exec.
// The new process id, 0 on failure.
//
// Children are reaped lazily, never by ignoring SIGCHLD: every call of the process
// functions below (and reapChildren) collects the children this module started that
// have ended (waitpid on their own pids with WNOHANG; other children of the process
// are left alone). An ended child stays a zombie only until the next such call.
uint32_t startProcess(const std::string& commandLine);
void reapChildren();
// The exit status (as waitpid gives it) of an ended child started by startProcess; false
// when the process is not such a child or has not been reaped yet.
bool childExitStatus(uint32_t pid, int& status);
// The process's own command line in Windows form, rebuilt from /proc/self/cmdline:
// the program path in double quotes, then, when there are more arguments, a blank and
// the remaining arguments joined by blanks inside one pair of double quotes (GBK).
std::string ownCommandLine();
// Alive: the process exists and has not ended (a zombie has ended). Pid 0 and pids
// that do not fit a pid_t are never alive and never touched.
bool isProcessAlive(uint32_t pid);
// Waits until the process has ended, at most ms (0xFFFFFFFF: no limit), with
// pidfd_open + poll. True when it has ended (or never existed), false on time-out.
bool waitProcessEnd(uint32_t pid, uint32_t ms);
// Makes a write past the file-size limit (RLIMIT_FSIZE) fail with EFBIG instead of ending
// the process with SIGXFSZ, so the writer sees the failure, reports it and cleans up.
// Programs that write files call it first thing; children started by startProcess get
// the default disposition back.
void ignoreFileSizeSignal();
// Ends this process by the signal sig with its default action (unblocked first), so
// that its parent sees the signal in the exit status. Async-signal-safe: a signal
// handler's last call.
[[noreturn]] void endBySignal(int sig);

} // namespace plat
