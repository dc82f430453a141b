// A fresh game folder for the launcher's tests: a temporary folder that resource paths
// resolve against, with the configuration singletons back in their first state.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dovo/config/CmdLine.h"
#include "dovo/config/FontConfig.h"
#include "dovo/config/RootAddress.h"
#include "dovo/config/xConfig.h"
#include "dovo/xFileSystem.h"
#include "launcher/InstallReport.h"
#include "launcher/LauncherGlobals.h"
#include "platform/os.h"
#include "support/temp_folder.h"

inline std::string gbk(const std::string& utf8) { return plat::utf8ToGbk(utf8); }

// Fixture that gives each test its own TempFolder as the game folder, with a bin folder made and
// the configuration singletons reset before and after the test.
class LauncherFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(game.os("bin"));
        xFileSystem::instance().setGameFolder(game.path());
        reset();
    }
    void TearDown() override {
        reset();
        // Clears the game folder so no later test resolves paths against this test's folder.
        xFileSystem::instance().setGameFolder("");
    }
    // Puts the four configuration singletons and the launcher globals installReportCfg and
    // reRunFlag back to their default state.
    static void reset() {
        CmdLine::instance().reset();
        xConfig::instance().reset();
        RootCfgLoader::instance().reset();
        FontConfig::instance().reset();
        installReportCfg = InstallReportCfg();
        reRunFlag = false;
    }
    // Parses a command line of the Windows form: the program, then the option text.
    static void commandLine(const std::string& optionText) {
        CmdLine::instance().reset();
        // For optionText "-x" the line is "Z:\game\bin\QozPatch" "-x", so the whole option text is
        // one quoted argument.
        const std::string line = "\"Z:\\game\\bin\\QozPatch\" \"" + optionText + "\"";
        CmdLine::instance().parseProcessCmdLine(line.c_str());
        CmdLine::instance().parsed = true;
    }
    // Turns backslashes into slashes, so "res\a.txt" resolves as game.os("res/a.txt").
    std::string os(const std::string& relative) const {
        std::string r = relative;
        for (char& c : r)
            if (c == '\\') c = '/';
        return game.os(r);
    }
    void write(const std::string& relative, const std::string& bytes) const {
        const std::string p = os(relative);
        // Makes missing parent folders first, so nested paths can be written.
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string read(const std::string& relative) const {
        std::ifstream in(os(relative), std::ios::binary);
        // A missing file gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& relative) const {
        // symlink_status makes a dangling symlink count as existing.
        return std::filesystem::exists(std::filesystem::symlink_status(os(relative)));
    }
    TempFolder game;
};
