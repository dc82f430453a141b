// A fresh game folder for each configuration test: a temporary folder that the
// file-access service resolves resource paths against, fonts folders of its own, and
// every configuration singleton back in its first state.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "dovo/config/CmdLine.h"
#include "dovo/config/FontConfig.h"
#include "dovo/config/RootAddress.h"
#include "dovo/config/xConfig.h"
#include "dovo/xFileSystem.h"
#include "platform/os.h"
#include "support/temp_folder.h"

// The program's text (code page 936) of a UTF-8 literal.
inline std::string gbk(const std::string& utf8) { return plat::utf8ToGbk(utf8); }

inline void resetConfigSingletons() {
    CmdLine::instance().reset();
    xConfig::instance().reset();
    RootCfgLoader::instance().reset();
    FontConfig::instance().reset();
}

class GameFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(game.os("bin"));
        std::filesystem::create_directories(game.os("userfonts"));
        std::filesystem::create_directories(game.os("sysfonts"));
        setenv("QOZ_USER_FONTS_DIR", game.os("userfonts").c_str(), 1);
        setenv("QOZ_SYSTEM_FONTS_DIR", game.os("sysfonts").c_str(), 1);
        xFileSystem::instance().setGameFolder(game.path());
        resetConfigSingletons();
    }
    void TearDown() override {
        resetConfigSingletons();
        xFileSystem::instance().setGameFolder("");
        unsetenv("QOZ_USER_FONTS_DIR");
        unsetenv("QOZ_SYSTEM_FONTS_DIR");
    }

    // A file of the game folder as the program names it, and as the system does.
    std::string gamePath(const std::string& gbkRelative) const { return game.path(gbkRelative); }
    std::string osPath(const std::string& relative) const {
        std::string r = relative;
        std::replace(r.begin(), r.end(), '\\', '/');
        return game.os(r);
    }
    void write(const std::string& relative, const std::string& text) const {
        std::string os = osPath(relative);
        std::filesystem::create_directories(std::filesystem::path(os).parent_path());
        std::ofstream(os, std::ios::binary) << text;
    }
    std::string read(const std::string& relative) const {
        std::ifstream in(osPath(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& relative) const {
        return std::filesystem::exists(std::filesystem::symlink_status(osPath(relative)));
    }
    void makeFolder(const std::string& relative) const {
        std::filesystem::create_directories(osPath(relative));
    }
    void remove(const std::string& relative) const { std::filesystem::remove_all(osPath(relative)); }
    unsigned mode(const std::string& relative) const {
        struct stat st {};
        if (lstat(osPath(relative).c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }
    // The names in a folder, sorted.
    std::vector<std::string> list(const std::string& relative) const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(osPath(relative)))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder game;
};
