/*
 * Runs the string, path, process and code-page helpers through table-driven cases, where each row
 * feeds one call and compares its result. Paths go in as backslash-separated program text in code
 * page 936. The file-system tests then look at them through TempFolder's os() form, and the UTF-8
 * names on disk show that form is a converted path. Many rows embed GBK double-byte characters
 * whose trail byte equals a backslash or a letter, so each helper is held to walking the text
 * character by character. Inputs past the fixed length limits are expected to fail rather than be
 * shortened.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "dovo/xString.h"
#include "dovo/xText.h"
#include "platform/os.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {
const std::string kZhUtf8 = "中文";
// The same two characters as kZhUtf8, in code page 936. CodePages.WinStyleConversions pins these
// bytes, so a change in the conversion shows up there before it confuses the path tests.
const std::string kZhGbk = GBK_TEXT("中文");
// GBK characters whose trail byte is a backslash (D5 5C, "誠") and an upper-case 'A'
// (81 41, "丄"), spelled as bytes because those bytes are what the tests are about.
const std::string kTrail5C = "\xD5\x5C";
const std::string kTrailA = "\x81\x41";
} // namespace

TEST(Strings, TrimAndLower) {
    // Each row trims either side on its own flag; text made only of whitespace ends up empty.
    struct Case { std::string in; bool left, right; std::string out; } cases[] = {
        {" \t a b\r\n", true, true, "a b"},
        {"\r\n", true, true, ""},
        {"  x  ", true, false, "x  "},
        {"  x  ", false, true, "  x"},
        {"", true, true, ""},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        trim(s, c.left, c.right);
        // The brackets make leading and trailing whitespace visible in a failure message.
        EXPECT_EQ(s, c.out) << '[' << c.in << ']';
    }

    // toLower changes only single-byte ASCII letters. The second byte of a double-byte character
    // is skipped even when it equals 'A', and a lead byte with nothing after it must not make the
    // walk read past the end.
    struct Lower { std::string in, out; } lower[] = {
        {"ABC xyz-09", "abc xyz-09"},
        {"\xC0\xDA\x80\xFF", "\xC0\xDA\x80\xFF"},          // bytes >= 0x80 unchanged
        {kTrailA, kTrailA},                                 // a trail 'A' is no letter
        {"A" + kTrailA + "B", "a" + kTrailA + "b"},
        {"X\x81", "x\x81"},                                 // lone lead byte at the end
    };
    for (const Lower& c : lower) {
        std::string s = c.in;
        toLower(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(Strings, NumbersAndBooleans) {
    EXPECT_EQ(boolToString(true), "true");
    EXPECT_EQ(boolToString(false, true), "no");
    EXPECT_EQ(toString(-42), "-42");
    // Width 3 padded with '0' on the left: 7 becomes "007".
    EXPECT_EQ(toString(7, 3, '0'), "007");
    EXPECT_EQ(formatNumber(4294967295u), "4294967295");
    // Parsing skips leading blanks and stops at the first non-digit ("  123abc" gives 123). No
    // digits gives 0, and a value too big for the target type gives 0 instead of wrapping:
    // 4294967296 is 0 for 32 bits but kept for 64, and 2^64 is 0 everywhere.
    struct Case { std::string in; int i; uint32_t u; uint64_t u64; } cases[] = {
        {"  123abc", 123, 123, 123},
        {"abc", 0, 0, 0},
        {"", 0, 0, 0},
        {"4294967295", 0, 4294967295u, 4294967295ull},          // too big for int
        {"4294967296", 0, 0, 4294967296ull},                     // too big for 32 bits
        {"18446744073709551616", 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stringToInt(c.in), c.i) << c.in;
        EXPECT_EQ(stringToUInt(c.in), c.u) << c.in;
        // stringToULong is checked against the 32-bit column, so it must agree with stringToUInt
        // on every row.
        EXPECT_EQ(stringToULong(c.in), c.u) << c.in;
        EXPECT_EQ(stringToUInt64(c.in), c.u64) << c.in;
    }
}

TEST(Strings, Split) {
    using V = std::vector<std::string>;
    // delims is a set of single characters and empty fields are dropped, yet empty text still
    // yields one empty piece while text made only of delimiters yields none. max limits the
    // passes: 2 on "a,b,c,d" gives three pieces with the rest in the last, and 0 means no limit.
    struct Case { std::string text, delims; int max; V out; } cases[] = {
        {"a,,b,", ",", 0, {"a", "b"}},
        {",a", ",", 0, {"a"}},
        {"", ",", 0, {""}},
        {",,,", ",", 0, {}},
        {"a b\tc", "\t\n \r", 0, {"a", "b", "c"}},
        {"a,b,c,d", ",", 2, {"a", "b", "c,d"}},
        {",a,b,c", ",", 1, {"a,b,c"}},   // a leading delimiter uses a pass
        // GBK: the trail byte 5C is not a backslash, 41 no 'A'
        {"x" + kTrail5C + "\\y", "\\/", 0, {"x" + kTrail5C, "y"}},
        {kTrail5C + kTrail5C, "\\", 0, {kTrail5C + kTrail5C}},
        {"a" + kTrailA + "Ab", "A", 0, {"a" + kTrailA, "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.text, c.delims, c.max), c.out) << c.text;
}

TEST(Paths, NormaliseFolderFileExtension) {
    // Blanks around the whole path and around each piece are trimmed, '/' becomes '\\' and
    // repeated or leading separators collapse. With folder set, a trailing backslash is added
    // unless the last piece holds a '.', and ".." is kept as text.
    struct Norm { std::string in; bool folder; std::string out; } norm[] = {
        {" data/gui//fonts ", true, "data\\gui\\fonts\\"},
        {"bin\\preUpd.xml", true, "bin\\preUpd.xml"},
        {"a\\b\\", false, "a\\b\\"},
        {"\\\\", false, ""},
        {"", true, ""},
        {"\\a\\b", false, "a\\b"},
        {"Z:\\game\\..\\x", false, "Z:\\game\\..\\x"},
        {" a / b . c / d ", false, "a\\b . c\\d"},
        {"a\\" + kTrail5C, false, "a\\" + kTrail5C},          // ends in a trail, no separator
        {"a\\" + kTrail5C, true, "a\\" + kTrail5C + "\\"},    // folder: no '.' in last piece
        {kZhGbk + "\\" + kTrail5C + "\\x.txt", true, kZhGbk + "\\" + kTrail5C + "\\x.txt"},
    };
    for (const Norm& c : norm) EXPECT_EQ(normalisePath(c.in, c.folder), c.out) << c.in;
    std::string inPlace = "a//b";
    // The in-place form must give the same result as normalisePath on the same input.
    normalisePathInPlace(inPlace, true);
    EXPECT_EQ(inPlace, "a\\b\\");

    // A trailing separator is dropped first and the text up to the last remaining separator is
    // returned. With no separator left the answer is "..\\", so "bin\\" and "preUpd.xml" both give
    // the parent marker.
    struct Folder { std::string in, out; } folder[] = {
        {"bin\\preUpd.xml", "bin\\"},
        {"bin\\", "..\\"},
        {"preUpd.xml", "..\\"},
        {"a\\b\\c\\", "a\\b\\"},
        {"a/b/c", "a\\b\\"},                                   // 'c' counts as a folder
        {"Z:\\game\\bin\\QozPatch.exe", "Z:\\game\\bin\\"},
        {"a\\" + kTrail5C + ".txt", "a\\"},
        {kTrail5C + ".txt", "..\\"},                           // D5 5C is no separator
        {"x\\" + kTrail5C + "\\f.txt", "x\\" + kTrail5C + "\\"},
    };
    for (const Folder& c : folder) EXPECT_EQ(folderOf(c.in), c.out) << c.in;

    // The name is what follows the last separator or a drive colon. A trailing separator keeps the
    // last folder together with it, and input at 260 characters gives an empty result.
    struct Name { std::string in, out; } name[] = {
        {"Z:\\a\\b.txt", "b.txt"},
        {"a/b", "b"},
        {"C:x", "x"},
        {"a\\dir\\", "dir\\"},
        {"plain", "plain"},
        {"a\\" + kTrail5C, kTrail5C},
        {kTrail5C + "x", kTrail5C + "x"},
        {std::string(260, 'a'), ""},                           // too long: refused, not cut
    };
    for (const Name& c : name) EXPECT_EQ(fileNameOf(c.in), c.out) << c.in;

    // Only a dot in the last piece starts an extension, and only the last such dot counts. Either
    // slash ends the search, and stripExtension removes exactly what extensionOf returns.
    struct Ext { std::string in, ext, stripped; } ext[] = {
        {"a.b\\c", "", "a.b\\c"},
        {"vlist.spk", ".spk", "vlist"},
        {"dir\\x.tar.gz", ".gz", "dir\\x.tar"},
        {"noext", "", "noext"},
        {"a.b/c", "", "a.b/c"},
        {"a." + kTrail5C + "c", "." + kTrail5C + "c", "a"},     // the 5C is no separator
    };
    for (const Ext& c : ext) {
        EXPECT_EQ(extensionOf(c.in), c.ext) << c.in;
        std::string s = c.in;
        stripExtension(s);
        EXPECT_EQ(s, c.stripped) << c.in;
    }
    // The comparison ignores case and looks only at the final extension, so ".bak" hides ".spk".
    EXPECT_TRUE(hasExtension("X.SPK", ".spk"));
    EXPECT_FALSE(hasExtension("x.spk.bak", ".spk"));

    struct Slash { std::string in, out; } slash[] = {
        {"a\\", "a"}, {"a/", "a"}, {"a\\\\", "a\\"}, {"a", "a"}, {"", ""}, {kTrail5C, kTrail5C},
    };
    for (const Slash& c : slash) {
        std::string s = c.in;
        removeTrailingSlash(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

// makeFolders creates each missing folder along the path and returns true only if the full path is
// a folder afterwards, including one that already exists and a drive root.
TEST(Paths, MakeFoldersTrueOnlyWhenTheFolderExists) {
    TempFolder tmp;
    EXPECT_TRUE(makeFolders(tmp.path("a\\" + kZhGbk + "\\c\\")));
    EXPECT_TRUE(fs::is_directory(tmp.os("a/" + kZhUtf8 + "/c")));
    EXPECT_TRUE(makeFolders(tmp.path("a\\")));  // already there
    EXPECT_TRUE(makeFolders("Z:\\"));

    std::ofstream(tmp.os("file")) << "x";
    EXPECT_FALSE(makeFolders(tmp.path("file")));            // a file in the way
    EXPECT_FALSE(makeFolders(tmp.path("file\\sub\\")));
    EXPECT_FALSE(makeFolders(""));
    EXPECT_FALSE(makeFolders("Z:\\proc\\qoz-no-folders-here\\"));  // mkdir refused (not ENOENT)
    EXPECT_FALSE(makeFolders(tmp.path(std::string(260, 'd'))));  // too long: refused

    // Mode 0500 takes away write permission so creating "x" inside fails. The mode is restored so
    // TempFolder can remove the folder afterwards.
    if (geteuid() != 0) {  // root ignores permission bits
        fs::create_directory(tmp.os("ro"));
        chmod(tmp.os("ro").c_str(), 0500);
        EXPECT_FALSE(makeFolders(tmp.path("ro\\x\\")));  // EACCES
        chmod(tmp.os("ro").c_str(), 0700);
    }
}

TEST(Paths, FilesAndFolders) {
    TempFolder tmp;
    // The file is written under its UTF-8 name and checked through the 936 program path, so
    // pathExists must convert the name.
    const std::string src = tmp.path(kZhGbk + ".txt");
    std::ofstream(tmp.os(kZhUtf8 + ".txt")) << "data";
    EXPECT_TRUE(pathExists(src));
    EXPECT_TRUE(pathExists(tmp.path()));
    EXPECT_FALSE(pathExists(tmp.path("missing")));

    // copyFile creates the destination's folders.
    EXPECT_TRUE(copyFile(src, tmp.path("x\\y\\copy.txt")));
    EXPECT_EQ(readOsFile(tmp.os("x/y/copy.txt")), "data");
    EXPECT_FALSE(copyFile(tmp.path("missing"), tmp.path("x\\z")));

    // The folder still holds y\\copy.txt, so a true result here means removal goes down through
    // its contents.
    EXPECT_TRUE(deleteFolder(tmp.path("x\\")));
    EXPECT_FALSE(fs::exists(tmp.os("x")));
    EXPECT_TRUE(deleteFolder(tmp.path("never")));  // missing: nothing to do
    EXPECT_TRUE(deleteFile(src));
    // The file is gone after the first call, so the second delete reports false.
    EXPECT_FALSE(deleteFile(src));

    // Paths past the fixed limits fail instead of naming a shorter path.
    const std::string longName = tmp.path(std::string(300, 'n'));
    const std::string cut = longName.substr(0, 259);
    std::ofstream(plat::toOsPath(cut)) << "victim";
    EXPECT_FALSE(pathExists(longName));
    EXPECT_FALSE(deleteFile(longName));
    EXPECT_FALSE(copyFile(cut, longName));
    fs::create_directory(plat::toOsPath(tmp.path(std::string(240, 'f'))));
    // The 240-character folder exists, but with 30 more characters the path is too long, so the
    // call must fail and leave that folder alone.
    EXPECT_FALSE(deleteFolder(tmp.path(std::string(240, 'f')) + std::string(30, 'g')));
    EXPECT_TRUE(fs::exists(plat::toOsPath(cut)));
}

TEST(Paths, ModuleFolder) {
    std::string folder, exe;
    ASSERT_TRUE(moduleFolder(folder));
    ASSERT_TRUE(plat::executablePath(exe));
    // moduleFolder returns the executable's folder without a trailing backslash.
    EXPECT_EQ(folder + "\\" + fileNameOf(exe), exe);
    std::string full;
    ASSERT_TRUE(moduleRelativePath(full, "..\\res\\.\\x.spk"));
    // ".." and "." are resolved against the module folder. folderOf on a folder without a trailing
    // separator yields its parent with one, giving parent\\res\\x.spk.
    EXPECT_EQ(full, folderOf(folder) + "res\\x.spk");
    ASSERT_TRUE(moduleRelativePath(full, "Z:\\abs\\..\\p\\"));
    // An absolute argument ignores the module folder and is only resolved.
    EXPECT_EQ(full, "Z:\\p\\");
    EXPECT_FALSE(moduleRelativePath(full, std::string(300, 'r')));
}

TEST(Process, RunProcessQuotesTheArgumentText) {
    TempFolder tmp;
    const std::string echo = plat::fromOsPath(std::string(QOZ_TOOLS_DIR) + "/cmdline_echo");
    const std::string out = tmp.path("o.txt");
    struct Case { std::string args; std::vector<std::string> seen; } cases[] = {
        // wrapped in one pair of quotes: the child gets one argument
        {out + " -url x", {out + " -url x"}},
        // already begins with a quote: passed unchanged
        {"\"" + out + "\" -url x", {out, "-url", "x"}},
    };
    for (const Case& c : cases) {
        // Both possible output names are removed so a file left by the other row cannot satisfy
        // this one.
        fs::remove(tmp.os("o.txt"));
        fs::remove(tmp.os("o.txt -url x"));
        const uint32_t pid = runProcess(echo, c.args);
        ASSERT_NE(pid, 0u);
        ASSERT_TRUE(plat::waitProcessEnd(pid, 5000));
        // The echo tool writes to the file named by its first argument, so when the whole text
        // arrives as one argument that name is "o.txt -url x".
        const std::string file = c.seen.size() == 1 ? "o.txt -url x" : "o.txt";
        std::istringstream in(readOsFile(tmp.os(file)));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        ASSERT_EQ(lines.size(), c.seen.size());
        EXPECT_EQ(lines[0], "\"" + echo + "\" \"" + out + " -url x\"");
    }
    // A pid of 0 means no process was started; 520 characters of arguments are past the 511 limit.
    EXPECT_EQ(runProcess(echo, std::string(520, 'x')), 0u);  // past 511: not started
    EXPECT_EQ(runProcess(tmp.path("missing"), ""), 0u);
}

TEST(CodePages, WinStyleConversions) {
    // The expected values below come from the same converter: pin them to the bytes.
    ASSERT_EQ(kZhGbk, "\xD6\xD0\xCE\xC4");
    char16_t wide[8] = {};
    // Length -1 reads up to the NUL and counts it, and a null output buffer asks only for the
    // size: two characters plus the NUL give 3.
    EXPECT_EQ(mbToWide(0, 0, kZhGbk.c_str(), -1, nullptr, 0), 3);  // with the NUL
    EXPECT_EQ(mbToWide(0, 0, kZhGbk.c_str(), -1, wide, 8), 3);
    EXPECT_EQ(wide[0], u'\u4E2D');
    EXPECT_EQ(wide[2], u'\0');
    // Four bytes decode to two units, which do not fit in one, so nothing is written and 0 is
    // returned.
    EXPECT_EQ(mbToWide(0, 0, kZhGbk.c_str(), 4, wide, 1), 0);      // no room
    EXPECT_EQ(mbToWide(1252, 0, "x", 1, wide, 8), 0);              // unknown code page
    char narrow[8] = {};
    bool used = true;
    EXPECT_EQ(wideToMb(0, 0, u"\u4E2D\u6587", 2, narrow, 8, nullptr, &used), 4);
    EXPECT_EQ(std::string(narrow, 4), kZhGbk);
    EXPECT_FALSE(used);
    // "a", the surrogate pair and the NUL come to 3 bytes: 1 for 'a', 1 for the unmappable
    // character and 1 for the NUL.
    EXPECT_EQ(wideToMb(936, 0, u"a\U0001F600", -1, nullptr, 0, nullptr, nullptr), 3);
    // Three units ('a' plus the two surrogates) become "a*". The surrogate pair is one character
    // replaced by the default text, and used reports that a replacement happened.
    EXPECT_EQ(wideToMb(0, 0, u"a\U0001F600", 3, narrow, 8, "*", &used), 2);
    EXPECT_EQ(std::string(narrow, 2), "a*");
    EXPECT_TRUE(used);
    EXPECT_EQ(utf8ToAnsi(kZhUtf8.c_str()), kZhGbk);
    // A null input gives an empty string rather than failing.
    EXPECT_EQ(utf8ToAnsi(nullptr), "");
    EXPECT_EQ(ansiToUtf8(kZhGbk), kZhUtf8);
}
