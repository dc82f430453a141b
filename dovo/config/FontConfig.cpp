#include "dovo/config/FontConfig.h"

#include <tinyxml.h>

#include <algorithm>

#include "dovo/xFileSystem.h"
#include "dovo/xString.h"
#include "dovo/xXml.h"
#include "platform/fonts.h"
#include "platform/os.h"

const std::vector<std::string> defaultFontNames = {
    "msyh",    "simsun", "STZHONGS", "simfang",  "STFANGSO", "simhei",  "STXIHEI", "simkai",
    "simli",   "STKAITI", "STLITI",  "STXINWEI", "SURSONG",  "FZSTK",   "FZYTK"};

namespace {
const FontEntry emptyFontEntry;

// Fonts on Linux live in subfolders of the fonts folders (".../truetype/<vendor>/"):
// the folders below a fonts folder are searched too, level by level (the shallowest
// file wins), to a bounded depth and number, so that linked folders cannot make the
// walk endless.
constexpr int kFontFolderDepth = 4;
constexpr size_t kFontFolderLimit = 4096;

// folder (a folder path ending in a backslash) and the folders below it, breadth first,
// in name order on each level.
void addFolderTree(const std::string& folder, std::vector<std::string>& out) {
    out.push_back(folder);
    std::vector<std::string> level{folder};
    size_t seen = 1;
    for (int depth = 1; depth <= kFontFolderDepth && !level.empty(); ++depth) {
        std::vector<std::string> next;
        for (const std::string& parent : level) {
            std::vector<plat::FolderEntry> entries;
            if (!plat::listFolder(parent, entries)) continue;
            std::vector<std::string> names;
            for (const plat::FolderEntry& e : entries)
                if (e.isFolder) names.push_back(e.name);
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) {
                if (seen++ >= kFontFolderLimit) break;
                next.push_back(parent + name + "\\");
            }
        }
        out.insert(out.end(), next.begin(), next.end());
        level.swap(next);
    }
}
}  // namespace

FontConfig& FontConfig::instance() {
    // Created on first use and kept for the life of the process.
    static FontConfig* config = new FontConfig;
    return *config;
}

void FontConfig::reset() {
    fonts.clear();
    defaultFont.clear();
    loaded = false;
}

void FontConfig::load() {
    if (loaded) return;
    loaded = true;

    // The game's own font folder, then the user's and the system's fonts folders, each
    // with the folders below it. A folder the platform cannot name is left out (an
    // empty folder would make the file name relative to the working folder).
    std::vector<std::string> folders;
    folders.push_back(resPath("data\\gui\\fonts"));
    for (bool user : {true, false}) {
        std::string folder;
        if (plat::fontsFolder(user, folder) && !folder.empty()) {
            normalisePathInPlace(folder, true);
            if (folder.empty()) continue;
            if (folder.back() != '\\') folder += '\\';
            addFolderTree(folder, folders);
        }
    }
    auto locate = [&folders](FontEntry& entry, const std::string& fileName) {
        for (const std::string& folder : folders) {
            std::string candidate = folder + fileName;
            if (pathExists(candidate)) {
                entry.file = candidate;
                return true;
            }
        }
        return false;
    };

    xXmlReader reader;
    xInStreamPtr in(xFileSystem::instance().openRead(resPath("data\\config\\engineConfig.xml")));
    TiXmlElement* list = reader.load(in) ? reader.find("Config\\Fonts") : nullptr;
    if (list) {
        getXmlAttr(list, "default", defaultFont);
        trim(defaultFont, true, true);
        toLower(defaultFont);
        if (defaultFont.empty()) defaultFont = "msyh";
        for (TiXmlElement* e = list->FirstChildElement("Font"); e;
             e = e->NextSiblingElement("Font")) {
            FontEntry entry;
            getXmlAttr(e, "name", entry.name);
            trim(entry.name, true, true);
            toLower(entry.name);
            getXmlAttr(e, "cname", entry.cname);
            getXmlAttr(e, "file", entry.file);
            if (entry.name.empty() || entry.file.empty()) continue;
            std::string fileName = entry.file;
            if (locate(entry, fileName)) fonts.push_back(entry);
        }
        return;
    }

    defaultFont = "msyh";
    for (const std::string& name : defaultFontNames) {
        FontEntry entry;
        entry.name = name;
        if (locate(entry, name + ".ttf")) fonts.push_back(entry);
    }
}

const std::string& FontConfig::defaultFontFile() {
    load();
    for (const FontEntry& e : fonts)
        if (e.name == defaultFont) return e.file;
    if (!fonts.empty()) return fonts.front().file;
    return emptyFontEntry.file;
}
