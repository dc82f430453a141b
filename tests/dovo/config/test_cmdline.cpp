// Command line: marker words, option text, options and the rebuilt option text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "dovo/config/CmdLine.h"
#include "dovo/xLogger.h"
#include "config_fixture.h"
#include "support/temp_folder.h"

namespace {

// Option names map to their values. The tests compare the whole map with what CmdLine fills, so a
// missing name, an extra name or a different value fails the check.
typedef std::map<std::string, std::string> Options;

// One full process line, with the option text, options and the two marker flags that
// parseProcessCmdLine should leave behind.
struct ProcessLineCase {
    const char* line;
    const char* args;
    Options options;
    bool install;
    bool uninstall;
};

// The option text is what lies between the last two quote characters of the line. For "prog" "-a
// \"x", the quotes sit at 0, 5, 7, 11 and 13, so the text is "x". Fewer than two quotes, or two
// adjacent last quotes, give "". Each marker word is found by a case-sensitive search of the whole
// line, so it counts even inside a path or an option value.
TEST(CmdLine, ProcessCommandLineTakesTheLastQuotedArgument) {
    const ProcessLineCase cases[] = {
        // Started by name with bare options: no quotes, no option text.
        {"QozPatch.exe -url x", "", {}, false, false},
        // Only the program path is quoted: the path is the option text, without options.
        {"\"Z:\\game\\bin\\QozPatch.exe\"", "Z:\\game\\bin\\QozPatch.exe", {}, false, false},
        {"\"prog\" \"-URL page?user=1 -TarvexPopupWebPage\"", "-URL page?user=1 -TarvexPopupWebPage",
         {{"-url", "page?user=1"}, {"-tarvexpopupwebpage", ""}}, false, false},
        // What follows the last quote is dropped.
        {"\"prog\" \"-a 1\" -b 2", "-a 1", {{"-a", "1"}}, false, false},
        // One quote only, or two adjacent quotes closing the line: no option text.
        {"prog \"-a 1", "", {}, false, false},
        {"\"prog\" \"\"", "", {}, false, false},
        {"\"", "", {}, false, false},
        {"\"\"", "", {}, false, false},
        // Nothing is unescaped.
        {"\"prog\" \"-a \\\"x\"", "x", {}, false, false},
        // The form the shell restart passes.
        {"\"Z:\\g\\Brennic.exe\" \"reRun prcId=42 -innerparam_selfupdate false -url u\"",
         "reRun prcId=42 -innerparam_selfupdate false -url u",
         {{"-innerparam_selfupdate", "false"}, {"-url", "u"}}, false, false},
        // Markers anywhere, inside longer words and the program path too, case-sensitive.
        {"\"Z:\\xCflgogMknibhg75966705y\\p.exe\"", "Z:\\xCflgogMknibhg75966705y\\p.exe", {}, true,
         false},
        {"p.exe RegldiElaupzc95712373", "", {}, false, true},
        {"p.exe CflgogMknibhg75966705 \"-a RegldiElaupzc95712373\"", "-a RegldiElaupzc95712373",
         {{"-a", "RegldiElaupzc95712373"}}, true, true},
        {"p.exe cflgogmknibhg75966705 REGLDIELAUPZC95712373", "", {}, false, false},
    };
    // Each case gets a fresh CmdLine, because markers set by one line would otherwise carry into
    // the next case.
    for (const ProcessLineCase& c : cases) {
        SCOPED_TRACE(c.line);
        CmdLine line;
        // parseProcessCmdLine fills args with the quoted text and options from parsing it, as the
        // case with the quoted "-a 1" shows.
        line.parseProcessCmdLine(c.line);
        EXPECT_EQ(line.args, c.args);
        EXPECT_EQ(line.options, c.options);
        EXPECT_EQ(line.installMarker, c.install);
        EXPECT_EQ(line.uninstallMarker, c.uninstall);
    }
}

// A later parse of an empty line can't undo a marker set earlier. Only the option text and the
// options are dropped.
TEST(CmdLine, EmptyOrNullLineKeepsTheMarkersAndClearsTheOptions) {
    CmdLine line;
    line.parseProcessCmdLine("p CflgogMknibhg75966705 RegldiElaupzc95712373 \"-a 1\"");
    ASSERT_TRUE(line.installMarker);
    // A null pointer and an empty string take the same path, and neither of them may fail.
    for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
        line.parseProcessCmdLine(empty);
        EXPECT_TRUE(line.installMarker);
        EXPECT_TRUE(line.uninstallMarker);
        EXPECT_EQ(line.args, "");
        EXPECT_TRUE(line.options.empty());
    }
}

// Option text given straight to parseArgs, with the map, the re-run flag and the parent process id
// it should produce.
struct ArgsCase {
    const char* text;
    Options options;
    bool reRun;
    int32_t parentProcessId;
};

// Tokens split on blanks, tabs, CR and LF. A token starting with '-' is a name, stored
// lower-cased. The next token is its value unless it starts with '-'. Tokens that are neither a
// name nor a value are dropped, so "-a 1 2" loses "2". A repeated name takes a later value, but a
// later bare "-a" keeps "1". The word "reRun" (exact case) with "prcId=" sets the flag. "-rerun"
// does too, and its value is the id. An id outside 0..2147483647 or not a number reads as 0, while
// the flag stays set.
TEST(CmdLine, ParseArgs) {
    const ArgsCase cases[] = {
        {"", {}, false, 0},
        {"-a 1 -a 2", {{"-a", "2"}}, false, 0},
        {"-a 1 -a", {{"-a", "1"}}, false, 0},
        {"-a -b v", {{"-a", ""}, {"-b", "v"}}, false, 0},
        {"-a 1 2", {{"-a", "1"}}, false, 0},
        {"stray -A\t1\r\n-B  \n x y", {{"-a", "1"}, {"-b", "x"}}, false, 0},
        {"- x", {{"-", "x"}}, false, 0},
        // A value never begins with '-'.
        {"-n -5", {{"-n", ""}, {"-5", ""}}, false, 0},
        {"-url http://h/p?user=a&x=-1", {{"-url", "http://h/p?user=a&x=-1"}}, false, 0},
        // Re-run forms.
        {"reRun prcId=123 -x 1", {{"-x", "1"}}, true, 123},
        {"reRun prcId= 77", {}, true, 77},
        {"-x 1 reRun prcId=", {{"-x", "1"}}, false, 0},
        {"reRun prcId=abc", {}, true, 0},
        {"reRun prcId=5 -reRun 7", {{"-rerun", "7"}}, true, 7},
        {"-RERUN 9", {{"-rerun", "9"}}, true, 9},
        {"-rerun", {{"-rerun", ""}}, true, 0},
        {"rerun prcId=5", {}, false, 0},
        // Numbers that are no process id.
        {"reRun prcId=-5", {}, true, 0},
        {"reRun prcId=4294967295", {}, true, 0},
        {"reRun prcId=2147483648", {}, true, 0},
        {"reRun prcId=2147483647", {}, true, 2147483647},
        {"reRun prcId=99999999999999999999", {}, true, 0},
    };
    // args is always the given text unchanged. parseArgs never rewrites it from the options.
    for (const ArgsCase& c : cases) {
        SCOPED_TRACE(c.text);
        CmdLine line;
        line.parseArgs(c.text);
        EXPECT_EQ(line.args, c.text);
        EXPECT_EQ(line.options, c.options);
        EXPECT_EQ(line.reRun, c.reRun);
        EXPECT_EQ(line.parentProcessId, c.parentProcessId);
    }
}

// parseArgs clears the options, reRun and parentProcessId before reading. Without that, "-a" and
// "-b" and the id 5 from the first call would remain.
TEST(CmdLine, ParseArgsStartsFromAClearedState) {
    CmdLine line;
    line.parseArgs("reRun prcId=5 -a 1 -b 2");
    line.parseArgs("-c 3");
    EXPECT_EQ(line.options, (Options{{"-c", "3"}}));
    EXPECT_FALSE(line.reRun);
    EXPECT_EQ(line.parentProcessId, 0);
}

// normaliseOptionName trims the whitespace, lower-cases the ASCII letters and puts a '-' in front
// when there is none. "--X" keeps both dashes. A blank name becomes "" with no lone dash, and "-"
// stays "-". In the last pair the two leading bytes pass through unchanged and only the final 'A'
// is lowered.
TEST(CmdLine, OptionNames) {
    const std::pair<const char*, const char*> names[] = {
        {"url", "-url"}, {" URL \t", "-url"}, {"-Url", "-url"}, {"--X", "--x"},
        {"", ""},        {" \r\n\t", ""},     {"-", "-"},       {"\xD5\x5C" "A", "-\xD5\x5C" "a"},
    };
    for (const auto& [in, out] : names) EXPECT_EQ(normaliseOptionName(in), out) << in;

    // hasOption and getOption normalise the name first, so "URL", " url " and "-EMPTY" all find
    // the stored entries.
    CmdLine line;
    line.parseArgs("-url page -empty");
    EXPECT_TRUE(line.hasOption("URL"));
    EXPECT_TRUE(line.hasOption(" url "));
    EXPECT_TRUE(line.hasOption("-EMPTY"));
    EXPECT_FALSE(line.hasOption("absent"));
    EXPECT_FALSE(line.hasOption(""));
    EXPECT_EQ(line.getOption("Url"), "page");
    EXPECT_EQ(line.getOption(""), "");
    EXPECT_EQ(line.getOption("absent"), "");
    // A miss, whether for an empty or an unknown name, returns a reference to one shared empty
    // string, so both calls give the same address.
    EXPECT_EQ(&line.getOption("absent"), &line.getOption(""));
}

// setOption normalises the name, stores the value and rebuilds args from the map. The map is
// ordered by name, so the text follows the sorted names: "-innerparam_selfupdate" before "-rerun"
// before "-url".
TEST(CmdLine, SetOptionRebuildsTheText) {
    CmdLine line;
    line.parseArgs("-url X -innerParam_selfUpdate true");
    line.setOption("reRun", "4242");
    line.setOption("innerParam_selfUpdate", "false");
    EXPECT_EQ(line.args, "-innerparam_selfupdate false -rerun 4242 -url X");

    // A name of blanks changes nothing, not even the text.
    line.args = "untouched";
    // The name trims to "", so setOption returns before it stores or rebuilds anything. Both args
    // and the map size stay as they were.
    line.setOption("  ", "v");
    EXPECT_EQ(line.args, "untouched");
    EXPECT_EQ(line.options.size(), 3u);

    // Without "-url" the text ends with a blank; an empty value leaves two blanks.
    line.parseArgs("-b 2 -a");
    // Each entry is written as name, blank, value, blank. For {"-a": "", "-b": "2"} that gives "-a
    // " + " " then "-b 2 ", so "-a  -b 2 ".
    line.rebuildArgs();
    EXPECT_EQ(line.args, "-a  -b 2 ");
    // clear empties the options, so rebuilding then yields an empty text.
    line.clear();
    line.rebuildArgs();
    EXPECT_EQ(line.args, "");
    line.setOption("URL", "");
    // With "-url" the text has no blank after the value, even when the value is empty.
    EXPECT_EQ(line.args, "-url ");
}

// "-url" sorts between "-m" and "-z" here, yet the reparsed map is equal. So the rebuilt text
// keeps the url value apart from the next name, and a valueless "-a" survives as "".
TEST(CmdLine, RebuiltTextParsesBackToTheSameOptions) {
    CmdLine line;
    line.parseArgs("-z 1 -URL http://h/?user=x -a -m 3");
    line.rebuildArgs();
    CmdLine again;
    again.parseArgs(line.args);
    EXPECT_EQ(again.options, line.options);
}

// clear resets reRun, parentProcessId, options and args, but the install marker found by the
// earlier parse stays set.
TEST(CmdLine, ClearKeepsTheMarkers) {
    CmdLine line;
    line.parseProcessCmdLine("p CflgogMknibhg75966705 \"reRun prcId=3 -a 1\"");
    line.clear();
    EXPECT_TRUE(line.installMarker);
    EXPECT_FALSE(line.reRun);
    EXPECT_EQ(line.parentProcessId, 0);
    EXPECT_TRUE(line.options.empty());
    EXPECT_EQ(line.args, "");
}

}  // namespace

namespace {

// The file is read in binary mode so that the trailing NUL byte is kept. A file that can't be
// opened reads as "".
std::string readAll(const std::string& osPath) {
    std::ifstream in(osPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// saveParams writes the option text followed by exactly one NUL. An empty option text still writes
// that single NUL byte.
TEST(CmdLineParams, SavedTextEndsWithOneNul) {
    TempFolder dir;
    const std::pair<const char*, std::string> cases[] = {
        {"QozPatch.exe -url x", std::string(1, '\0')},
        {"\"Z:\\g\\bin\\QozPatch.exe\"", std::string("Z:\\g\\bin\\QozPatch.exe") + '\0'},
        {"\"p\" \"-url http://h/?user=a -x\"", std::string("-url http://h/?user=a -x") + '\0'},
    };
    for (const auto& [process, expected] : cases) {
        CmdLine line;
        line.parseProcessCmdLine(process);
        ASSERT_TRUE(line.saveParams(dir.path("QozParams.par"))) << process;
        EXPECT_EQ(readAll(dir.os("QozParams.par")), expected) << process;
    }
}

// saveParams creates no missing folder. It returns false, and the folder "bin" is still absent
// afterwards.
TEST(CmdLineParams, MissingFolderFailsQuietly) {
    TempFolder dir;
    CmdLine line;
    line.parseArgs("-a 1");
    EXPECT_FALSE(line.saveParams(dir.path("bin\\QozParams.par")));
    EXPECT_FALSE(std::filesystem::exists(dir.os("bin")));
}

}  // namespace

namespace {

class CmdLineProcess : public GameFolderTest {};

// instance returns the same object every time. ensureParsed returns that object, parses the
// process's own command line once, sets parsed and saves the text to bin\QozParams.par.
TEST_F(CmdLineProcess, ParsedOnceAndSavedToTheGameFolder) {
    ASSERT_TRUE(xLogger::instance()->open(gamePath("cmd.log").c_str()));
    CmdLine& line = CmdLine::instance();
    EXPECT_EQ(&line, &CmdLine::instance());
    EXPECT_EQ(&line.ensureParsed(), &line);
    EXPECT_TRUE(line.parsed);

    CmdLine expected;
    // A separate CmdLine parses the same process line, so the singleton's result can be checked
    // field by field.
    expected.parseProcessCmdLine(plat::ownCommandLine().c_str());
    EXPECT_EQ(line.args, expected.args);
    EXPECT_EQ(line.options, expected.options);
    EXPECT_EQ(read("bin\\QozParams.par"), line.args + '\0');

    // Later calls neither parse nor write again.
    remove("bin/QozParams.par");
    // Had ensureParsed parsed again, the option "x" would be lost and the params file written
    // anew. Both checks below depend on it doing neither.
    line.setOption("x", "1");
    line.ensureParsed();
    EXPECT_EQ(line.getOption("x"), "1");
    EXPECT_FALSE(exists("bin\\QozParams.par"));

    // One log line, for the one parse.
    xLogger::destroy();
    const std::string log = read("cmd.log");
    const std::string text = gbk("解析命令行参数...");
    ASSERT_NE(log.find(text), std::string::npos);
    // Searching again from one past the first hit shows that the parse message occurs only once.
    EXPECT_EQ(log.find(text, log.find(text) + 1), std::string::npos);
}

// Without the bin folder the save fails. ensureParsed still marks the line parsed and does not
// create the folder.
TEST_F(CmdLineProcess, MissingBinFolderIsNoFailure) {
    remove("bin");
    CmdLine::instance().ensureParsed();
    EXPECT_TRUE(CmdLine::instance().parsed);
    EXPECT_FALSE(exists("bin"));
}

}  // namespace
