// test.sh, the script CI runs, from checkouts at paths code page 936 can and cannot hold.
// The launcher refuses to run from a path it cannot hold, and the tests start it and the
// tools from their build folders: every build and every test run must happen at a path
// it can hold, and the results must still land in the checkout. The builds and test runs
// themselves are stand-ins here (cmake, ctest, xvfb-run and fuzz/run.sh that note where
// they were asked to work); what is checked is where test.sh puts them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/os.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace fs = std::filesystem;

namespace {

void writeScript(const std::string& path, const std::string& text) {
    writeOsFile(path, text);
    chmod(path.c_str(), 0755);
}

// A checkout of test.sh at folder, with nothing to install and one fuzzer source; the
// programs of $QOZ_TEST_BIN come first on its PATH.
void makeCheckout(const std::string& folder) {
    fs::create_directories(folder + "/tools");
    fs::create_directories(folder + "/fuzz");
    fs::copy_file(std::string(QOZ_SOURCE_DIR) + "/test.sh", folder + "/test.sh");
    writeOsFile(folder + "/tools/install_deps.sh", "# everything is installed\nPATH=$QOZ_TEST_BIN:$PATH\n");
    fs::copy_file(std::string(QOZ_SOURCE_DIR) + "/tools/virtual_display.sh", folder + "/tools/virtual_display.sh");
    writeOsFile(folder + "/fuzz/fuzz_x.cpp", "");
    writeScript(folder + "/fuzz/run.sh", "#!/bin/sh\necho \"fuzz $(cd \"$1\" && pwd -P)\" >> \"$QOZ_TEST_RECORD\"\n");
}

// Stand-ins in bin: each notes the folder it works in (as the system resolves it) in
// $QOZ_TEST_RECORD. The ctest of the normal build ("build") leaves a screenshot in
// artefacts/, and a ctest ends with the status $QOZ_TEST_FAIL_IN names its folder with.
void makeStandIns(const std::string& bin) {
    fs::create_directories(bin);
    writeScript(bin + "/cmake",
                "#!/bin/bash\n"
                "if [ \"$1\" = --build ]; then echo \"build $(cd \"$2\" && pwd -P)\" >> \"$QOZ_TEST_RECORD\"; exit; fi\n"
                "while [ $# -gt 0 ]; do [ \"$1\" = -B ] && b=$2; shift; done\n"
                "mkdir -p \"$b/fuzz\" && echo \"configure $(cd \"$b\" && pwd -P)\" >> \"$QOZ_TEST_RECORD\"\n");
    writeScript(bin + "/ctest",
                "#!/bin/bash\n"
                "echo \"ctest $(pwd -P)\" >> \"$QOZ_TEST_RECORD\"\n"
                "if [ \"${PWD##*/}\" = build ]; then mkdir -p artefacts && echo picture > artefacts/window.png; fi\n"
                "if [ \"${PWD##*/}\" = \"${QOZ_TEST_FAIL_IN:-}\" ]; then echo 'tests failed'; exit 8; fi\n"
                "echo '100% tests passed, 0 tests failed out of 1'\n");
    writeScript(bin + "/xvfb-run",
                "#!/bin/bash\n"
                "while [ \"$1\" = -a ] || [ \"$1\" = -s ]; do [ \"$1\" = -s ] && shift; shift; done\n"
                "exec \"$@\"\n");
}

bool holdable(const std::string& utf8) {
    bool lossy = false;
    plat::utf8ToGbk(utf8, &lossy);
    return !lossy;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

} // namespace

TEST(TestScript, BuildsAndTestsWhereTheLauncherCanRun) {
    struct Case {
        const char* folder;
        bool moved;          // code page 936 cannot hold it
        const char* failIn;  // the build folder whose tests fail ("": none)
        int status;
        const char* via = "";  // started through a link of this name to the checkout
    } cases[] = {
        {"check out 演示", false, "", 0},
        {"j\xC3\xB6rg/x", true, "", 0},
        {"Se\xC3\xB1or \xF0\x9F\x98\x80", true, "", 0},
        {"j\xC3\xB6rg/x", true, "", 0, "link"},
        // Results come back, and the folder goes, also when tests fail.
        {"j\xC3\xB6rg/x", true, "build", 8},
        {"j\xC3\xB6rg/x", true, "build-asan", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + ", tests failing in " + c.failIn + ", through " + c.via);
        TempFolder t;
        const std::string checkout = t.os(c.folder);
        makeCheckout(checkout);
        makeStandIns(t.os("bin"));
        fs::create_directories(t.os("tmp"));
        const std::string record = t.os("record.txt");
        std::string started = checkout;
        if (*c.via) {
            started = t.os(c.via);
            fs::create_directory_symlink(checkout, started);
        }
        const testsupport::ToolRun r = testsupport::runTool(started + "/test.sh", {},
                                     {"QOZ_TEST_BIN=" + t.os("bin"), "TMPDIR=" + t.os("tmp"),
                                      "QOZ_TEST_RECORD=" + record, std::string("QOZ_TEST_FAIL_IN=") + c.failIn},
                                     "", 30000);
        ASSERT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.status, c.status) << r.output;

        const std::string said = "building and testing in ";
        const size_t at = r.output.find(said);
        std::string out = checkout;
        if (c.moved) {
            ASSERT_NE(at, std::string::npos) << r.output;
            out = r.output.substr(at + said.size(), r.output.find(' ', at + said.size()) - at - said.size());
            EXPECT_EQ(out.rfind(t.os("tmp/"), 0), 0u) << out;
        } else {
            EXPECT_EQ(at, std::string::npos) << r.output;
        }
        // Every build, test run and fuzzer run, in the folder of the run.
        const std::vector<std::string> steps = lines(readOsFile(record));
        EXPECT_GE(steps.size(), c.status ? 3u : 13u) << readOsFile(record);
        for (const std::string& step : steps) {
            const std::string folder = step.substr(step.find(' ') + 1);
            EXPECT_TRUE(holdable(folder)) << step;
            EXPECT_EQ(folder.rfind(out + "/build", 0), 0u) << step;
        }
        // Nothing of the run is left but its results, where they always are.
        EXPECT_TRUE(fs::is_empty(t.os("tmp")));
        EXPECT_NE(readOsFile(checkout + "/build-asan/ctest.log").find("tests"), std::string::npos);
        EXPECT_EQ(fs::exists(checkout + "/build/artefacts/window.png"), std::string(c.failIn) != "build-asan");
    }
}
