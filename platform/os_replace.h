// Replacing a file as a whole: the bytes go to a new file in the same folder, which is
// then renamed over the old one, so a failed or interrupted write never destroys the
// file that was there. Paths are program paths (code page 936, backslashes).
//
// Temporaries are named ".qoz-new.<pid>.XXXXXX" after the process writing them. A
// process killed while writing leaves its temporaries behind; the first write of a
// process into a folder removes those whose process is gone (but for a commit's old
// files aside, which are put back or kept: see commitAllPending).
#pragma once
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace plat {

enum class ReplaceResult {
    ok,
    cannotOpen,   // the new file could not be made (missing folder, no rights, a folder in the way)
    shortWrite,   // not every byte was written (full disk ...) or the rename failed
};

// Writes size bytes to path through a temporary file beside it and a rename. A file
// already at path keeps its permission bits; a new one gets 0644. A symbolic link at
// path is replaced, never followed.
ReplaceResult replaceFile(const std::string& path, const void* data, size_t size);
// The same for a system path (the tools' command-line paths); errno tells what failed.
ReplaceResult replaceSystemFile(const std::string& osPath, const void* data, size_t size);

// A file written in full beside its final place, not yet renamed there: several of
// them can be put in place together once all were written (commitPending), or all
// dropped (discardPending).
struct PendingFile {
    std::string temp;    // system paths
    std::string target;
};
// Writes the temporary of path; on failure nothing is left behind and errno tells why.
ReplaceResult writePending(const std::string& path, const void* data, size_t size,
                           PendingFile& out);
ReplaceResult writeSystemPending(const std::string& osPath, const void* data, size_t size,
                                 PendingFile& out);
// Renames the temporary over its target; on failure the temporary is removed.
ReplaceResult commitPending(const PendingFile& file);
void discardPending(const PendingFile& file);

// Puts several written files in place as one. Before a temporary is renamed over its
// target, the file at the target (if any) is kept aside beside it under a hard link, or
// where no link can be made under a copy (written whole and closed, with its permission
// bits, owner and group where this process may set them, and times; a symbolic link is
// copied as a link), so the target holds a whole file at every moment; the aside's name
// names the target (".qoz-new.<pid>.old<n>.<its name>"; a name too long for that gets
// ".qoz-new.<pid>.old<n>", which a sweep removes as any other temporary). Where neither
// can be made (the old file cannot be read, no room for the copy) the old file itself is
// renamed aside to ".qoz-new.<pid>.was.<its name>", and the target holds no file until
// the new one is renamed there. The last file needs nothing aside: once its rename is done nothing is
// left that can fail, and a rename that fails leaves the old file where it was; a commit
// of one file therefore makes no aside. When a rename fails, every file already placed
// is put back as it was (the old file again, or no file where there was none), and the
// temporaries not yet in place are removed. The asides go once the commit ends, except
// one that could not be put back: that is the only copy of its old file, so it stays,
// renamed to the target's name followed by ".qoz-old" (a number after it when that is
// taken), which no sweep removes, or under its aside name when that rename fails too; its
// system path goes to kept. It is kept once: an aside whose bytes are the target's or
// those of a ".qoz-old" copy already there is removed (that copy's path goes to kept).
// Asides left by a process that is gone (killed during its commit, or kept under their
// aside names) are settled by the sweep of temporaries: an aside goes back to its target
// where that is missing, is removed where the target holds the same file, and is kept as
// above where the target holds other bytes. Targets are distinct. Returns the index of
// the file whose commit failed, or files.size() when all are in place; error (when
// given) gets the failure's errno, 0 when all are in place.
size_t commitAllPending(const std::vector<PendingFile>& files, std::vector<std::string>* kept = nullptr,
                        int* error = nullptr);

// True when commitAllPending would copy more than copyLimit bytes of old files aside:
// the old regular files it keeps aside (at every target but the last) together hold
// more, and one of them cannot be hard-linked aside (tried through the commit's link
// call, the link removed at once). Symbolic links and missing targets need no copy.
// Cheap where the old files are few or small: one lstat per target but the last.
bool commitWouldCopy(const std::vector<PendingFile>& files, uint64_t copyLimit);

// True when the file at osPath (a system path, never followed) is a regular file of
// exactly these bytes.
bool holdsBytes(const std::string& osPath, const void* data, size_t size);

// Seams for tests of commitAllPending: its link() and rename() calls, the renames of an
// old file that could not be put back to a kept name (never replacing a file; 0, or -1
// and errno), and a call just before each temporary is renamed over its target (with the
// target's system path). Null members use the system's calls / do nothing. Set only by
// tests, before the commit they look at.
struct CommitSeams {
    int (*link)(const char* from, const char* to) = nullptr;
    int (*rename)(const char* from, const char* to) = nullptr;
    int (*keep)(const char* from, const char* to) = nullptr;
    void (*beforeRename)(const std::string& target) = nullptr;
};
void setCommitSeams(const CommitSeams& seams);

// From this call on, a temporary that this process is writing (not yet renamed into
// place) is removed when SIGINT, SIGTERM or SIGHUP ends the process, which then ends by
// that signal as it would have without the handler. For programs that write files and
// do not handle these signals themselves (the tools); a signal ignored at the call
// stays ignored. Call it once, early, on the thread that writes the files (a signal
// that reaches another thread is passed on to that one).
void removeTemporariesOnSignal();

// Creates a temporary of this process in the folder (a system path, ending in '/'),
// open for writing, close-on-exec; its system path goes to tempPath. -1 on failure.
// The first call for a folder removes the stale temporaries there.
int openTemporary(const std::string& osFolder, std::string& tempPath);

// Removes the temporaries in the folder (a system path) that belong to processes that
// are gone: regular files and symbolic links (never followed); but a commit's aside,
// which may be the only copy of its old file, goes back to its name when nothing is
// there, and is kept as "<name>.qoz-old" when the name holds other bytes (see
// commitAllPending). Done once per folder and process by openTemporary; callable
// directly. Without asides to settle it reads no file, only the folder.
// Regular files whose names start with one of orphanPrefixes are removed too, whoever
// wrote them: for a caller that knows no other writer is at work in the folder. With
// folders, the names of what the same read found that may be a folder (a folder, a
// symbolic link, a name whose type the listing does not tell) go there, so that a
// caller can tell which folders below are there without looking for each.
void removeStaleTemporaries(const std::string& osFolder,
                            const std::vector<std::string>& orphanPrefixes = {},
                            std::vector<std::string>* folders = nullptr);
// removeStaleTemporaries, once per folder (a system path ending in '/') and process, as
// openTemporary does before its first write there: for a writer that may find nothing
// to write.
void removeStaleTemporariesOnce(const std::string& osFolder);
// The same for a program path (the names in folders are program names too); a folder
// that does not exist is left alone.
void removeStaleTemporariesIn(const std::string& folder,
                              const std::vector<std::string>& orphanPrefixes = {},
                              std::vector<std::string>* folders = nullptr);

// A standard output stream over a new temporary beside path (a program path), to be
// written a piece at a time and then renamed over path (renameFile). It is created
// anew (a name already taken, a symbolic link included, is never opened) with the
// permission bits of the regular file at path, else 0644; its program path goes to
// tempPath. Null when path is a folder or the temporary cannot be made. The stream
// owns its file (a std::filebuf); deleting it closes the file.
std::ostream* openPendingOutputStream(const std::string& path, std::string& tempPath);

// True when the system path of file is the system path of folder (a folder path
// ending in a backslash) followed by one plain name: no separator, not "." or "..".
bool isDirectChild(const std::string& folder, const std::string& file);

// True when the system path of path is the system path of folder (a folder path ending
// in a backslash) followed by one or more plain names: no empty part, no "." or "..".
bool isBelow(const std::string& folder, const std::string& path);

} // namespace plat
