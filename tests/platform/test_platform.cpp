#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <fstream>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os.h"
#include "platform/os_replace.h"
#include "support/child.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {
// "中文" and "测试". The GBK side is written out as bytes: these tests check the
// converter itself, so it cannot make their expected values.
const std::string kZhUtf8 = "中文";
const std::string kZhGbk = "\xD6\xD0\xCE\xC4";
const std::string kTestUtf8 = "测试";
const std::string kTestGbk = "\xB2\xE2\xCA\xD4";
} // namespace

TEST(CodePages, RoundTripsGbkUtf16Utf8) {
    std::u16string wide;
    bool lossy = true;
    ASSERT_TRUE(plat::toUtf16(plat::CodePage::Gbk, kZhGbk.data(), kZhGbk.size(), wide, &lossy));
    EXPECT_FALSE(lossy);
    EXPECT_EQ(wide, u"\u4E2D\u6587");
    std::string back;
    bool used = true;
    ASSERT_TRUE(plat::fromUtf16(plat::CodePage::Gbk, wide.data(), wide.size(), back, nullptr, &used));
    EXPECT_FALSE(used);
    EXPECT_EQ(back, kZhGbk);
    EXPECT_EQ(plat::gbkToUtf8(kZhGbk), kZhUtf8);
    EXPECT_EQ(plat::utf8ToGbk(kZhUtf8), kZhGbk);
    EXPECT_EQ(plat::gbkToUtf8("plain ascii"), "plain ascii");
    EXPECT_EQ(plat::gbkToUtf8(""), "");
}

TEST(CodePages, InvalidInputGetsReplacementAndFlag) {
    // A lone lead byte in the middle and at the end: U+FFFD each, the rest survives.
    const std::string bad = std::string("a\xFF") + "b" + "\xD6";
    std::u16string wide;
    bool lossy = false;
    ASSERT_TRUE(plat::toUtf16(plat::CodePage::Gbk, bad.data(), bad.size(), wide, &lossy));
    EXPECT_TRUE(lossy);
    EXPECT_EQ(wide, u"a\uFFFDb\uFFFD");

    // Characters GBK cannot hold: an emoji (a surrogate pair, one default character) and
    // a lone surrogate; the default character may be chosen.
    const std::u16string wideIn = u"x\U0001F600y";
    std::string narrow;
    bool used = false;
    ASSERT_TRUE(plat::fromUtf16(plat::CodePage::Gbk, wideIn.data(), wideIn.size(), narrow, nullptr, &used));
    EXPECT_TRUE(used);
    EXPECT_EQ(narrow, "x?y");
    const char16_t lone[] = {u'a', char16_t(0xD800), u'b'};
    ASSERT_TRUE(plat::fromUtf16(plat::CodePage::Gbk, lone, 3, narrow, "#", &used));
    EXPECT_TRUE(used);
    EXPECT_EQ(narrow, "a#b");

    bool l = false;
    EXPECT_EQ(plat::utf8ToGbk("\xF0\x9F\x98\x80", &l), "?");
    EXPECT_TRUE(l);
}

TEST(OsPath, Table) {
    struct Case { std::string in, out; } cases[] = {
        {"Z:\\", "/"},
        {"Z:", "/"},
        {"z:\\tmp\\a.txt", "/tmp/a.txt"},
        {"Z:\\game\\bin\\", "/game/bin/"},
        {"bin\\preUpd.xml", "bin/preUpd.xml"},
        {"data/gui\\fonts", "data/gui/fonts"},
        {"C:\\x", "C:/x"},                 // only Z: is the root
        {"Zz:\\x", "Zz:/x"},
        {kZhGbk + "\\" + kTestGbk + ".txt", kZhUtf8 + "/" + kTestUtf8 + ".txt"},
        // D5 5C is one GBK character: its trail byte is not a separator.
        {"a\\\xD5\x5C\\b", "a/" + plat::gbkToUtf8("\xD5\x5C") + "/b"},
        {"", ""},
        {"bad\xFF", ""},                  // not GBK: names no file
    };
    for (const Case& c : cases) EXPECT_EQ(plat::toOsPath(c.in), c.out) << c.in;
    EXPECT_EQ(plat::gbkToUtf8("\xD5\x5C").find('\\'), std::string::npos);
    EXPECT_EQ(plat::gbkToUtf8("\xD5\x5C").find('/'), std::string::npos);

    EXPECT_EQ(plat::fromOsPath("/"), "Z:\\");
    EXPECT_EQ(plat::fromOsPath("/opt/game/bin/QozPatch"), "Z:\\opt\\game\\bin\\QozPatch");
    EXPECT_EQ(plat::fromOsPath(kZhUtf8 + "/x"), kZhGbk + "\\x");
    EXPECT_EQ(plat::toOsPath(plat::fromOsPath("/tmp/" + kZhUtf8 + "/a b")), "/tmp/" + kZhUtf8 + "/a b");

    // A path GBK cannot hold exactly converts to nothing, never to a path with a
    // substitute character (which would name another folder).
    struct Lossy { std::string os; bool lossy; } lossyCases[] = {
        {"/tmp/Se\xC3\xB1or_\xC3\xB1", true},   // n with tilde
        {"/tmp/emoji_\xF0\x9F\x98\x80", true},  // an emoji
        {"/tmp/bad\xFF", true},                   // not UTF-8
        {"/tmp/" + kZhUtf8, false},
    };
    for (const Lossy& c : lossyCases) {
        bool lossy = !c.lossy;
        const std::string program = plat::fromOsPath(c.os, &lossy);
        EXPECT_EQ(lossy, c.lossy) << c.os;
        EXPECT_EQ(program.empty(), c.lossy) << c.os << " -> " << program;
        EXPECT_EQ(program.find('?'), std::string::npos) << c.os;
    }
}

// Which paths count as inside a folder: the sweep of temporaries and a package's
// entry folder are kept to these.
TEST(OsPath, InsideAFolder) {
    struct Case { std::string path; bool child, below; } cases[] = {
        {"Z:\\g\\a.txt", true, true},
        {"Z:\\g\\data\\", false, true},
        {"Z:\\g\\data\\sub\\x", false, true},
        {"Z:\\g\\", false, false},              // the folder itself
        {"Z:\\g", false, false},
        {"Z:\\g\\..", false, false},
        {"Z:\\g\\.", false, false},
        {"Z:\\g\\..\\x", false, false},
        {"Z:\\g\\data\\..\\..\\x", false, false},
        {"Z:\\g\\.\\x", false, false},
        {"Z:\\g\\\\x", false, false},          // an empty part
        {"Z:\\gg\\x", false, false},            // a sibling sharing the prefix
        {"Z:\\h\\x", false, false},
        {"", false, false},
        {"Z:\\g\\bad\xFF", false, false},       // not GBK: names no file
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::isDirectChild("Z:\\g\\", c.path), c.child) << c.path;
        EXPECT_EQ(plat::isBelow("Z:\\g\\", c.path), c.below) << c.path;
        EXPECT_EQ(plat::isBelow("Z:\\g", c.path), c.below) << c.path;
    }
}

TEST(CommandLine, SplitsByWindowsRules) {
    struct Case { std::string line; std::vector<std::string> args; } cases[] = {
        {"prog", {"prog"}},
        {"  prog   a  b\t c ", {"prog", "a", "b", "c"}},
        {"\"C:\\Program Files\\x.exe\" -url x", {"C:\\Program Files\\x.exe", "-url", "x"}},
        {"game.exe \"-url x\"", {"game.exe", "-url x"}},
        {"p \"reRun prcId=42 -url http://h/?a=1&user=\"", {"p", "reRun prcId=42 -url http://h/?a=1&user="}},
        // backslashes are literal unless they precede a double quote
        {"p a\\b c\\\\d", {"p", "a\\b", "c\\\\d"}},
        {"p a\\\"b", {"p", "a\"b"}},            // 2n+1 backslashes: n and a literal quote
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},    // 2n backslashes: n, then quoting toggles
        {"p \"a\\\"b\"", {"p", "a\"b"}},
        {"p \"\"", {"p", ""}},                   // an empty quoted argument stays
        {"p \"a\"\"b\"", {"p", "a\"b"}},         // "" inside quotes: a literal quote
        {"p a\"b c\"d", {"p", "ab cd"}},
        {"p \"unterminated arg", {"p", "unterminated arg"}},
        // the program part: quotes toggle, backslashes are never escapes
        {"\"C:\\dir\\\" x", {"C:\\dir\\", "x"}},
        {"pro\"g r\"am x", {"prog ram", "x"}},
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::splitCommandLine(c.line), c.args) << c.line;
}

TEST(Files, GbkNamesExistCopyDelete) {
    TempFolder tmp;
    const std::string file = tmp.path(kZhGbk + ".txt");
    FILE* f = plat::openFile(file, "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    fputs("hello", f);
    fclose(f);
    // The name on disk is UTF-8.
    EXPECT_TRUE(fs::exists(tmp.os(kZhUtf8 + ".txt")));
    EXPECT_TRUE(plat::pathExists(file));
    EXPECT_TRUE(plat::isRegularFile(file));
    EXPECT_FALSE(plat::isFolder(file));
    EXPECT_TRUE(plat::isFolder(tmp.path()));

    chmod(tmp.os(kZhUtf8 + ".txt").c_str(), 0750);
    const std::string copy = tmp.path(kTestGbk + ".bin");
    writeOsFile(tmp.os(kTestUtf8 + ".bin"), "old and longer content");
    ASSERT_TRUE(plat::copyFile(file, copy));  // replaces the old file
    EXPECT_EQ(readOsFile(tmp.os(kTestUtf8 + ".bin")), "hello");
    struct stat st{};
    stat(tmp.os(kTestUtf8 + ".bin").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_FALSE(plat::copyFile(tmp.path("missing"), copy));
    EXPECT_FALSE(plat::copyFile(tmp.path(), tmp.path("x")));  // a folder is no file
    // No temporary file is left behind.
    size_t count = 0;
    for (auto& e : fs::directory_iterator(tmp.os())) (void)e, ++count;
    EXPECT_EQ(count, 2u);

    EXPECT_TRUE(plat::renameFile(copy, tmp.path("renamed")));
    EXPECT_TRUE(plat::deleteFile(tmp.path("renamed")));
    EXPECT_FALSE(plat::deleteFile(tmp.path("renamed")));
    EXPECT_FALSE(plat::deleteFile(tmp.path()));  // not for folders

    EXPECT_EQ(plat::makeFolder(tmp.path(kZhGbk)), 0);
    EXPECT_EQ(plat::makeFolder(tmp.path(kZhGbk)), EEXIST);
    EXPECT_EQ(plat::makeFolder(tmp.path("no\\such\\x")), ENOENT);
}

TEST(Files, OpenRefusesWhatIsNoRegularFile) {
    TempFolder tmp;
    EXPECT_EQ(plat::openFile(tmp.path(), "rb"), nullptr);
    EXPECT_EQ(plat::openFile(tmp.path("missing"), "rb"), nullptr);
    ASSERT_EQ(mkfifo(tmp.os("fifo").c_str(), 0600), 0);
    EXPECT_EQ(plat::openFile(tmp.path("fifo"), "rb"), nullptr);  // and does not block
    EXPECT_EQ(plat::openInputFileStream(tmp.path("fifo")), nullptr);
    EXPECT_EQ(plat::openFile(tmp.path("x"), "bogus"), nullptr);

    std::ostream* out = plat::openOutputFileStream(tmp.path(kZhGbk));
    ASSERT_NE(out, nullptr);
    out->write("ab\0c\n", 5);
    delete out;
    std::istream* in = plat::openInputFileStream(tmp.path(kZhGbk));
    ASSERT_NE(in, nullptr);
    char buf[8] = {};
    in->read(buf, 8);
    EXPECT_EQ(in->gcount(), 5);
    EXPECT_EQ(std::string(buf, 5), std::string("ab\0c\n", 5));  // binary, untranslated
    delete in;
}

// A whole file by its system path, within a bound: what is no regular file is not
// read (a FIFO is not waited on), and a file past the bound leaves nothing.
TEST(Files, ReadOsFileReadsARegularFileWithinItsBound) {
    TempFolder tmp;
    std::ofstream(tmp.os("ten"), std::ios::binary) << std::string("0123456789");
    std::ofstream(tmp.os("empty"), std::ios::binary).close();
    ASSERT_EQ(mkfifo(tmp.os("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(tmp.os("folder").c_str(), 0700), 0);
    const struct {
        const char* name;
        size_t bound;
        plat::OsFileRead result;
        std::string bytes;
    } cases[] = {
        {"ten", 10, plat::OsFileRead::Read, "0123456789"},
        {"ten", 1 << 20, plat::OsFileRead::Read, "0123456789"},
        {"ten", 9, plat::OsFileRead::TooLarge, ""},
        {"empty", 0, plat::OsFileRead::Read, ""},
        {"fifo", 10, plat::OsFileRead::Unreadable, ""},
        {"folder", 10, plat::OsFileRead::Unreadable, ""},
        {"missing", 10, plat::OsFileRead::Unreadable, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " within " + std::to_string(c.bound));
        std::vector<unsigned char> bytes(3, 'x');
        EXPECT_EQ(plat::readOsFile(tmp.os(c.name), c.bound, bytes), c.result);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
    }
}

TEST(Files, DeleteTreeDoesNotFollowLinks) {
    TempFolder tmp;
    fs::create_directories(tmp.os("outside/keep"));
    writeOsFile(tmp.os("outside/keep/precious"), "x");
    fs::create_directories(tmp.os("tree/a/" + kZhUtf8));
    writeOsFile(tmp.os("tree/a/" + kZhUtf8 + "/f"), "x");
    writeOsFile(tmp.os("tree/top"), "x");
    fs::create_directory_symlink(tmp.os("outside"), tmp.os("tree/a/link"));
    fs::create_symlink(tmp.os("outside/keep/precious"), tmp.os("tree/filelink"));

    EXPECT_TRUE(plat::deleteTree(tmp.path("tree\\")));
    EXPECT_FALSE(fs::exists(tmp.os("tree")));
    EXPECT_TRUE(fs::exists(tmp.os("outside/keep/precious")));

    // A link given as the path itself: the link goes, its target stays.
    fs::create_directory_symlink(tmp.os("outside"), tmp.os("dirlink"));
    EXPECT_TRUE(plat::deleteTree(tmp.path("dirlink")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.os("dirlink"))));
    EXPECT_TRUE(fs::exists(tmp.os("outside/keep/precious")));

    EXPECT_TRUE(plat::deleteTree(tmp.path("never-there")));
    EXPECT_FALSE(plat::deleteTree("Z:\\"));
    EXPECT_FALSE(plat::deleteTree(""));
}

TEST(Files, DeleteTreeRefusesEveryNameOfTheRoot) {
    // Run where a mistake costs nothing: a child whose root is a temporary folder.
    if (geteuid() != 0) GTEST_SKIP() << "chroot needs root";
    TempFolder tmp;
    fs::create_directories(tmp.os("x/y"));
    writeOsFile(tmp.os("keep"), "x");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        plat::toOsPath(kZhGbk);  // the converters are opened before the root moves
        if (chroot(tmp.os().c_str()) != 0 || chdir("/") != 0) _exit(77);
        int bad = 0;
        for (const char* p : {"Z:\\.", "Z:\\x\\..", "Z:\\x\\y\\..\\..\\", "Z:\\\\", "Z:\\.\\"}) {
            if (plat::deleteTree(p)) bad |= 1;
            if (access("/keep", F_OK) != 0) bad |= 2;
        }
        if (!plat::deleteTree("Z:\\x\\y\\..")) bad |= 4;  // /x itself may go
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "chroot refused here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(tmp.os("keep")));
}

// Every writer that goes through a temporary removes, on its first write into a folder,
// the temporaries that processes killed while writing left there; those of living
// processes and names not of our making stay.
TEST(Files, WritersRemoveStaleTemporaries) {
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    const std::string stale = ".qoz-new." + std::to_string(dead) + ".Zz9Zz9";
    const std::string live = ".qoz-new." + std::to_string(getppid()) + ".Zz9Zz9";
    const struct Writer {
        const char* what;
        bool (*write)(const TempFolder&);
    } writers[] = {
        {"replaceFile", [](const TempFolder& t) {
             return plat::replaceFile(t.path("w\\f.txt"), "new", 3) == plat::ReplaceResult::ok;
         }},
        {"copyFile", [](const TempFolder& t) {
             writeOsFile(t.os("src.txt"), "new");
             return plat::copyFile(t.path("src.txt"), t.path("w\\f.txt"));
         }},
    };
    for (const Writer& w : writers) {
        TempFolder t;
        mkdir(t.os("w").c_str(), 0755);
        for (const std::string& n : {stale, live, std::string(".qoz-new.Zz9Zz9")})
            writeOsFile(t.os("w/" + n), "half");
        ASSERT_TRUE(w.write(t)) << w.what;
        EXPECT_EQ(readOsFile(t.os("w/f.txt")), "new") << w.what;
        std::vector<plat::FolderEntry> entries;
        ASSERT_TRUE(plat::listFolder(t.path("w"), entries));
        std::vector<std::string> names;
        for (const auto& e : entries) names.push_back(e.name);
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected{".qoz-new.Zz9Zz9", live, "f.txt"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << w.what;
    }
}

// Several written files put in place as one, where the last rename fails (a folder stands
// at its target): the files placed before it are put back as they were (the very old
// file, or none), and nothing else stays. With hard links the old file is kept aside
// under a link and comes back itself; without them (a user who may not link another's
// file) it is copied aside and its copy comes back, same bytes and permission bits.
// Either way every name made beside the targets is a temporary of the process, which
// the sweep of a later run removes once the process is gone.
TEST(Files, CommitOfSeveralFilesPutsThemBackWhenARenameFails) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    for (const bool asNobody : {false, true}) {
        SCOPED_TRACE(asNobody ? "copied aside" : "linked aside");
        TempFolder t;
        ASSERT_EQ(chmod(t.os().c_str(), 0777), 0);
        writeOsFile(t.os("a.txt"), "old a");
        ASSERT_EQ(chmod(t.os("a.txt").c_str(), 0644), 0);
        struct stat before;
        ASSERT_EQ(stat(t.os("a.txt").c_str(), &before), 0);
        const std::string report = testsupport::runInChild([&]() -> std::string {
            if (asNobody) {
                if (setgid(65534) != 0 || setuid(65534) != 0) return "setuid";
                if (link(t.os("a.txt").c_str(), t.os("probe").c_str()) == 0) return "skip: hard links allowed";
            }
            std::vector<plat::PendingFile> files(3);
            const char* names[] = {"a.txt", "n.txt", "x.txt"};
            for (int i = 0; i < 3; ++i)
                if (plat::writePending(t.path(names[i]), "new", 3, files[i]) != plat::ReplaceResult::ok)
                    return std::string("writePending ") + names[i];
            if (mkdir(t.os("x.txt").c_str(), 0755) != 0) return "mkdir";
            const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            if (watch < 0 || inotify_add_watch(watch, t.os().c_str(), IN_CREATE | IN_MOVED_TO) < 0) return "inotify";

            std::string out;
            const size_t stop = plat::commitAllPending(files);
            if (stop != 2) out += "stopped at " + std::to_string(stop) + "; ";
            // Every name made during the commit is a target or a temporary of this process.
            const std::string own = ".qoz-new." + std::to_string(getpid()) + ".";
            alignas(inotify_event) char events[8192];
            const ssize_t n = read(watch, events, sizeof events);
            int asides = 0;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                const std::string name = e->len ? e->name : "";
                if (name.rfind(own, 0) == 0) ++asides;
                else if (name != "a.txt" && name != "n.txt") out += "made " + name + "; ";
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
            close(watch);
            if (asides == 0) out += "nothing kept aside; ";
            return out;
        });
        if (report.rfind("skip:", 0) == 0) GTEST_SKIP() << report;
        EXPECT_EQ(report, "");
        struct stat after;
        ASSERT_EQ(stat(t.os("a.txt").c_str(), &after), 0);
        if (!asNobody) {
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_nlink, 1u);
        EXPECT_EQ(readOsFile(t.os("a.txt")), "old a");
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(t.os())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "x.txt"}));
    }
}

TEST(Files, ListFolder) {
    TempFolder tmp;
    writeOsFile(tmp.os(kZhUtf8 + ".spk"), "12345");
    fs::create_directory(tmp.os("sub"));
    fs::create_directory_symlink(tmp.os("sub"), tmp.os("sublink"));
    writeOsFile(tmp.os("\xED\xA0\x80"), "");  // not valid UTF-8: no GBK name, left out
    std::vector<plat::FolderEntry> entries;
    ASSERT_TRUE(plat::listFolder(tmp.path(), entries));
    std::map<std::string, plat::FolderEntry> byName;
    for (auto& e : entries) byName[e.name] = e;
    ASSERT_EQ(byName.size(), 3u);
    ASSERT_TRUE(byName.count(kZhGbk + ".spk"));
    EXPECT_EQ(byName[kZhGbk + ".spk"].size, 5u);
    EXPECT_FALSE(byName[kZhGbk + ".spk"].isFolder);
    EXPECT_TRUE(byName["sub"].isFolder);
    EXPECT_FALSE(byName["sub"].isLink);
    EXPECT_TRUE(byName["sublink"].isFolder);
    EXPECT_TRUE(byName["sublink"].isLink);
    EXPECT_FALSE(plat::listFolder(tmp.path("missing"), entries));
}

TEST(Files, ExecutablePathIsProgramForm) {
    std::string exe;
    ASSERT_TRUE(plat::executablePath(exe));
    EXPECT_EQ(exe.rfind("Z:\\", 0), 0u) << exe;
    EXPECT_EQ(plat::toOsPath(exe), fs::read_symlink("/proc/self/exe").string());
}

namespace {
const std::string kEcho = std::string(QOZ_TOOLS_DIR) + "/cmdline_echo";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}
} // namespace

TEST(Processes, StartSplitsArgumentsAndRebuildsCommandLine) {
    TempFolder tmp;
    const std::string out = tmp.path("out " + kZhGbk + ".txt");
    const std::string echo = plat::fromOsPath(kEcho);
    const std::string line = "\"" + echo + "\" \"" + out + "\" -a \"b c\" " + kTestGbk + " x\\\"y \"\"";
    const uint32_t pid = plat::startProcess(line);
    ASSERT_NE(pid, 0u);
    EXPECT_TRUE(plat::waitProcessEnd(pid, 5000));
    int status = 0;
    ASSERT_TRUE(plat::childExitStatus(pid, status));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_FALSE(plat::isProcessAlive(pid));

    const auto got = lines(readOsFile(tmp.os("out " + kZhUtf8 + ".txt")));
    ASSERT_EQ(got.size(), 6u);
    // Windows form: program in quotes, the rest joined by blanks in one pair of quotes.
    EXPECT_EQ(got[0], "\"" + echo + "\" \"" + out + " -a b c " + kTestGbk + " x\"y \"");
    EXPECT_EQ(got[1], "-a");
    EXPECT_EQ(got[2], "b c");
    EXPECT_EQ(got[3], kTestUtf8);  // arguments reach the child as UTF-8
    EXPECT_EQ(got[4], "x\"y");
    EXPECT_EQ(got[5], "");
}

TEST(Processes, UnquotedProgramWithBlanksAndPathSearch) {
    TempFolder tmp;
    fs::create_directory(tmp.os("my games"));
    fs::copy_file(kEcho, tmp.os("my games/echo"));
    const std::string out = tmp.path("o.txt");
    // Windows finds "...\my games\echo" as the program although it is not quoted.
    const uint32_t pid = plat::startProcess(tmp.path("my games\\echo") + " " + out + " z");
    ASSERT_NE(pid, 0u);
    EXPECT_TRUE(plat::waitProcessEnd(pid, 5000));
    const auto got = lines(readOsFile(tmp.os("o.txt")));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], "z");

    EXPECT_EQ(plat::startProcess(tmp.path("no such program") + " x"), 0u);
    EXPECT_EQ(plat::startProcess(""), 0u);
    EXPECT_EQ(plat::startProcess("qoz-no-such-program-anywhere"), 0u);
}

TEST(Processes, AliveWaitAndBadPids) {
    const uint32_t pid = plat::startProcess("sleep 10");  // found on PATH
    ASSERT_NE(pid, 0u);
    EXPECT_TRUE(plat::isProcessAlive(pid));
    EXPECT_FALSE(plat::waitProcessEnd(pid, 30));
    kill(pid_t(pid), SIGKILL);
    EXPECT_TRUE(plat::waitProcessEnd(pid, 5000));
    EXPECT_FALSE(plat::isProcessAlive(pid));  // reaped, no zombie left
    int status = 0;
    ASSERT_TRUE(plat::childExitStatus(pid, status));
    EXPECT_TRUE(WIFSIGNALED(status));

    EXPECT_TRUE(plat::isProcessAlive(plat::currentProcessId()));
    EXPECT_FALSE(plat::isProcessAlive(0));
    EXPECT_FALSE(plat::isProcessAlive(0xFFFFFFFFu));  // would be -1: never passed on
    EXPECT_FALSE(plat::isProcessAlive(0x80000000u));
    EXPECT_TRUE(plat::waitProcessEnd(0, 0xFFFFFFFFu));
    EXPECT_TRUE(plat::waitProcessEnd(0x80000000u, 0xFFFFFFFFu));
    EXPECT_FALSE(plat::waitProcessEnd(plat::currentProcessId(), 10));
}

TEST(Processes, AZombieHasEnded) {
    // A child this module did not start: nobody reaps it until the test does.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (plat::isProcessAlive(uint32_t(child)) && std::chrono::steady_clock::now() < deadline) plat::sleepMs(5);
    EXPECT_FALSE(plat::isProcessAlive(uint32_t(child)));
    EXPECT_TRUE(plat::waitProcessEnd(uint32_t(child), 0));
    ASSERT_EQ(waitpid(child, nullptr, WNOHANG), child);  // still a zombie: not reaped by us
    EXPECT_FALSE(plat::isProcessAlive(uint32_t(child)));
}

TEST(Processes, OwnCommandLineForm) {
    const std::string line = plat::ownCommandLine();
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line[0], '"');
    EXPECT_EQ(line.back(), '"');
}

TEST(Processes, ChildInheritsNoStrayDescriptor) {
    // A library's descriptor without close-on-exec must not reach the child.
    TempFolder tmp;
    const int stray = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GE(stray, 0);
    ASSERT_EQ(::dup2(stray, 200), 200);
    const std::string out = tmp.os("fds.txt");
    const uint32_t pid =
        plat::startProcess("sh -c \"ls /proc/self/fd > '" + plat::utf8ToGbk(out) + "'\"");
    ASSERT_NE(pid, 0u);
    EXPECT_TRUE(plat::waitProcessEnd(pid, 5000));
    ::close(200);
    ::close(stray);
    const std::string listed = readOsFile(out);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.find("200"), std::string::npos) << listed;
}

// Lines for the terminal follow the user's locale: UTF-8 for a UTF-8 locale and for the
// C locale (which names no encoding that could show Chinese), GBK for a GBK locale, and
// '?' for what the locale's encoding lacks. The non-UTF-8 locales are compiled into a
// private folder (LOCPATH) for the test.
TEST(Console, TextFollowsTheLocaleEncoding) {
    TempFolder locales;
    const bool compiled =
        std::system(("localedef -c -i zh_CN -f GBK '" + locales.os("zh_CN.GBK") + "' >/dev/null 2>&1 && "
                     "localedef -c -i en_US -f ISO-8859-1 '" + locales.os("en_US.ISO-8859-1") + "' >/dev/null 2>&1")
                        .c_str()) == 0;
    const std::string emoji = "\xF0\x9F\x98\x80";
    const std::string text = kZhUtf8 + " \xC3\xB1" + emoji;  // 中文 ñ and an emoji
    struct Case { const char* locale; std::string out; bool needsCompiled; } cases[] = {
        {"C.UTF-8", text, false},
        {"C", text, false},
        {"POSIX", text, false},
        {"zh_CN.GBK", kZhGbk + " ??", true},                // GBK holds neither ñ nor the emoji
        {"en_US.ISO-8859-1", "?? \xF1?", true},
    };
    // A process reads its locale once, so each locale gets a process of its own.
    for (const Case& c : cases) {
        if (c.needsCompiled && !compiled) continue;
        const std::string got = testsupport::runInChild([&] {
            setenv("LOCPATH", locales.os().c_str(), 1);
            setenv("LC_ALL", c.locale, 1);
            return plat::utf8ToConsole(text) + "\n" + plat::gbkToConsole(kZhGbk);
        });
        EXPECT_EQ(got, c.out + "\n" + c.out.substr(0, c.out.find(' '))) << c.locale;
    }
    if (!compiled) GTEST_SKIP() << "localedef could not compile the test locales";
}
