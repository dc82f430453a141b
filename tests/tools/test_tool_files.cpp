// What the tools write and refuse to write: spkbuild takes only what a package can hold
// and only whole packages as packages, every tool's picture or package is whole or not
// there at all on a full disk, and a tool ended by a signal while it writes leaves no
// temporary behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dovo/xPack.h"
#include "dovo/xPackFormat.h"
#include "platform/os.h"
#include "support/child.h"
#include "support/peer.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

using testsupport::contents;
using testsupport::fillDisk;
using testsupport::mountPrivateDisk;
using testsupport::runTool;
using testsupport::ToolRun;

namespace {

// Bytes that deflate cannot shrink.
std::string noise(size_t n) {
    std::string bytes(n, '\0');
    uint32_t x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x);
    }
    return bytes;
}

bool isUtf8(const std::string& text) {
    std::u16string wide;
    bool lossy = false;
    return plat::toUtf16(plat::CodePage::Utf8, text.data(), text.size(), wide, &lossy) && !lossy;
}

// The temporaries (".qoz-new.") anywhere below folder.
std::vector<std::string> temporariesBelow(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        if (e.path().filename().string().find(".qoz-new.") != std::string::npos) found.push_back(e.path().string());
    return found;
}

// A tool stopped right after its first write into a temporary of the replace step
// returned, sent sig there (to its writing thread), and let go.
struct Interrupted {
    int status = -1;        // its wait status
    std::string temp;       // the temporary it was writing (empty: it wrote none)
    long long tempSize = 0;  // the temporary's size when the signal was sent
    std::string error;      // why the run could not be made
};

// Runs the tool traced system call by system call (its output to /dev/null, the
// guarded signals at their defaults) and interrupts it once a write() into a file named
// ".qoz-new.*" has returned: the temporary is then there and has grown.
Interrupted interruptFirstTemporaryWrite(const std::string& tool, const std::vector<std::string>& args, int sig) {
    Interrupted r;
    const std::string exe = testsupport::toolPath(tool);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        r.error = "no fork";
        return r;
    }
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 1);
        ::dup2(null, 2);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) {
        r.error = "the tool did not stop before its start";
        return r;
    }
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    int deliver = 0;
    uint64_t lastCall = ~uint64_t(0), lastFd = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(intptr_t(deliver)));
        deliver = 0;
        if (::waitpid(pid, &st, 0) != pid) {
            r.error = "lost the tool";
            return r;
        }
        if (WIFEXITED(st) || WIFSIGNALED(st)) {
            r.status = st;
            r.error = "the tool ended before it wrote a temporary";
            return r;
        }
        const int stop = WSTOPSIG(st);
        if (stop == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info;
            std::memset(&info, 0, sizeof info);
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) continue;
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                lastCall = info.entry.nr;
                lastFd = info.entry.args[0];
                continue;
            }
            if (info.op != PTRACE_SYSCALL_INFO_EXIT || lastCall != SYS_write || info.exit.is_error ||
                info.exit.rval <= 0)
                continue;
            const std::string fdPath = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(lastFd);
            char target[4096];
            const ssize_t n = ::readlink(fdPath.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            if (std::string(target).find("/.qoz-new.") == std::string::npos) continue;
            struct stat s;
            if (::stat(fdPath.c_str(), &s) == 0) r.tempSize = s.st_size;
            r.temp = target;
            // To the stopped thread itself: a signal sent to the process would go to a
            // thread that is not stopped (libraries start threads), whose handing on to
            // the writing thread the platform tests cover.
            ::syscall(SYS_tgkill, pid, pid, sig);
            ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
            ::waitpid(pid, &st, 0);
            r.status = st;
            return r;
        }
        if (stop == SIGTRAP && (st >> 16) == PTRACE_EVENT_EXEC) continue;
        deliver = stop;  // any other signal goes on to the tool
    }
}

} // namespace

// md5 and vlist take a package only when the launcher would (a whole image whose MD5
// matches); pack and old refuse names, counts and sizes the format cannot hold and
// inputs that are no regular files. Each refusal is one line in the terminal's
// encoding, status 1, and writes nothing.
TEST(ToolFiles, SpkbuildRefusesWhatAPackageCannotHold) {
    TempFolder t;
    const std::string out = t.os("o.spk"), list = t.os("l.v");
    const std::string rnd = t.os("rnd"), small = t.os("small.txt"), good = t.os("good.spk");
    writeOsFile(rnd, noise(300000));
    writeOsFile(small, "small file");
    ASSERT_EQ(runTool("spkbuild", {"pack", good, small}).status, 0);
    const std::string image = readOsFile(good);
    std::string flipped = image;
    flipped.back() = char(flipped.back() ^ 1);
    writeOsFile(t.os("flipped.spk"), flipped);
    writeOsFile(t.os("cut.spk"), image.substr(0, image.size() - 1));
    // 128 bytes of name: in ASCII, and as 64 characters of two bytes in code page 936
    // (three in UTF-8).
    const std::string long128 = t.os(std::string(128, 'n'));
    std::string cjk;
    for (int i = 0; i < 64; ++i) cjk += "\xE5\x90\x8D";  // 名
    const std::string cjk128 = t.os(cjk);
    writeOsFile(long128, "x");
    writeOsFile(cjk128, "x");
    // One file more than a package counts, named relative to the folder it lies in.
    const std::string many = t.os("many");
    std::filesystem::create_directories(many);
    writeOsFile(many + "/s", "");
    const std::vector<std::string> files65536(65536, "s");
    const std::string fifo = t.os("fifo"), huge = t.os("huge");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {  // 1 GiB without its bytes
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(kPackEntryLimit)), 0);
        ::close(fd);
    }
    auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::string notPackage = "not a package (its header does not describe a package of its size): ";
    struct Case {
        std::vector<std::string> args;
        std::string says;
        std::string cwd = "";
    } cases[] = {
        {{"md5", rnd}, notPackage + rnd},
        {{"vlist", list, "a.spk=" + rnd}, notPackage + rnd},
        {{"md5", t.os("cut.spk")}, notPackage + t.os("cut.spk")},
        {{"md5", t.os("flipped.spk")}, "not a package (its MD5 does not match its content): " + t.os("flipped.spk")},
        {{"vlist", list, "a.spk=" + t.os("flipped.spk")}, "its MD5 does not match its content"},
        {{"pack", out, small, long128}, "the name of " + long128 + " is 128 bytes in code page 936; a package holds names of at most 127"},
        {{"old", out, long128}, "the name of " + long128 + " is 128 bytes in code page 936"},
        {{"pack", out, cjk128}, "the name of " + cjk128 + " is 128 bytes in code page 936"},
        {with({"pack", out}, files65536), out + " would hold 65536 files; a package holds at most 65535", many},
        {with({"old", out}, files65536), out + " would hold 65536 files; a package holds at most 65535", many},
        {{"pack", out, "/dev/zero"}, "cannot read /dev/zero: not a regular file"},
        {{"md5", "/dev/zero"}, "cannot read /dev/zero: not a regular file"},
        {{"old", out, fifo}, "cannot read " + fifo + ": not a regular file"},
        {{"pack", out, huge}, huge + " is 1073741824 bytes; a package holds files of less than 1 GiB"},
        {{"old", out, huge}, huge + " is 1073741824 bytes; a package holds files of less than 1 GiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1].substr(0, 80) + (c.args.size() > 2 ? " " + c.args[2].substr(0, 80) : ""));
        const ToolRun r = runTool("spkbuild", c.args, {}, c.cwd, 60000);
        EXPECT_TRUE(r.exited && r.status == 1) << "status " << r.status << " signal " << r.signal;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output.substr(0, 2000);
        EXPECT_TRUE(isUtf8(r.output)) << r.output.substr(0, 2000);
        EXPECT_EQ(r.output.find("  "), std::string::npos) << "a digest was printed: " << r.output.substr(0, 2000);
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_FALSE(std::filesystem::exists(list));
        EXPECT_TRUE(temporariesBelow(t.os()).empty());
        std::filesystem::remove(out);  // so that one case's fault does not show in the next
        std::filesystem::remove(list);
    }
}

// What the format holds is taken whole: names of 127 bytes in code page 936 (also of
// two-byte characters), and 65535 files.
TEST(ToolFiles, SpkbuildPacksWhatAPackageHoldsToTheLimit) {
    TempFolder t;
    std::string cjk;
    for (int i = 0; i < 63; ++i) cjk += "\xE5\x90\x8D";  // 名
    const std::string names[] = {std::string(127, 'n'), cjk + "a"};
    for (const std::string& name : names) {
        writeOsFile(t.os(name), "x");
        for (const char* kind : {"pack", "old"}) {
            SCOPED_TRACE(std::string(kind) + " " + name);
            const std::string out = t.os("o.spk");
            const ToolRun r = runTool("spkbuild", {kind, out, t.os(name)});
            ASSERT_TRUE(r.exited && r.status == 0) << r.output;
            if (std::string(kind) == "old") {
                ASSERT_TRUE(upgradePack(t.path("o.spk"), false));
            }
            xUnPack u;
            ASSERT_NE(u.loadStream(makeFileStreamInStream(t.path("o.spk"))), nullptr) << u.error();
            u.loadIndex();
            ASSERT_EQ(u.entries().size(), 1u);
            EXPECT_EQ(std::string(u.entries()[0].name, u.entries()[0].nameLength()), plat::utf8ToGbk(name));
        }
    }
    const std::string many = t.os("many");
    std::filesystem::create_directories(many);
    writeOsFile(many + "/s", "");
    std::vector<std::string> args = {"old", t.os("o.spk")};
    args.insert(args.end(), 65535, "s");
    const ToolRun r = runTool("spkbuild", args, {}, many, 60000);
    ASSERT_TRUE(r.exited && r.status == 0) << r.output;
    const std::string image = readOsFile(t.os("o.spk"));
    ASSERT_GE(image.size(), 36u);
    EXPECT_EQ(uint8_t(image[32]) | uint8_t(image[33]) << 8, 65535);
}

// cmdline_echo given an OUTFILE whose name code page 936 cannot hold says so (not
// "No such file or directory") and writes nothing.
TEST(ToolFiles, CmdlineEchoNamesANameCodePage936CannotHold) {
    TempFolder t;
    const std::string name = t.os("\xF0\x9F\x98\x80.txt");  // an emoji
    const ToolRun r = runTool("cmdline_echo", {name, "x"});
    EXPECT_TRUE(r.exited && r.status == 3) << r.output;
    EXPECT_NE(r.output.find("cannot write " + name + ": the name cannot be held in code page 936"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(std::filesystem::is_empty(t.os()));
}

// demo_skin on a disk that fills up says why and leaves no picture cut short: on a
// disk too small for the first picture nothing is left; on a full disk the pictures of
// an earlier run stay as they were.
TEST(ToolFiles, DemoSkinOnAFullDiskLeavesNoTornPicture) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TempFolder t;
    const std::string disk = t.os("disk");
    std::filesystem::create_directories(disk);
    // Fontconfig (under the drawing of text) keeps its configuration for the life of
    // the process: in a sanitizer build the leak checker would report it at exit.
    const std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=0"};
    const std::string error = testsupport::runInChild([&]() -> std::string {
        std::string mounted = mountPrivateDisk(disk, "size=24k");
        if (!mounted.empty()) return mounted;
        std::string report;
        const ToolRun tiny = runTool("demo_skin", {disk}, env);
        if (!tiny.exited || tiny.status != 1) report += "tiny disk: status " + std::to_string(tiny.status) + "; ";
        if (tiny.output.find("cannot write " + disk + "/title.png: No space left on device") == std::string::npos)
            report += "tiny disk: " + tiny.output + "; ";
        for (const auto& [name, bytes] : contents(disk))
            report += "tiny disk: left " + name + " (" + std::to_string(bytes.size()) + " bytes); ";
        // A larger disk over it.
        mounted = mountPrivateDisk(disk, "size=256k");
        if (!mounted.empty()) return report + mounted;
        const ToolRun first = runTool("demo_skin", {disk}, env);
        if (!first.exited || first.status != 0) return report + "the first run failed: " + first.output;
        const std::map<std::string, std::string> was = contents(disk);
        if (!fillDisk(disk)) return report + "filler";
        const ToolRun again = runTool("demo_skin", {disk}, env);
        if (!again.exited || again.status != 1) report += "full disk: status " + std::to_string(again.status) + "; ";
        if (again.output.find("No space left on device") == std::string::npos)
            report += "full disk: " + again.output + "; ";
        if (contents(disk) != was) report += "full disk: the pictures changed; ";
        return report;
    });
    EXPECT_EQ(error, "");
}

// A tool ended by SIGINT, SIGTERM or SIGHUP while it writes a file removes the
// temporary it was writing, keeps the file that was there, and ends by that signal.
TEST(ToolFiles, SignalDuringAWriteRemovesTheTemporary) {
    TempFolder t;
    const std::string input = t.os("input.dat");
    writeOsFile(input, noise(4 << 20));
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        int sig;
        std::string target;  // a file there before, which must stay as it was
    } cases[] = {
        {"spkbuild", {"pack", t.os("a/o.spk"), input}, SIGINT, t.os("a/o.spk")},
        {"spkbuild", {"pack", t.os("b/o.spk"), input}, SIGTERM, t.os("b/o.spk")},
        {"spkbuild", {"vlist", t.os("c/l.v"), "x.spk=00112233445566778899AABBCCDDEEFF"}, SIGHUP, t.os("c/l.v")},
        {"demo_tree", {t.os("d/site"), t.os("d/game"), "8080", "--packages", "1"}, SIGINT,
         t.os("d/site/cfg/rootAddress.xml")},
        {"demo_skin", {t.os("e")}, SIGTERM, t.os("e/title.png")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + strsignal(c.sig));
        std::filesystem::create_directories(std::filesystem::path(c.target).parent_path());
        writeOsFile(c.target, "earlier");
        const Interrupted r = interruptFirstTemporaryWrite(c.tool, c.args, c.sig);
        ASSERT_EQ(r.error, "");
        EXPECT_GT(r.tempSize, 0);
        EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == c.sig) << "status " << r.status;
        EXPECT_FALSE(std::filesystem::exists(r.temp)) << r.temp;
        const std::vector<std::string> left = temporariesBelow(t.os());
        EXPECT_TRUE(left.empty()) << left.front();
        EXPECT_EQ(readOsFile(c.target), "earlier");
    }
}
