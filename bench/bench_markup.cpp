// Rich-text markup and hit tests on the headless GUI library (NullRenderer, the DejaVu
// font of the Debian package):
//  1. parse 1 MiB of chat-like markup (colour tags, link tags), message by message,
//     with our parser; then the same text restricted to the library's tags (each link
//     tag replaced by its text between two colour tags) with both our parser and the
//     library's stock BasicRenderedStringParser; best of nine runs each; then one
//     string of 100, 200 and 400 KiB of escaped brackets against plain text of the
//     same size (best of three);
//  2. getIndexAtPoint on one line of 10 000 code points: the one-pass glyph search
//     against the prefix search that measures every prefix anew.
// Usage: bench_markup [MiB] [prefix-search queries] (defaults 1 and 10).
#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Null/Renderer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "xCEGUI/CaretQueries.h"
#include "xCEGUI/RichStringParser.h"
#include "xCEGUI/RichTextComponent.h"
#include "tools/tool_args.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Messages {
    std::vector<CEGUI::String> ours, stock;
    size_t bytes = 0;
};

// Chat lines: a coloured name, words, sometimes an item, quest or player link.
Messages makeMessages(size_t bytes) {
    static const char* words[] = {"hello", "anyone", "for", "the", "dungeon", "run", "need",
                                  "healer", "lfg", "selling", "cheap", "wts", "ok", "thanks",
                                  "gg", "see", "you", "at", "the", "gate", "tonight"};
    static const char* colours[] = {"FFFFDC00", "FF50F050", "FFFFFFFF", "FF8080FF"};
    std::mt19937 rng(42);
    Messages m;
    while (m.bytes < bytes) {
        std::string ours = std::string("[colour='") + colours[rng() % 4] + "']Player" +
                           std::to_string(rng() % 10000) + ": [colour='FFFFFFFF']";
        std::string stock = ours;
        const int n = 4 + int(rng() % 12);
        for (int i = 0; i < n; ++i) {
            if (rng() % 6 == 0) {
                const std::string data = std::to_string(rng() % 100000) + ":" +
                                         std::to_string(rng() % 50) + ":FF00FF00";
                const std::string text = std::string("Sword of ") + words[rng() % 21];
                const char* tags[] = {"il", "tl", "wl", "nl"};
                const char* tag = tags[rng() % 4];
                ours += std::string("[") + tag + "='" + (tag[0] == 'n' ? text : data + ";" + text) +
                        "'] ";
                stock += "[colour='FF00FF00']" + text + "[colour='FFFFFFFF'] ";
            } else {
                const char* w = words[rng() % 21];
                ours += std::string(w) + ' ';
                stock += std::string(w) + ' ';
            }
        }
        ours += '\n';
        stock += '\n';
        m.bytes += ours.size();
        m.ours.push_back(CEGUI::String(ours));
        m.stock.push_back(CEGUI::String(stock));
    }
    return m;
}

size_t totalBytes(const std::vector<CEGUI::String>& v) {
    size_t n = 0;
    for (const CEGUI::String& s : v) n += s.length();
    return n;
}

template <typename F>
double best(int runs, F&& f) {
    double b = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double t0 = now();
        f();
        b = std::min(b, now() - t0);
    }
    return b;
}

// The prefix search: measure the first i code points for i = 0, 1, ... until wider.
size_t prefixSearch(const CEGUI::Font& font, const CEGUI::String& text, float x) {
    for (size_t i = 0; i <= text.length(); ++i)
        if (font.getTextExtent(text.substr(0, i)) > x) return i ? i - 1 : 0;
    return text.length();
}

} // namespace

constexpr int kHitQueries = 2000;  // points of the one-pass hit test; the prefix search takes the first ones

int main(int argc, char** argv) {
    const ToolArgs args("bench_markup",
                        "usage: bench_markup [MiB [prefix-search queries]]  (MiB 1 to 64, default 1;\n"
                        "       queries 0 to 2000, default 10)\n");
    args.helpIfAsked(argc, argv);
    if (argc > 3) args.fail("too many arguments");
    const size_t mib = argc > 1 ? size_t(args.number(argv[1], "MiB", 1, 64)) : 1;
    const int slowQueries = argc > 2 ? int(args.number(argv[2], "queries", 0, kHitQueries)) : 10;
    CEGUI::NullRenderer& renderer = CEGUI::NullRenderer::create();
    renderer.setDisplaySize(CEGUI::Sizef(1024, 768));
    auto* rp = new CEGUI::DefaultResourceProvider;
    rp->setResourceGroupDirectory("fonts", "/usr/share/cegui-0.8.7/fonts/");
    CEGUI::System::create(renderer, rp, nullptr, nullptr, nullptr, "", "/dev/null");
    CEGUI::Font::setDefaultResourceGroup("fonts");
    CEGUI::Font& font = CEGUI::FontManager::getSingleton().createFromFile("DejaVuSans-10-NoScale.font");
    CEGUI::System::getSingleton().getDefaultGUIContext().setDefaultFont(&font);
    CEGUI::Window* owner = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "chat");

    // 1. Parsing.
    const Messages m = makeMessages(mib << 20);
    xcegui::RichStringParser ours;
    CEGUI::BasicRenderedStringParser stock;
    size_t piecesOurs = 0, piecesStock = 0;
    const double tOurs = best(9, [&] {
        piecesOurs = 0;
        for (const CEGUI::String& s : m.ours)
            piecesOurs += ours.parse(s, &font, nullptr, owner).getComponentCount();
    });
    // Both parsers on the same text: the one with library tags only.
    size_t piecesOursStock = 0;
    const double tOursStock = best(9, [&] {
        piecesOursStock = 0;
        for (const CEGUI::String& s : m.stock)
            piecesOursStock += ours.parse(s, &font, nullptr, owner).getComponentCount();
    });
    const double tStock = best(9, [&] {
        piecesStock = 0;
        for (const CEGUI::String& s : m.stock)
            piecesStock += stock.parse(s, &font, nullptr).getComponentCount();
    });
    const double mOurs = double(totalBytes(m.ours)) / 1048576.0;
    const double mStock = double(totalBytes(m.stock)) / 1048576.0;
    std::printf("parse, %zu messages:\n", m.ours.size());
    std::printf("  ours  on the link text        %6.2f MiB in %7.1f ms = %6.1f MiB/s, %zu pieces\n",
                mOurs, tOurs * 1e3, mOurs / tOurs, piecesOurs);
    std::printf("  ours  on the library-tag text %6.2f MiB in %7.1f ms = %6.1f MiB/s, %zu pieces\n",
                mStock, tOursStock * 1e3, mStock / tOursStock, piecesOursStock);
    std::printf("  stock on the library-tag text %6.2f MiB in %7.1f ms = %6.1f MiB/s, %zu pieces\n",
                mStock, tStock * 1e3, mStock / tStock, piecesStock);
    std::printf("  ours / stock throughput on the same text: %.2fx\n", tStock / tOursStock);

    // Escaped brackets: one string of "\\[" pairs against one of plain letters of the
    // same size; the time per code point should not grow with the string.
    std::printf("one string of escapes (\\[) against plain text, ours:\n");
    for (size_t kib : {100, 200, 400}) {
        CEGUI::String escapes, plain;
        for (size_t i = 0; i < kib * 1024 / 2; ++i) {
            escapes += "\\[";
            plain += "ab";
        }
        const double tEsc = best(3, [&] { (void)ours.parse(escapes, &font, nullptr, owner); });
        const double tPlain = best(3, [&] { (void)ours.parse(plain, &font, nullptr, owner); });
        std::printf("  %3zu KiB: escapes %8.2f ms, plain %8.2f ms, escapes / plain per byte %.2fx\n",
                    kib, tEsc * 1e3, tPlain * 1e3, tEsc / tPlain);
    }

    // 2. Hit test on one long line.
    CEGUI::String line;
    for (int i = 0; i < 10000; ++i) line += CEGUI::utf32("abcdefghij klmnopqrstuvwxyz"[i % 27]);
    CEGUI::RenderedString rs;
    rs.appendComponent(xcegui::RichTextComponent(line, &font));
    const float width = rs.getPixelSize(owner, 0).d_width;
    std::mt19937 rng(1);
    std::vector<float> xs;
    for (int i = 0; i < kHitQueries; ++i) xs.push_back(float(rng() % 100000) / 100000.0f * width);
    size_t sum = 0;
    const double tFast = best(3, [&] {
        for (float x : xs) sum += xcegui::getIndexAtPoint(rs, owner, CEGUI::Vector2f(x, 5));
    });
    size_t mismatches = 0;
    const double tSlow = best(1, [&] {
        for (int i = 0; i < slowQueries; ++i) {
            const size_t a = prefixSearch(font, line, xs[size_t(i)]);
            const size_t b = xcegui::getIndexAtPoint(rs, owner, CEGUI::Vector2f(xs[size_t(i)], 5));
            mismatches += a != b;
        }
    });
    std::printf("getIndexAtPoint, 10000 code points, %.0f px wide:\n", width);
    std::printf("  one pass:      %9.1f us per query (%zu queries)\n",
                tFast / double(xs.size()) * 1e6, xs.size());
    if (slowQueries > 0)
        std::printf("  prefix search: %9.1f us per query (%d queries), %zu answers differ\n",
                    tSlow / slowQueries * 1e6, slowQueries, mismatches);
    (void)sum;

    CEGUI::WindowManager::getSingleton().destroyWindow(owner);
    CEGUI::System::destroy();
    CEGUI::NullRenderer::destroy(renderer);
    return mismatches ? 1 : 0;
}
