// Running the tools of tools/ as a user would, and the small private disks the tests
// give them.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ToolRun {
    bool exited = false;  // ended by itself with a status (not by a signal, not killed)
    int status = -1;      // exit status when exited
    int signal = 0;       // the signal that ended it
    std::string output;   // stdout and stderr together
};

// Runs a tool (a built tool's name, or a full path) with the arguments and extra
// environment entries ("NAME=value") in the folder cwd (empty: this process's), its
// output gathered, killed after timeoutMs.
ToolRun runTool(const std::string& tool, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}, const std::string& cwd = "",
                int timeoutMs = 10000);

// In a forked child (testsupport::runInChild): a fresh tmpfs with the mount options at
// folder, seen by this process and what it starts only. Empty, or why it failed.
std::string mountPrivateDisk(const std::string& folder, const char* options);

// Fills the file system of folder to its last page (a file "filler" there).
bool fillDisk(const std::string& folder);

// Every file and folder below folder (but "filler"), by relative path: a file's bytes,
// "<folder>" for a folder.
std::map<std::string, std::string> contents(const std::string& folder);

} // namespace testsupport
