// The game's fonts ("data\config\engineConfig.xml") and the one question the self-update
// asks: where is the default font's file, in the game's font folder or the system's?
#pragma once
#include <string>
#include <vector>

struct FontEntry {
    std::string name;
    std::string cname;
    std::string file;
};

// The fonts tried, by file name + ".ttf", when the configuration names none.
extern const std::vector<std::string> defaultFontNames;

class FontConfig {
public:
    static FontConfig& instance();

    // Collects the fonts whose files exist, once.
    void load();
    // Full path of the default font's file (else of the first font found); empty when
    // no font was found.
    const std::string& defaultFontFile();
    // Forgets what was loaded (tests use one game folder each).
    void reset();

    std::vector<FontEntry> fonts;
    std::string defaultFont;
    bool loaded = false;
};
