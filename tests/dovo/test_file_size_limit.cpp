// The tools that write files under a file-size limit (RLIMIT_FSIZE): the write past
// the limit fails and the tool says so and exits with its failure code, where the
// limit's signal (SIGXFSZ, default action: end the process) would kill it mid-write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/pattern.h"
#include "support/temp_folder.h"

namespace {

struct Outcome {
    int status = -1;     // as waitpid gives it
    std::string stderrText;
};

// Runs tools/<tool> with the arguments in a child whose file-size limit is `limit`
// bytes and whose SIGXFSZ disposition is the default, as a shell's `ulimit -f` leaves it.
Outcome runLimited(const std::string& tool, const std::vector<std::string>& args, rlim_t limit,
                   const TempFolder& t) {
    const std::string exe = std::string(QOZ_TOOLS_DIR) + "/" + tool;
    const std::string errPath = t.os("stderr.txt");
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Outcome o;
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(err, 2) < 0) _exit(120);
        signal(SIGXFSZ, SIG_DFL);
        const struct rlimit r = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(121);
        execv(exe.c_str(), argv.data());
        _exit(122);
    }
    if (pid < 0 || waitpid(pid, &o.status, 0) != pid) return o;
    o.stderrText = readOsFile(errPath);
    return o;
}

std::string describe(int status) {
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

} // namespace

TEST(FileSizeLimit, ToolsReportAFailedWriteInsteadOfDying) {
    TempFolder t;
    // 200 KiB that do not compress, so the package is larger than the 64 KiB limit.
    const std::string noise = testsupport::noiseBytes(200 * 1024);
    writeOsFile(t.os("noise.bin"), noise);
    const struct Case {
        const char* tool;
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } cases[] = {
        {"spkbuild", {"pack", t.os("out.spk"), t.os("noise.bin")}, 1, "cannot write"},
        // The game shell's package is larger than the limit.
        {"demo_tree", {t.os("site"), t.os("game"), "8080", "--shell", t.os("noise.bin")}, 1, "cannot write"},
    };
    for (const Case& c : cases) {
        const Outcome o = runLimited(c.tool, c.args, 64 * 1024, t);
        EXPECT_TRUE(WIFEXITED(o.status)) << c.tool << ": " << describe(o.status);
        if (!WIFEXITED(o.status)) continue;
        EXPECT_EQ(WEXITSTATUS(o.status), c.exitCode) << c.tool << ": " << o.stderrText;
        EXPECT_NE(o.stderrText.find(c.says), std::string::npos) << c.tool << ": " << o.stderrText;
    }
}
