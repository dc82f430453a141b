// demo_skin FOLDER: draws the launcher's demo skin pictures into FOLDER (a system path;
// normally the game folder's "res"): the 900 x 539 title pictures with alpha, the
// normal/hover/pressed pictures of the close, minimise and head buttons, the status
// line's and the progress bar's pictures; the title pictures have a light track behind
// each bar. Every pixel is drawn here. Each picture is written whole or not at all (a
// temporary beside it renamed over it): on a full disk the tool says why and stops,
// and every picture already there stays as it was. A temporary being written is
// removed when SIGINT, SIGTERM or SIGHUP ends the tool.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/gui/gui.h"
#include "platform/os.h"
#include "platform/os_replace.h"

namespace {

std::string folder;

bool save(const gui::Picture& p, const char* name) {
    const std::string path = folder + "/" + name;
    if (p.savePng(path)) return true;
    std::fprintf(stderr, "demo_skin: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

bool title(const char* name, uint32_t top, uint32_t bottom, uint32_t accent) {
    gui::Picture p(900, 539);
    p.clear();
    // The window's body with rounded corners (transparent around them).
    p.gradient({0, 0, 900, 539}, top, bottom, 22);
    p.frame({1, 1, 898, 537}, 0xC0FFFFFF & accent, 2, 22);
    // An emblem on the left.
    for (int i = 0; i < 5; ++i)
        p.frame({40 + i * 14, 150 + i * 14, 160 - i * 28, 160 - i * 28}, 0x60FFFFFF, 3, 80 - i * 14);
    p.fill({96, 206, 48, 48}, accent, 24);
    p.text("Brennic", 52, 340, 34, 0xFFFFFFFF, true);
    p.text(std::string("\xB5\xC7\xC2\xBC\xC6\xF7"), 88, 386, 22, 0xD0FFFFFF, false);  // 登录器 in GBK
    // The caption band and the panel under the controls.
    p.gradient({230, 112, 620, 30}, 0x50FFFFFF, 0x10FFFFFF, 8);
    p.text("Brennic", 246, 116, 18, 0xFFFFFFFF, true);
    p.fill({240, 138, 600, 320}, 0x40000000, 10);
    p.frame({250, 142, 550, 269}, 0x80FFFFFF, 1);
    p.fill({252, 144, 546, 265}, 0xFFF4F6FA);
    p.text("Loading...", 470, 262, 20, 0xFF7A8699, false);
    p.fill({256, 408, 546, 46}, 0x50000000, 6);
    // A light track under each progress bar (the launcher places them at (260, 425) and
    // (260, 439), 538 x 11): the launcher writes their percentages in black over this
    // picture, which must read on the bar's unfilled part as on its green fill.
    for (int y : {425, 439}) p.gradient({260, y, 538, 11}, 0xFFE8EDF4, 0xFFC4CEDC, 4);
    return save(p, name);
}

bool buttonSet(const char* base, int w, int h, bool close) {
    const char* states[3] = {"pt2", "gl", "dx"};
    const uint32_t fills[3][2] = {
        {0xFF3A5C8C, 0xFF23395A}, {0xFF5A86C4, 0xFF3A5C8C}, {0xFF1B2C46, 0xFF2A4266}};
    for (int s = 0; s < 3; ++s) {
        gui::Picture p(w, h);
        p.clear();
        const uint32_t bgTop = close && s == 1 ? 0xFFE0504A : fills[s][0];
        const uint32_t bgBottom = close && s == 1 ? 0xFFB0302A : fills[s][1];
        p.gradient({0, 0, w, h}, bgTop, bgBottom, 3);
        if (close) {
            p.line(w * 0.32, h * 0.28, w * 0.68, h * 0.72, 0xFFFFFFFF, 2);
            p.line(w * 0.68, h * 0.28, w * 0.32, h * 0.72, 0xFFFFFFFF, 2);
        } else {
            p.line(w * 0.28, h * 0.62, w * 0.72, h * 0.62, 0xFFFFFFFF, 2);
        }
        const std::string name = std::string(base) + (s == 0 ? std::string("pt2") : states[s]) + ".png";
        if (!save(p, name.c_str())) return false;
    }
    return true;
}

bool headSet() {
    const char* names[3] = {"Headpt.png", "Headgl.png", "Headdx.png"};
    const uint32_t tops[3] = {0xFF2E4C78, 0xFF4670A8, 0xFF1E3252};
    for (int s = 0; s < 3; ++s) {
        gui::Picture p(146, 25);
        p.clear();
        p.gradient({0, 0, 146, 25}, tops[s], 0xFF162640, 12);
        p.frame({1, 1, 144, 23}, 0x90FFFFFF, 1, 11);
        if (!save(p, names[s])) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    plat::ignoreFileSizeSignal();  // a write past the size limit fails, it does not kill
    plat::removeTemporariesOnSignal();
    const char* const usage = "usage: demo_skin FOLDER\n";
    if (argc != 2) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    folder = argv[1];
    if (folder == "--help" || folder == "-h") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (folder[0] == '-') {  // "./-name" names such a folder
        std::fprintf(stderr, "demo_skin: unknown option %s\n%s", folder.c_str(), usage);
        return 2;
    }
    bool ok = title("title.png", 0xFF1F3A66, 0xFF0B1424, 0xFF4FA3FF) &&
              title("title_zivoz.png", 0xFF5A2A66, 0xFF1A0B24, 0xFFFF7FD0);
    ok = ok && buttonSet("Close", 27, 23, true);
    // The minimise set is named Minpt2/Mingl/Mindx like the close set.
    ok = ok && buttonSet("Min", 21, 11, false);
    ok = ok && headSet();
    {
        gui::Picture p(359, 14);
        p.clear();
        p.fill({0, 0, 359, 14}, 0x60FFFFFF, 4);
        ok = ok && save(p, "Textbg.png");
    }
    {
        gui::Picture p(538, 11);
        p.clear();
        p.gradient({0, 0, 538, 11}, 0xFF7FF0C0, 0xFF1FA070, 4);
        ok = ok && save(p, "Progress.png");
    }
    return ok ? 0 : 1;
}
