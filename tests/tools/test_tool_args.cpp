// The tools given wrong arguments, as a new user would: each refuses with a message
// that says why and a non-zero status, never aborts, never cuts a number down, and
// never reports a port it does not listen on. Asked for --help, each prints its usage
// and writes nothing. On a full or read-only disk a tool fails without destroying
// what it wrote before.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <map>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <httplib.h>

#include "platform/os.h"
#include "support/child.h"
#include "support/peer.h"
#include "support/shm_check.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

extern char** environ;

namespace {

using testsupport::contents;
using testsupport::fillDisk;
using testsupport::mountPrivateDisk;
using testsupport::runTool;
using testsupport::ToolRun;

// True when something accepts a TCP connection at 127.0.0.1:port.
bool listening(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The command lines (blanks for NULs) of the processes whose command line holds text
// (one that ends while it is looked at reads as empty).
std::vector<std::string> processesWith(const std::string& text) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        std::string line = testsupport::readProcFile(e.path() / "cmdline");
        for (char& c : line)
            if (c == '\0') c = ' ';
        if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
}

// A tool that wrongly went ahead may leave shared objects behind: the fixture reports them.
class ToolArguments : public testsupport::NoLeftoverShm {};

} // namespace

TEST_F(ToolArguments, WrongArgumentsAreRefusedWithAReason) {
    TempFolder t;
    const std::string file = t.os("f.txt"), out = t.os("o.spk");
    { std::ofstream(file) << "text"; }
    const std::string site = t.os("site"), game = t.os("game");
    const std::string list = t.os("l.v"), missing = t.os("missing");  // missing: a folder that is not there
    // Each call runs in an empty folder of its own, which stays empty: a tool that takes
    // an option for a file name writes it there.
    const std::string cwd = t.os("cwd");
    std::filesystem::create_directories(cwd);
    // The scripts: demo_report.sh from the sources; run.sh from a checkout of its own
    // (whatever it wrote would land there, not in the source tree).
    const std::string demoReport = std::string(QOZ_SOURCE_DIR) + "/tools/demo_report.sh";
    const std::string checkout = t.os("checkout"), runSh = checkout + "/run.sh";
    std::filesystem::create_directories(checkout);
    std::filesystem::copy_file(std::string(QOZ_SOURCE_DIR) + "/run.sh", runSh);
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        int status;        // the exit status wanted
        std::string says;  // a piece of the message
        std::vector<std::string> env = {};
    } cases[] = {
        {"spkbuild", {"pack", out, "-r", "abc", file}, 2, "-r wants a whole number, not \"abc\""},
        {"spkbuild", {"pack", out, "-r", "70000", file}, 2, "-r must be from 0 to 65535, not 70000"},
        {"spkbuild", {"old", out, "-u", "-1", file}, 2, "-u wants a whole number"},
        {"spkbuild", {"pack", out, "-u", "1x", file}, 2, "-u wants a whole number, not \"1x\""},
        {"spkbuild", {"pack", out, file, "-r"}, 2, "missing value after -r"},
        {"spkbuild", {"pack", out, t.os("missing.txt")}, 1, "cannot read " + t.os("missing.txt") + ": No such file"},
        {"spkbuild", {"md5", "/nonexistent.spk"}, 1, "cannot read /nonexistent.spk: No such file"},
        {"spkbuild", {"md5", file}, 1, "not a package"},
        {"spkbuild", {"md5"}, 2, "md5 wants at least one package"},
        {"spkbuild", {"vlist", t.os("v"), "noequals"}, 2, "NAME=PACKAGE"},
        {"spkbuild", {"pack"}, 2, "pack wants the package file"},
        // A package of no file would never count as brought in by the updater.
        {"spkbuild", {"pack", out}, 2, "pack wants at least one FILE"},
        {"spkbuild", {"old", out, "-u", "0"}, 2, "old wants at least one FILE"},
        {"spkbuild", {"--help"}, 0, "usage: spkbuild pack|old OUT.spk"},
        {"spkbuild", {"frob"}, 2, "unknown command \"frob\""},
        {"spkbuild", {}, 2, "no command given"},
        // Input files that are folders or no package.
        {"spkbuild", {"md5", t.os()}, 1, "cannot read " + t.os() + ": Is a directory"},
        {"spkbuild", {"pack", out, t.os()}, 1, "cannot read " + t.os() + ": Is a directory"},
        {"spkbuild", {"vlist", list, "a.spk=" + file}, 1, "not a package (shorter than its header): " + file},
        {"spkbuild", {"vlist", list, "a.spk=" + t.os()}, 1, "Is a directory"},
        {"spkbuild", {"vlist", list, "a=zz"}, 1, "cannot read zz: No such file"},
        {"spkbuild", {"vlist", list, "a=zz"}, 1, "a=zz wants a package or a 32-digit hex digest"},
        {"spkbuild", {"vlist", list, "a=0x112233445566778899aabbccddeeff"}, 1, "wants a package or a 32-digit hex"},
        {"spkbuild", {"pack", missing + "/o.spk", file}, 1, "cannot write " + missing + "/o.spk: No such file"},
        {"update_server", {"--root", t.os(), "--port", "99999"}, 2, "--port must be from 0 to 65535, not 99999"},
        {"update_server", {"--root", t.os(), "--port", "abc"}, 2, "--port wants a whole number, not \"abc\""},
        {"update_server", {"--root", t.os(), "--port", "-1"}, 2, "--port wants a whole number"},
        {"update_server", {"--root", t.os(), "--port"}, 2, "missing value after --port"},
        {"update_server", {"--root", t.os(), "--refuse-login", "two"}, 2, "--refuse-login wants a whole number"},
        {"update_server", {"--root", t.os(), "--fault", "a.spk=gentle"}, 2, "unknown kind \"gentle\""},
        {"update_server", {"--root", t.os(), "--speed", "1"}, 2, "unknown option --speed"},
        {"update_server", {"--port", "0"}, 2, "--root is required"},
        {"update_server", {"--root", missing}, 1, "cannot serve --root " + missing + ": No such file"},
        {"update_server", {"--root", file}, 1, "cannot serve --root " + file + ": Not a directory"},
        {"report_server", {"notaport"}, 2, "PORT wants a whole number, not \"notaport\""},
        {"report_server", {"65536"}, 2, "PORT must be from 0 to 65535"},
        {"report_server", {"0", t.os("r.json"), "extra"}, 2, "too many arguments"},
        {"report_server", {"0", missing + "/r.json"}, 1, "cannot write " + missing + "/r.json: No such file"},
        {"report_server", {"0", t.os()}, 1, "cannot write " + t.os() + ": Is a directory"},
        {"demo_tree", {site, game, "notaport"}, 2, "PORT wants a whole number, not \"notaport\""},
        {"demo_tree", {site, game, "0"}, 2, "PORT must be from 1 to 65535"},
        {"demo_tree", {site, game, "8080", "--packages", "six"}, 2, "--packages wants a whole number"},
        {"demo_tree", {site, game, "8080", "--size", "99999999999"}, 2, "--size must be from 0 to"},
        {"demo_tree", {site, game, "8080", "--size"}, 2, "missing value after --size"},
        {"demo_tree", {site, game}, 2, "missing arguments"},
        {"demo_tree", {site, file, "8080"}, 1, "cannot use as a folder " + file + ": Not a directory"},
        {"demo_tree", {file, game, "8080"}, 1, "cannot use as a folder " + file + ": Not a directory"},
        {"demo_tree", {"/proc/qoz-demo/site", game, "8080"}, 1, "cannot make the folder /proc/qoz-demo/site"},
        {"demo_tree", {site, game, "8080", "--shell", t.os()}, 1, "cannot read " + t.os() + ": Is a directory"},
        {"demo_tree", {site, game, "8080", "--daemon", missing}, 1, "cannot read " + missing + ": No such file"},
        {"demo_tree", {"--help"}, 0, "usage: demo_tree SITE GAME PORT"},
        {"update_server", {"--help"}, 0, "usage: update_server --root DIR"},
        {"report_server", {"-h"}, 0, "usage: report_server [PORT [OUTFILE]]"},
        // The benchmarks (where they are built) and the demo's scripts.
        {"../bench/bench_md5", {"--help"}, 0, "usage: bench_md5 [MiB]"},
        {"../bench/bench_pack", {"--help"}, 0, "usage: bench_pack [MiB]"},
        {"../bench/bench_rich", {"--help"}, 0, "usage: bench_rich [largest run [runs]]"},
        {"../bench/bench_markup", {"-h"}, 0, "usage: bench_markup [MiB"},
        {"../bench/bench_download", {"--help"}, 0, "usage: bench_download [--quick"},
        {"../bench/bench_resupd", {"--help"}, 0, "usage: bench_resupd [--quick | --links]"},
        {"../bench/bench_alloc", {"--help"}, 0, "--benchmark_filter"},
        {"../bench/bench_pipe_stream", {"--help"}, 0, "--benchmark_filter"},
        {demoReport.c_str(), {"--help"}, 0, "usage: demo_report.sh GAME [LAUNCHER_OUT]"},
        {demoReport.c_str(), {"-h"}, 0, "demo_report.sh --log GAME"},
        // An option it does not know is not handed on to grep or tail as a path.
        {demoReport.c_str(), {"--bogus-option"}, 2, "demo_report.sh: unknown option --bogus-option\nusage: demo_report.sh"},
        {demoReport.c_str(), {"--log", "-n"}, 2, "demo_report.sh: unknown option -n\nusage: demo_report.sh"},
        {demoReport.c_str(), {game, "--bogus-option"}, 2, "demo_report.sh: unknown option --bogus-option"},
        {runSh.c_str(), {"--help"}, 0, "usage: ./run.sh "},
        {runSh.c_str(), {"-h"}, 0, "./run.sh popup [ADDRESS]"},
        {runSh.c_str(), {"--frob"}, 2, "run.sh: unknown argument --frob\nusage: ./run.sh"},
        {runSh.c_str(), {"popup", "http://127.0.0.1:1/", "x"}, 2, "run.sh: too many arguments"},
        {"daemon_standin", {"--help"}, 0, "usage: daemon_standin [--name NAME]"},
        {"pipe_peer", {"--help"}, 0, "usage: pipe_peer server NAME"},
        {"demo_skin", {"--help"}, 0, "usage: demo_skin FOLDER"},
        {"demo_skin", {"-h"}, 0, "usage: demo_skin FOLDER"},
        {"demo_skin", {"--frob"}, 2, "unknown option --frob"},
        {"demo_skin", {}, 2, "usage: demo_skin FOLDER"},
        {"cmdline_echo", {"--help"}, 0, "usage: cmdline_echo OUTFILE"},
        {"cmdline_echo", {"--frob"}, 2, "unknown option --frob"},
        {"brennic_shell", {"--help"}, 0, "usage: brennic_shell", {"QOZ_SHELL_RECORD=" + cwd + "/shell_args.txt"}},
        {"cmdline_echo", {}, 2, "no OUTFILE given"},
        {"cmdline_echo", {missing + "/o.txt"}, 3, "cannot write " + missing + "/o.txt: No such file"},
        {"brennic_shell", {}, 1, "cannot write the record " + missing + "/r.txt: No such file",
         {"QOZ_SHELL_RECORD=" + missing + "/r.txt"}},
        {"brennic_shell", {}, 1, "cannot write the record " + t.os() + ": Is a directory",
         {"QOZ_SHELL_RECORD=" + t.os()}},
        {"daemon_standin", {"--name", "x", "--delay", "soon"}, 2, "--delay wants a whole number, not \"soon\""},
        {"daemon_standin", {"--name", "x", "--reply", "maybe"}, 2, "--reply wants a whole number"},
        {"daemon_standin", {"--name", "x", "--count"}, 2, "missing value after --count"},
        {"daemon_standin", {}, 2, "--user-count wants a whole number, not \"many\"",
         {"QOZ_DAEMON_OPTIONS=--name x --user-count many"}},
        {"daemon_standin", {}, 2, "QOZ_DAEMON_OPTIONS: a ' is not closed", {"QOZ_DAEMON_OPTIONS=--name x --out 'a b"}},
        {"daemon_standin", {}, 2, "QOZ_DAEMON_OPTIONS: a \" is not closed", {"QOZ_DAEMON_OPTIONS=--out \"a\\\" b"}},
        {"daemon_standin", {}, 2, "QOZ_DAEMON_OPTIONS: ends with a backslash", {"QOZ_DAEMON_OPTIONS=--name x\\"}},
        {"pipe_peer", {"source", "s", "lots", "10"}, 2, "BYTES wants a whole number, not \"lots\""},
        {"pipe_peer", {"source", "s", "10", "0"}, 2, "PIECE must be from 1 to"},
        {"pipe_peer", {"take", "s", "both"}, 2, "take wants reader or writer"},
        {"pipe_peer", {"server", "s", "--loud"}, 2, "unknown option --loud"},
        {"pipe_peer", {"sink"}, 2, "wrong number of arguments for sink"},
        {"pipe_peer", {"fly"}, 2, "unknown mode \"fly\""},
    };
    for (const Case& c : cases) {
        std::string line = c.tool;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        if (std::string(c.tool).rfind("../bench/", 0) == 0 && !std::filesystem::exists(testsupport::toolPath(c.tool)))
            continue;  // the benchmarks are not built here
        const ToolRun r = runTool(c.tool, c.args, c.env, cwd);
        EXPECT_TRUE(r.exited) << "signal " << r.signal << "; output: " << r.output;
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("READY"), std::string::npos) << r.output;
        for (const auto& e : std::filesystem::directory_iterator(cwd)) {
            ADD_FAILURE() << "wrote " << e.path();
            std::filesystem::remove_all(e.path());
        }
    }
    // Nothing was written by a refused call.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(list));
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(std::filesystem::exists(site));
    EXPECT_FALSE(std::filesystem::exists(game));
    for (const auto& e : std::filesystem::directory_iterator(checkout))
        if (e.path() != runSh) ADD_FAILURE() << "run.sh wrote " << e.path();
}

// A tool that writes a file or a tree again on a full disk fails with the reason and
// leaves what an earlier run wrote as it was: no file cut short, no temporary left.
TEST_F(ToolArguments, FullDiskKeepsWhatWasWrittenBefore) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TempFolder t;
    const std::string disk = t.os("disk"), small = t.os("small.txt"), big = t.os("big.dat");
    std::filesystem::create_directories(disk);
    writeOsFile(small, "small");
    {  // Bytes that deflate cannot shrink: the new package is larger than the earlier one.
        std::string bytes(100000, '\0');
        uint32_t x = 2463534242u;
        for (char& c : bytes) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = char(x);
        }
        writeOsFile(big, bytes);
    }
    struct Case {
        const char* tool;
        std::vector<std::string> before;  // writes the earlier output, with room
        std::vector<std::string> again;   // the same output once more, larger, on the full disk
        std::string says;
    } cases[] = {
        {"spkbuild", {"pack", disk + "/o.spk", small}, {"pack", disk + "/o.spk", big},
         "cannot write " + disk + "/o.spk: No space left on device"},
        {"demo_tree", {disk + "/site", disk + "/game", "8080", "--size", "1000"},
         {disk + "/site", disk + "/game", "8080", "--size", "2000000"}, "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const std::string error = testsupport::runInChild([&]() -> std::string {
            const std::string mounted = mountPrivateDisk(disk, "size=256k");
            if (!mounted.empty()) return mounted;
            const ToolRun first = runTool(c.tool, c.before);
            if (!first.exited || first.status != 0) return "the first run failed: " + first.output;
            const std::map<std::string, std::string> was = contents(disk);
            if (!fillDisk(disk)) return "filler";
            const ToolRun r = runTool(c.tool, c.again);
            std::string report;
            if (!r.exited || r.status != 1) report += "status " + std::to_string(r.status) + "; ";
            if (r.output.find(c.says) == std::string::npos) report += "output: " + r.output + "; ";
            const std::map<std::string, std::string> now = contents(disk);
            for (const auto& [name, bytes] : was) {
                const auto it = now.find(name);
                if (it == now.end()) report += name + " is gone; ";
                else if (it->second != bytes)
                    report += name + " changed (" + std::to_string(bytes.size()) + " bytes, now " +
                              std::to_string(it->second.size()) + "); ";
            }
            for (const auto& [name, bytes] : now)
                if (!was.count(name)) report += "left " + name + "; ";
            return report;
        });
        EXPECT_EQ(error, "");
    }
}

// Outputs are system paths: one whose name the launcher's code page cannot hold (an
// emoji, a Latin-1 letter) is written as any other, through the temporary and the rename.
TEST_F(ToolArguments, OutputsGoToAnySystemPath) {
    TempFolder t;
    const std::string folder = t.os("out \xC3\xB1 \xF0\x9F\x98\x80");
    std::filesystem::create_directories(folder);
    const std::string input = t.os("in.txt");
    writeOsFile(input, "input");
    const ToolRun packed = runTool("spkbuild", {"pack", folder + "/\xF0\x9F\x98\x80.spk", input});
    EXPECT_TRUE(packed.exited && packed.status == 0) << packed.output;
    const ToolRun tree = runTool("demo_tree", {folder + "/site", folder + "/game", "8080"});
    EXPECT_TRUE(tree.exited && tree.status == 0) << tree.output;
    const std::map<std::string, std::string> files = contents(folder);
    EXPECT_TRUE(files.count("\xF0\x9F\x98\x80.spk"));
    EXPECT_TRUE(files.count("game/bin/preUpd.xml"));
    for (const auto& [name, bytes] : files) EXPECT_EQ(name.find(".qoz-new."), std::string::npos) << name;
}

// run.sh's last word on the demo run: the hand-over record, or that the launcher ended
// without one (closed, Escape during an update) with the last lines of its log, in
// UTF-8, and a failing status.
TEST_F(ToolArguments, DemoRunEndsWithTheHandOverOrSaysWhyNot) {
    const std::string script = std::string(QOZ_SOURCE_DIR) + "/tools/demo_report.sh";
    TempFolder t;
    const std::string game = t.os("game"), out = t.os("launcher.out");
    // A log of 40 entries in code page 936, its last one telling how the run ended.
    std::string log;
    for (int i = 1; i <= 40; ++i)
        log += " LOG:" + plat::utf8ToGbk(i == 40 ? "资源更新被取消" : "第" + std::to_string(i) + "条") + "\r\n";
    struct Case {
        const char* what;
        const char* record;  // handover.json (null: none)
        bool withLog;
        int status;
        std::vector<std::string> says, saysNot;
    } cases[] = {
        {"handed over", "{\"count\":1,\"record\":{\"version\":3}}", true, 0,
         {"hand-over record: " + game + "/handover.json", "{\"version\":3}"}, {"without a hand-over", "LOG:"}},
        {"no record file", nullptr, true, 1,
         {"the launcher ended without a hand-over (no " + game + "/handover.json)",
          "last lines of the launcher log " + game + "/QozPatch.log", " LOG:资源更新被取消\n", "第21条",
          "last lines of the launcher's output", "speed line"},
         {"hand-over record:", "第20条", "\r"}},
        {"a record file without a record", "{}", true, 1, {"holds no record", "资源更新被取消"}, {"hand-over record:"}},
        {"no log", nullptr, false, 1, {"without a hand-over", "no launcher log at " + game + "/QozPatch.log"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(game);
        std::filesystem::create_directories(game);
        if (c.record) writeOsFile(game + "/handover.json", c.record);
        if (c.withLog) writeOsFile(game + "/QozPatch.log", log);
        writeOsFile(out, "speed line\n");
        const ToolRun r = runTool(script, {game, out});
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, c.status) << r.output;
        for (const std::string& s : c.says) EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n" << r.output;
        for (const std::string& s : c.saysNot) EXPECT_EQ(r.output.find(s), std::string::npos) << s << "\n" << r.output;
    }
}

// The benchmarks refuse what they cannot run before a run starts, and a run that could
// not do its work does not end with 0.
TEST_F(ToolArguments, BenchmarksRefuseWrongArguments) {
    if (!std::filesystem::exists(testsupport::toolPath("../bench/bench_md5")))
        GTEST_SKIP() << "the benchmarks are not built here";
    TempFolder t;
    std::filesystem::create_directories(t.os("game"));
    struct Case {
        const char* bench;
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {"bench_md5", {"abc"}, 2, "MiB wants a whole number, not \"abc\""},
        {"bench_md5", {"-1"}, 2, "MiB wants a whole number, not \"-1\""},
        {"bench_md5", {"0"}, 2, "MiB must be from 1 to"},
        {"bench_md5", {"1", "2"}, 2, "too many arguments"},
        {"bench_pack", {"-1"}, 2, "MiB wants a whole number, not \"-1\""},
        {"bench_pack", {"1x"}, 2, "MiB wants a whole number"},
        {"bench_markup", {"-1"}, 2, "MiB wants a whole number, not \"-1\""},
        {"bench_markup", {"1", "-1"}, 2, "queries wants a whole number"},
        {"bench_markup", {"1", "5000"}, 2, "queries must be from 0 to 2000"},
        {"bench_rich", {"-1"}, 2, "largest run wants a whole number, not \"-1\""},
        {"bench_rich", {"100"}, 2, "largest run must be from 5000 to"},
        {"bench_rich", {"5000", "0"}, 2, "runs must be from 1 to 100"},
        {"bench_rich", {"5000", "1", "x"}, 2, "too many arguments"},
        {"bench_download", {"--frob"}, 2, "unknown option --frob"},
        {"bench_download", {"--quick", "--frob"}, 2, "too many arguments"},
        {"bench_download", {"--engine", "http://127.0.0.1:1/", "a", "b", "c", "d", "e"}, 2,
         "COUNT wants a whole number, not \"a\""},
        {"bench_download", {"--engine", "http://127.0.0.1:1/", "1", "1024", "99", "50", "1048576"}, 2,
         "CONNECTIONS must be from 1 to 10"},
        {"bench_download", {"--engine", "http://127.0.0.1:1/", "1"}, 2, "--engine wants 6 arguments"},
        {"bench_download", {"--serve", "soon"}, 2, "SECONDS wants a whole number"},
        {"bench_resupd", {"--frob"}, 2, "unknown option --frob"},
        {"bench_resupd", {"--quick", "extra"}, 2, "too many arguments"},
        {"bench_resupd", {"--updater", "http://127.0.0.1:1/res/"}, 2, "--updater wants URL and FOLDER"},
        {"bench_resupd", {"--beside"}, 2, "--beside wants another build's bench_resupd"},
        {"bench_resupd", {"--beside", t.os("no-such-bench")}, 2, "--beside: cannot run"},
        {"bench_resupd", {"--beside", "/bin/true", "--load", "0"}, 2, "--load wants a count of 1 to 256"},
        {"bench_resupd", {"--beside", "/bin/true", "--frob", "8"}, 2, "--beside wants another build's bench_resupd"},
        // Nothing listens on port 1: the update fetched nothing and is no success.
        {"bench_resupd", {"--updater", "http://127.0.0.1:1/res/", t.os("game")}, 1,
         "could not fetch its version list"},
    };
    for (const Case& c : cases) {
        std::string line = c.bench;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        const ToolRun r = runTool(std::string("../bench/") + c.bench, c.args);
        EXPECT_TRUE(r.exited) << "signal " << r.signal << "; output: " << r.output;
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
}

// bench_download sets the engine beside curl writing each body to a file under $TMPDIR.
// Where curl cannot write there (a full or a read-only folder), the figures compare
// nothing: the benchmark says why and fails, leaving nothing there.
TEST_F(ToolArguments, DownloadBenchmarkFailsWhereCurlCannotWrite) {
    if (!std::filesystem::exists(testsupport::toolPath("../bench/bench_download")))
        GTEST_SKIP() << "the benchmarks are not built here";
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    struct Case {
        const char* disk;
        std::string says;
    } cases[] = {
        {"full", "curl could not write"},
        {"read-only", "Read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disk);
        TempFolder t;
        const std::string tmp = t.os("tmp");
        std::filesystem::create_directories(tmp);
        const std::string error = testsupport::runInChild([&]() -> std::string {
            const std::string mounted = mountPrivateDisk(tmp, "size=256k");
            if (!mounted.empty()) return mounted;
            if (c.disk == std::string("full") ? !fillDisk(tmp)
                                              : mount(nullptr, tmp.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                return "no full or read-only disk";
            // A whole quick run takes about 40 s: a run that goes on is let finish.
            const ToolRun r = runTool("../bench/bench_download", {"--quick"}, {"TMPDIR=" + tmp}, "", 120000);
            std::string report;
            if (!r.exited || r.status != 1) report += "status " + std::to_string(r.status) + "; ";
            if (r.output.find(c.says) == std::string::npos)
                report += "output ending: " + r.output.substr(r.output.size() - std::min<size_t>(r.output.size(), 1500)) + "; ";
            for (const auto& [name, bytes] : contents(tmp)) report += "left " + name + "; ";
            return report;
        });
        EXPECT_EQ(error, "");
    }
}

// A benchmark ended by Ctrl+C or SIGTERM takes its temporary files and the servers it
// started with it, and ends by that signal.
TEST_F(ToolArguments, InterruptedBenchmarkRemovesItsFiles) {
    struct Case {
        const char* bench;
        int sig;
        const char* runs;  // interrupted while a program of this name runs with files under tmp
    } cases[] = {
        // Once its first zone is written and the update server it started serves it.
        {"bench_resupd", SIGINT, "update_server"},
        {"bench_resupd", SIGTERM, "update_server"},
        // While curl writes its copies of the bodies.
        {"bench_download", SIGINT, "curl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bench) + " " + strsignal(c.sig));
        const std::string bench = testsupport::toolPath(std::string("../bench/") + c.bench);
        if (!std::filesystem::exists(bench)) GTEST_SKIP() << "the benchmarks are not built here";
        TempFolder t;
        const std::string tmp = t.os("tmp");
        std::filesystem::create_directories(tmp);
        std::vector<std::string> envText = {"TMPDIR=" + tmp, std::string("QOZ_TOOLS_DIR=") + QOZ_TOOLS_DIR};
        for (char** e = environ; *e; ++e) envText.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(bench.c_str()), const_cast<char*>("--quick"), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // With the signals' default actions, whatever this process inherited (a shell
        // starts background jobs with SIGINT ignored).
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, bench.c_str(), &actions, &attr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        auto running = [&] {
            for (const std::string& p : processesWith(tmp))
                if (p.find(c.runs) != std::string::npos) return true;
            return false;
        };
        const uint32_t end = plat::tickCount() + 60000;
        bool seen = false;  // a short curl run may be over by the time it is looked at again
        while (!(seen = running()) && int(end - plat::tickCount()) > 0) plat::sleepMs(10);
        EXPECT_TRUE(seen);
        EXPECT_FALSE(std::filesystem::is_empty(tmp));
        kill(pid, c.sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "status " << status;
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "left in " << tmp;
        // Nothing it started runs on (the servers, the updater, curl).
        const std::vector<std::string> left = processesWith(tmp);
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// "READY <port>" names the port the server accepts connections on, asked for or free.
TEST_F(ToolArguments, ReadyNamesThePortListenedOn) {
    TempFolder t;
    // A port that is free now: the system's choice for a socket that is then closed.
    int freePort = 0;
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
        freePort = ntohs(a.sin_port);
        close(fd);
    }
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        int port;  // the port wanted in READY; 0: any the system chose
    } cases[] = {
        {"update_server", {"--root", t.os(), "--port", std::to_string(freePort)}, freePort},
        {"update_server", {"--root", t.os()}, 0},
        {"update_server", {"--root", t.os(), "--port", "0"}, 0},
        // Every fault kind the server documents is taken (the demo uses "slow").
        {"update_server",
         {"--root", t.os(), "--fault", "a=404", "--fault", "b=500", "--fault", "c=stall", "--fault", "d=drop",
          "--fault", "e=truncated", "--fault", "f=wrong", "--fault", "g=slow"},
         0},
        {"report_server", {}, 0},
        {"report_server", {"0"}, 0},
    };
    for (const Case& c : cases) {
        std::string line = c.tool;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        testsupport::Peer server;
        std::string ready;
        ASSERT_TRUE(server.start(c.tool, c.args));
        ASSERT_TRUE(server.waitLine("READY ", &ready));
        const int port = std::atoi(ready.c_str() + 6);
        if (c.port) {
            EXPECT_EQ(port, c.port);
        }
        EXPECT_GT(port, 0);
        EXPECT_TRUE(listening(port)) << ready;
        server.stop();
    }
}

// A port another server listens on is refused with the reason and status 1, before
// "READY": the server already there keeps serving every request (two servers on one
// port would split the connections between them).
TEST_F(ToolArguments, UpdateServerRefusesAPortInUse) {
    TempFolder t;
    writeOsFile(t.os("f.txt"), "served");
    testsupport::Peer first, second;
    std::string ready;
    ASSERT_TRUE(first.start("update_server", {"--root", t.os()}));
    ASSERT_TRUE(first.waitLine("READY ", &ready));
    const std::string port = ready.substr(6);
    ASSERT_TRUE(second.start("update_server", {"--root", t.os(), "--port", port}));
    EXPECT_FALSE(second.waitLine("READY", nullptr, 5000));  // its output ends without it
    httplib::Client client("127.0.0.1", std::atoi(port.c_str()));
    client.set_keep_alive(false);  // a connection of its own for each request
    constexpr int kRequests = 40;
    for (int i = 0; i < kRequests; ++i) {
        const httplib::Result res = client.Get("/f.txt");
        ASSERT_TRUE(res) << i;
        EXPECT_EQ(res->body, "served");
    }
    int served = 0;
    while (served < kRequests && first.waitLine("REQ GET /f.txt 200", nullptr, 2000)) ++served;
    EXPECT_EQ(served, kRequests);
    EXPECT_EQ(second.stop(), 1);
    // The reason, on standard error.
    const ToolRun r = runTool("update_server", {"--root", t.os(), "--port", port}, {}, "", 5000);
    EXPECT_TRUE(r.exited && r.status == 1) << r.output;
    EXPECT_NE(r.output.find("update_server: cannot listen on 127.0.0.1:" + port + ": Address already in use"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("READY"), std::string::npos) << r.output;
    EXPECT_TRUE(listening(std::atoi(port.c_str())));
}
