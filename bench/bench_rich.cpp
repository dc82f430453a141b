// Received rich text on the headless GUI library (NullRenderer, the TaharezLook data
// and the DejaVu font of the Debian package):
//  1. word steps in the rich edit box over one run of CJK code points without blanks
//     (5 000 and 40 000 of them): a double click in the middle of the run in a
//     read-only box, and Ctrl+Right from its start;
//  2. the edit box's parser on 1 000 "image" tags naming an image that does not exist
//     and on 1 000 "an" tags naming a file that does not exist: time per parse and the
//     bytes each parse adds to the library's log; and one key typed at the end of an
//     editable box holding 2 000 distinct "an" file names that do not exist (each failed
//     load throws and logs inside the library): time and log bytes per key; chat
//     messages naming 200 fresh missing "an" files, against messages of 200 colour
//     tags, and one message of 8 000 fresh names: time and log bytes per message;
//  3. link registry: 2 000 windows created and destroyed with the registry empty and
//     with it full (256 areas a record), and one string of 10 000 links drawn again
//     and again (time per redraw), all of one link data and all of distinct ones;
//  4. received text in a read-only word-wrapped box (text area about 390 pixels wide):
//     setText and one drawn frame for 10 000 and 80 000 code points of a run of letters,
//     a run of colour tags, chat words, window tags and links, and window tags at a
//     text area 0 pixels wide;
//  5. one typed key and one Backspace at the end of 4 000 and 32 000 code points of
//     chat words in an editable word-wrapped box (each with its drawn frame).
// Usage: bench_rich [largest run] [runs of each word step] (defaults 40000 and 3; the
// best run is shown).
#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Null/Renderer.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xCEGUI/LinkManager.h"
#include "xCEGUI/RichStringParser.h"
#include "xCEGUI/elements/CEGUIRichEditbox.h"
#include "xCEGUI/elements/xElements.h"
#include "xCEGUI/elements/xRichEditboxParser.h"
#include "tools/tool_args.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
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

long fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

CEGUI::String repeated(const char* piece, int n) {
    CEGUI::String s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const ToolArgs args("bench_rich",
                        "usage: bench_rich [largest run [runs]]  (largest run 5000 to 1000000,\n"
                        "       default 40000; runs of each word step 1 to 100, default 3)\n");
    args.helpIfAsked(argc, argv);
    if (argc > 3) args.fail("too many arguments");
    const size_t largest = argc > 1 ? size_t(args.number(argv[1], "largest run", 5000, 1000000)) : 40000;
    const int stepRuns = argc > 2 ? int(args.number(argv[2], "runs", 1, 100)) : 3;
    const std::string logPath = "/tmp/bench_rich." + std::to_string(::getpid()) + ".log";
    CEGUI::Exception::setStdErrEnabled(false);
    CEGUI::NullRenderer& renderer = CEGUI::NullRenderer::create();
    renderer.setDisplaySize(CEGUI::Sizef(1024, 768));
    auto* rp = new CEGUI::DefaultResourceProvider;
    const std::string data = "/usr/share/cegui-0.8.7/";
    rp->setResourceGroupDirectory("schemes", data + "schemes/");
    rp->setResourceGroupDirectory("imagesets", data + "imagesets/");
    rp->setResourceGroupDirectory("fonts", data + "fonts/");
    rp->setResourceGroupDirectory("looknfeels", data + "looknfeel/");
    rp->setResourceGroupDirectory("empty", "/nonexistent-bench-rich/");
    rp->setDefaultResourceGroup("empty");
    CEGUI::System::create(renderer, rp, nullptr, nullptr, nullptr, "", logPath);
    CEGUI::ImageManager::setImagesetDefaultResourceGroup("imagesets");
    CEGUI::Font::setDefaultResourceGroup("fonts");
    CEGUI::Scheme::setDefaultResourceGroup("schemes");
    CEGUI::WidgetLookManager::setDefaultResourceGroup("looknfeels");
    CEGUI::SchemeManager::getSingleton().createFromFile("TaharezLook.scheme");
    xcegui::registerElements();
    xcegui::registerTaharezLookMappings();
    CEGUI::GUIContext& gui = CEGUI::System::getSingleton().getDefaultGUIContext();
    CEGUI::Font& font = CEGUI::FontManager::getSingleton().createFromFile("DejaVuSans-10-NoScale.font");
    gui.setDefaultFont(&font);
    CEGUI::WindowManager& wm = CEGUI::WindowManager::getSingleton();
    CEGUI::Window* root = wm.createWindow("DefaultWindow", "root");
    gui.setRootWindow(root);
    static xcegui::LinkManager links;

    // 1. Word steps.
    auto* box = static_cast<CEGUI::RichEditbox*>(wm.createWindow("TaharezLook/RichEditbox", "box"));
    root->addChild(box);
    box->setArea(CEGUI::URect(cegui_absdim(10), cegui_absdim(10), cegui_absdim(410), cegui_absdim(310)));
    box->activate();
    std::printf("word steps over one run of CJK code points without blanks:\n");
    for (size_t n : {size_t(5000), largest}) {
        CEGUI::String run;
        for (size_t i = 0; i < n; ++i) run += CEGUI::utf32(0x4E00 + i % 256);
        box->setReadOnly(false);
        box->setText(run);
        box->setReadOnly(true);
        gui.injectMousePosition(20, 20);
        const double tDouble = best(stepRuns, [&] {
            box->setCaratIndex(n / 2);
            gui.injectMouseButtonDoubleClick(CEGUI::LeftButton);
        });
        const size_t selected = box->getSelectionLength();
        box->setReadOnly(false);
        const double tRight = best(stepRuns, [&] {
            box->setCaratIndex(0);
            gui.injectKeyDown(CEGUI::Key::LeftControl);
            gui.injectKeyDown(CEGUI::Key::ArrowRight);
            gui.injectKeyUp(CEGUI::Key::ArrowRight);
            gui.injectKeyUp(CEGUI::Key::LeftControl);
        });
        std::printf("  %6zu code points: double click %9.2f ms (%zu selected), Ctrl+Right %9.2f ms (caret %zu)\n",
                    n, tDouble * 1e3, selected, tRight * 1e3, box->getCaratIndex());
    }
    box->setText("");

    // 4. Received text, and 5. keys at the end of a long text.
    {
        box->setProperty("HorzFormatting", "WordWrapLeftAligned");
        CEGUI::Window* kid = wm.createWindow("TaharezLook/Button", "kid");
        kid->setArea(CEGUI::URect(cegui_absdim(0), cegui_absdim(0), cegui_absdim(20), cegui_absdim(16)));
        box->addChild(kid);
        const auto frame = [&] {
            gui.markAsDirty();
            gui.draw();
        };
        const char* const words[] = {"hello ", "there ", "how ", "are ", "you ", "doing ", "today? ",
                                     "fine, ", "thanks! ", "see ", "you ", "later "};
        const auto fill = [&](const char* kind, size_t n) {
            CEGUI::String s;
            const std::string k = kind;
            for (size_t i = 0; s.length() < n; ++i) {
                if (k == "letters") s += 'w';
                else if (k == "colour tags") s += "[colour='FF00FF00']";
                else if (k == "chat words") s += words[i % 12];
                else if (k == "window tags") s += "[window='kid'] ";
                else s += "[il='" + CEGUI::PropertyHelper<CEGUI::uint>::toString(CEGUI::uint(i)) + ":1;link'] ";
            }
            return s.substr(0, n);
        };
        std::printf("received text, setText and one frame, read-only word-wrapped box:\n");
        box->setReadOnly(true);
        for (const char* kind : {"letters", "colour tags", "chat words", "window tags", "links"}) {
            double t[2];
            int i = 0;
            for (size_t n : {size_t(10000), size_t(80000)}) {
                const CEGUI::String text = fill(kind, n);
                double b = 1e30;
                for (int r = 0; r < 5; ++r) {
                    box->setText("");
                    frame();
                    const double t0 = now();
                    box->setText(text);
                    frame();
                    b = std::min(b, now() - t0);
                }
                t[i++] = b;
            }
            std::printf("  %-12s 10k %9.2f ms, 80k %9.2f ms (x%.1f)\n", kind, t[0] * 1e3, t[1] * 1e3, t[1] / t[0]);
        }
        {
            const CEGUI::String tags = repeated("[window='kid'] ", 10000);
            for (float width : {310.0f, 0.0f}) {
                box->setWidth(cegui_absdim(width));
                box->setText("");
                frame();
                const double t0 = now();
                box->setText(tags);
                frame();
                std::printf("  10000 window tags (%zu code points), text area %4.0f px: %9.2f ms\n",
                            size_t(tags.length()), double(box->getTextRenderArea().getWidth()), (now() - t0) * 1e3);
            }
            box->setWidth(cegui_absdim(400));
        }
        box->setText("");
        box->setReadOnly(false);
        std::printf("one key at the end of chat words, editable word-wrapped box:\n");
        double keyT[2], backT[2];
        int i = 0;
        for (size_t n : {size_t(4000), size_t(32000)}) {
            box->setText(fill("chat words", n));
            box->activate();
            box->setCaratIndex(box->getText().length());
            frame();
            keyT[i] = backT[i] = 1e30;
            for (int r = 0; r < 5; ++r) {
                double t0 = now();
                gui.injectChar('x');
                frame();
                keyT[i] = std::min(keyT[i], now() - t0);
                t0 = now();
                gui.injectKeyDown(CEGUI::Key::Backspace);
                gui.injectKeyUp(CEGUI::Key::Backspace);
                frame();
                backT[i] = std::min(backT[i], now() - t0);
            }
            ++i;
        }
        std::printf("  typed key  4k %9.2f ms, 32k %9.2f ms (x%.1f)\n", keyT[0] * 1e3, keyT[1] * 1e3,
                    keyT[1] / keyT[0]);
        std::printf("  Backspace  4k %9.2f ms, 32k %9.2f ms (x%.1f)\n", backT[0] * 1e3, backT[1] * 1e3,
                    backT[1] / backT[0]);
        box->setText("");
        wm.destroyWindow(kid);
        wm.cleanDeadPool();
        box->setProperty("HorzFormatting", "LeftAligned");
    }

    // 2. Missing images.
    std::printf("the edit box's parser on 1000 tags naming a missing image:\n");
    xcegui::RichEditboxParser parser;
    for (const char* tag : {"[image='set:Nope image:Nope']", "[an='missing.tga']"}) {
        const CEGUI::String text = repeated(tag, 1000);
        const long before = fileSize(logPath);
        size_t pieces = parser.parse(text, &font, nullptr, box).getComponentCount();
        const long loggedFirst = fileSize(logPath) - before;
        const int runs = 5;
        const double t = best(runs, [&] { pieces = parser.parse(text, &font, nullptr, box).getComponentCount(); });
        const long loggedLater = fileSize(logPath) - before - loggedFirst;
        std::printf("  %-30s %8.2f ms per parse, log bytes: %ld by the first parse, %.0f per later one; %zu pieces\n",
                    tag, t * 1e3, loggedFirst, double(loggedLater) / runs, pieces);
    }

    {
        CEGUI::String text;
        for (int i = 0; i < 2000; ++i)
            text += "[an='missing" + CEGUI::PropertyHelper<int>::toString(i) + ".tga']";
        box->setReadOnly(false);
        box->setText(text);
        box->setCaratIndex(box->getText().length() - 1);
        const long before = fileSize(logPath);
        const int keys = 5;
        const double t = best(keys, [&] { gui.injectChar('x'); });
        const long logged = fileSize(logPath) - before;
        std::printf("  one key after 2000 distinct missing \"an\" files: %8.2f ms, %.0f log bytes per key\n", t * 1e3,
                    double(logged) / keys);
        box->setText("");
    }

    // Chat messages from peers, each parsed once by one long-lived parser: 20 messages
    // of 200 "an" names not seen before, of files that do not exist (about 4 KB each),
    // against 20 messages of 200 colour tags; then one message of 8000 such names.
    {
        const auto message = [](const char* kind, int m, int names) {
            CEGUI::String s;
            for (int i = 0; i < names; ++i)
                s += std::string(kind) == "colour"
                         ? CEGUI::String("[colour='FF00FF") + (i % 2 ? "00" : "11") + "']"
                         : "[an='f" + CEGUI::PropertyHelper<int>::toString(m) + "_" +
                               CEGUI::PropertyHelper<int>::toString(i) + ".tga']";
            return s;
        };
        xcegui::RichEditboxParser chat;
        for (const char* kind : {"colour", "missing"}) {
            const int messages = 20;
            size_t chars = 0;
            double t = 0;
            const long before = fileSize(logPath);
            for (int m = 0; m < messages; ++m) {
                const CEGUI::String text = message(kind, m, 200);
                chars += text.length();
                const double t0 = now();
                chat.parse(text, &font, nullptr, box);
                t += now() - t0;
            }
            std::printf("  %d messages of 200 %-24s (%4zu chars each): %8.3f ms, %8.0f log bytes per message\n",
                        messages, std::string(kind) == "colour" ? "colour tags" : "fresh missing \"an\" files",
                        chars / messages, t / messages * 1e3, double(fileSize(logPath) - before) / messages);
        }
        const CEGUI::String big = message("missing", 1000, 8000);
        const long before = fileSize(logPath);
        const double t0 = now();
        chat.parse(big, &font, nullptr, box);
        std::printf("  one message of 8000 fresh missing \"an\" files (%zu chars): %8.2f ms, %ld log bytes\n",
                    size_t(big.length()), (now() - t0) * 1e3, fileSize(logPath) - before);
    }

    // 3. The link registry.
    std::printf("link registry (keeps %zu records):\n", xcegui::LinkManager::kMaxRecords);
    for (bool full : {false, true}) {
        CEGUI::Window* keeper = wm.createWindow("DefaultWindow", "keeper");
        root->addChild(keeper);
        if (full)
            for (size_t i = 0; i < xcegui::LinkManager::kMaxRecords; ++i)
                for (int a = 0; a < xcegui::LinkRecord::kMaxAreas; ++a)
                    links.updateLink(keeper, "full" + CEGUI::PropertyHelper<CEGUI::uint>::toString(CEGUI::uint(i)), 5,
                                     CEGUI::Rectf(float(a), 0, float(a) + 1, 1), false);
        const double t = best(3, [&] {
            for (int i = 0; i < 2000; ++i) {
                CEGUI::Window* w = wm.createWindow("DefaultWindow");
                wm.destroyWindow(w);
            }
            wm.cleanDeadPool();
        });
        std::printf("  2000 windows created and destroyed, registry %-5s (%4zu records): %8.2f ms\n",
                    full ? "full" : "empty", links.recordCount(), t * 1e3);
        wm.destroyWindow(keeper);
        wm.cleanDeadPool();
    }

    {
        CEGUI::Window* owner = wm.createWindow("DefaultWindow", "linkOwner");
        root->addChild(owner);
        // The same number of links sharing one data shows what the drawing itself costs.
        for (bool distinct : {false, true}) {
            CEGUI::String text;
            for (int i = 0; i < 10000; ++i)
                text += "[il='" + CEGUI::PropertyHelper<int>::toString(distinct ? i : 0) + ":1;x']";
            xcegui::RichStringParser ours;
            const CEGUI::RenderedString rs = ours.parse(text, &font, nullptr, owner);
            CEGUI::GeometryBuffer& buf = renderer.createGeometryBuffer();
            const double t = best(5, [&] {
                buf.reset();
                rs.draw(owner, 0, buf, CEGUI::Vector2f(0, 0), nullptr, nullptr, 0.0f);
            });
            renderer.destroyGeometryBuffer(buf);
            std::printf("  10000 links of %-14s drawn: %8.2f ms per redraw\n",
                        distinct ? "distinct data" : "one data", t * 1e3);
        }
        wm.destroyWindow(owner);
        wm.cleanDeadPool();
    }
    CEGUI::System::destroy();
    CEGUI::NullRenderer::destroy(renderer);
    std::remove(logPath.c_str());
    return 0;
}
