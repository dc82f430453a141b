// The word wrapper: it cuts ordinary text where the library's word wrapper cuts it
// (apart from the differences it documents, compared on seeded random markup), it
// measures every piece once however many lines it cuts, a justified paragraph keeps
// the last line of each paragraph as it is, padded pieces stay within the width, and
// blanks at a cut never make a word that fits on a line be cut.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <CEGUI/CentredRenderedString.h>
#include <CEGUI/JustifiedRenderedString.h>
#include <CEGUI/RightAlignedRenderedString.h>
#include <CEGUI/TextUtils.h>

#include <CEGUI/LeftAlignedRenderedString.h>
#include <CEGUI/PixmapFont.h>
#include <CEGUI/RenderedStringWordWrapper.h>

#include "cegui_harness.h"
#include "rendered_string_dump.h"
#include "support/child.h"
#include "xCEGUI/CaretQueries.h"
#include "xCEGUI/RichTextComponent.h"

using namespace cegui_harness;
using CEGUI::Vector2f;
using namespace xcegui;

namespace {

class WordWrap : public HarnessTest {
protected:
    void SetUp() override {
        HarnessTest::SetUp();
        ref = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "ref");
    }

public:
    CEGUI::RenderedString stock(const char* text) {
        return stockParser.parse(text, &h().font(), nullptr);
    }

    CEGUI::BasicRenderedStringParser stockParser;
    CEGUI::Window* ref = nullptr;
};

constexpr float A = kGlyphAdvance, H = kLineSpacing;

// ---- the library's cut, for comparison --------------------------------------------

const CEGUI::String& delimiters() { return CEGUI::TextUtils::DefaultWrapDelimiters; }

// A stock text piece whose cut by the library (RenderedStringTextComponent::split)
// takes the differences the word wrapper documents where a piece is cut: the room for
// the text counts the piece's padding, and blanks that start a line before a word
// that fits there alone are cut off instead of the word.
class OraclePiece : public CEGUI::RenderedStringTextComponent {
public:
    explicit OraclePiece(const CEGUI::RenderedStringTextComponent& p) : CEGUI::RenderedStringTextComponent(p) {}
    OraclePiece* clone() const override { return new OraclePiece(*this); }
    CEGUI::RenderedStringTextComponent* split(const CEGUI::Window* ref, float splitPoint, bool first) override {
        const float room = splitPoint - getLeftPadding() - getRightPadding();
        const CEGUI::String& t = getText();
        const size_t word = t.find_first_not_of(delimiters());
        if (first && word != CEGUI::String::npos && word > 0) {
            size_t end = t.find_first_of(delimiters(), word);
            if (end == CEGUI::String::npos) end = t.length();
            const CEGUI::Font* f = getEffectiveFont(ref);
            if (f->getTextExtent(t.substr(word, end - word)) <= room && f->getTextExtent(t.substr(0, end)) > room)
                return CEGUI::RenderedStringTextComponent::split(ref, -1.0f, false);  // nothing fits: blanks go
        }
        return CEGUI::RenderedStringTextComponent::split(ref, room, first);
    }
};

// One row of text: its pieces, leaving out empty text pieces (they show nothing).
std::string rowOf(const CEGUI::RenderedString& rs, size_t l) {
    std::string row;
    const auto& lines = rs.*dump::Fields::lines;
    for (size_t i = lines[l].first; i < lines[l].first + lines[l].second; ++i) {
        const std::string d = dump::describe(dump::piece(rs, i));
        if (d == "S()" || d == "T()") continue;
        row += (row.empty() ? "" : " ") + d;
    }
    return row;
}

// The rows of a wrapped string, leaving out empty ones.
std::vector<std::string> rowsOf(const CEGUI::RenderedString& rs) {
    std::vector<std::string> rows;
    for (size_t l = 0; l < rs.getLineCount(); ++l)
        if (std::string row = rowOf(rs, l); !row.empty()) rows.push_back(row);
    return rows;
}

// Drops the blanks that start the first line (pieces of blanks only go whole).
void dropLeadingBlanks(CEGUI::RenderedString& rs) {
    auto& pieces = rs.*dump::Fields::components;
    auto& lines = rs.*dump::Fields::lines;
    while (lines[0].second > 0) {
        auto* t = dynamic_cast<CEGUI::RenderedStringTextComponent*>(pieces[lines[0].first]);
        if (!t) return;
        const size_t word = t->getText().find_first_not_of(delimiters());
        if (word != CEGUI::String::npos) {
            t->setText(t->getText().substr(word));
            return;
        }
        delete pieces[lines[0].first];
        pieces.erase(pieces.begin() + std::ptrdiff_t(lines[0].first));
        --lines[0].second;
        for (size_t l = 1; l < lines.size(); ++l) --lines[l].first;
    }
}

// The rows the library's word wrapper makes of `source` at `width`: each source line
// wider than the width is cut by the library's RenderedString::split until the rest
// fits, as its wrapper does, leaving out empty rows. With `documented`, the
// differences our wrapper documents are applied (OraclePiece at each cut of a text
// piece; after each cut the blanks that start the rest go). Empty when the cut makes
// no headway: the library's wrapper would never return there (a run of blanks wider
// than the line that starts it).
std::vector<std::string> libraryRows(const CEGUI::RenderedString& source, const CEGUI::Window* ref, float width,
                                     bool documented = true) {
    CEGUI::RenderedString rest;
    size_t units = 0;
    for (size_t l = 0; l < source.getLineCount(); ++l) {
        if (l > 0) rest.appendLineBreak();
        const auto& line = (source.*dump::Fields::lines)[l];
        for (size_t i = line.first; i < line.first + line.second; ++i) {
            const auto& p = dump::piece(source, i);
            const auto* text = dynamic_cast<const CEGUI::RenderedStringTextComponent*>(&p);
            if (text && documented) rest.appendComponent(OraclePiece(*text));
            else rest.appendComponent(p);
            units += text ? text->getText().length() + 1 : 1;
        }
    }
    std::vector<std::string> rows;
    size_t cuts = 0;
    for (size_t line = 0; line < rest.getLineCount();) {
        const float w = rest.getPixelSize(ref, line).d_width;
        if (!(w > 0 && w > width)) {
            ++line;
            continue;
        }
        if (++cuts > 2 * units + 8) return {};
        CEGUI::RenderedString left;
        rest.split(ref, line, width, left);
        for (const std::string& row : rowsOf(left)) rows.push_back(row);
        if (documented) dropLeadingBlanks(rest);
        line = 0;
    }
    for (const std::string& row : rowsOf(rest)) rows.push_back(row);
    return rows;
}

// Rows one a line, so a failure shows where they part.
std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& row : rows) out += row + "\n";
    return out;
}

// Our rows of `rs` at `width` in one of the four layouts (they share one cut).
template <typename T>
std::string ourRows(const CEGUI::RenderedString& rs, const CEGUI::Window* ref, float width) {
    CaretWordWrapper<T> f(rs);
    f.format(ref, CEGUI::Sizef(width, 100));
    return joined(rowsOf(f.getWrappedString()));
}

TEST_F(WordWrap, OrdinaryTextIsCutWhereTheLibraryCutsIt) {
    const char* texts[] = {
        "ab cd ef gh ij",
        "hello world, how are you today? fine thanks",
        "a  b   c    d",
        "verylongwordwithoutblanks and then more words",
        "ab\ncd ef gh\n\nij kl mn op",
        "[colour='FFFF0000']red words [colour='FF00FF00']green words here",
        "x[image='TaharezLook/CloseButtonNormal'] after an image [image='TaharezLook/CloseButtonNormal']",
        "tab\tseparated\twords and\rreturns",
    };
    for (const char* text : texts) {
        const CEGUI::RenderedString rs = stock(text);
        for (float width : {0.0f, 25.0f, 45.0f, 60.0f, 95.0f, 130.0f, 500.0f}) {
            SCOPED_TRACE(std::string(text) + " at " + std::to_string(int(width)));
            EXPECT_EQ(ourRows<LeftAlignedCaretString>(rs, ref, width), joined(libraryRows(rs, ref, width)));
        }
    }
}

// ---- blanks at a cut, paddings -----------------------------------------------------

// A text piece that keeps the blanks at a cut on the upper line, as the edit box's do.
class KeepingPiece : public RichTextComponent {
public:
    using RichTextComponent::RichTextComponent;
    KeepingPiece* clone() const override { return new KeepingPiece(*this); }
    bool keepsBlanksAtCut() const override { return true; }
};

// `rs` with each text piece made a KeepingPiece of the same text, font and padding.
CEGUI::RenderedString keeping(const CEGUI::RenderedString& rs) {
    CEGUI::RenderedString out;
    for (size_t l = 0; l < rs.getLineCount(); ++l) {
        if (l > 0) out.appendLineBreak();
        const auto& line = (rs.*dump::Fields::lines)[l];
        for (size_t i = line.first; i < line.first + line.second; ++i) {
            const auto& p = dump::piece(rs, i);
            if (const auto* t = dynamic_cast<const CEGUI::RenderedStringTextComponent*>(&p)) {
                KeepingPiece k(t->getText(), t->getFont());
                k.setPadding(t->getPadding());
                out.appendComponent(k);
            } else {
                out.appendComponent(p);
            }
        }
    }
    return out;
}

// The texts of the text pieces of `rs`, one after another.
std::string allText(const CEGUI::RenderedString& rs) {
    std::string out;
    for (size_t i = 0; i < rs.getComponentCount(); ++i)
        if (const auto* t = dynamic_cast<const CEGUI::RenderedStringTextComponent*>(&dump::piece(rs, i)))
            out += t->getText().c_str();
    return out;
}

struct CutCase {
    const char* markup;
    float width;
    std::vector<std::string> dropping, keeping;  // rows with stock pieces, with keeping ones
};

// Width of line l of `rs` without the blanks that end it (the exact font's).
float widthWithoutEndBlanks(const CEGUI::RenderedString& rs, const CEGUI::Window* ref, size_t l) {
    size_t blanks = 0;
    const auto& line = (rs.*dump::Fields::lines)[l];
    for (size_t i = line.first + line.second; i-- > line.first;) {
        const auto* t = dynamic_cast<const CEGUI::RenderedStringTextComponent*>(&dump::piece(rs, i));
        if (!t) break;
        const CEGUI::String& text = t->getText();
        const size_t last = text.find_last_not_of(delimiters());
        blanks += last == CEGUI::String::npos ? text.length() : text.length() - last - 1;
        if (last != CEGUI::String::npos) break;
    }
    return rs.getPixelSize(ref, l).d_width - float(blanks) * A;
}

// Wraps the case's markup with stock and with keeping pieces and checks the rows;
// every line is within the width unless it holds one piece or blanks kept at the cut
// do not fit after its last word, and the keeping pieces lose no code point.
void checkCut(WordWrap& t, const CutCase& c) {
    SCOPED_TRACE(std::string(c.markup) + " at " + std::to_string(int(c.width)));
    const CEGUI::RenderedString stock = t.stock(c.markup);
    const CEGUI::RenderedString kept = keeping(stock);
    for (const CEGUI::RenderedString* rs : {&stock, &kept}) {
        CEGUI::RenderedString out;
        BreakUnits breaks;
        wrapRenderedString(*rs, t.ref, c.width, out, breaks);
        EXPECT_EQ(rowsOf(out), rs == &stock ? c.dropping : c.keeping);
        for (size_t l = 0; l < out.getLineCount(); ++l) {
            if (out.getLineCount() > 1 && (out.*dump::Fields::lines)[l].second > 1) {
                EXPECT_LE(widthWithoutEndBlanks(out, t.ref, l), c.width) << "line " << l;
            }
        }
        if (rs == &kept) {
            EXPECT_EQ(allText(out), allText(kept));
        }
    }
}

TEST_F(WordWrap, AWordThatFitsOnALineIsNeverCut) {
    const CutCase cases[] = {
        // A piece fills the line exactly; the next starts with blanks.
        {"[colour='FF00FF00']wwwwwwwwww[colour='FFFF0000']    abcabcab", 100,
         {"S(wwwwwwwwww)", "S(abcabcab)"},
         {"T(wwwwwwwwww) T(    )", "T(abcabcab)"}},
        // The blanks at the cut end the first piece.
        {"wwwwwwwwww   [colour='FFFF0000']abcabcab", 100,
         {"S(wwwwwwwwww)", "S(abcabcab)"},
         {"T(wwwwwwwwww   )", "T(abcabcab)"}},
        // They run over a piece of blanks only into the next piece.
        {"wwwwwwwwww[colour='FFFF0000']   [colour='FF00FF00']  abc", 100,
         {"S(wwwwwwwwww)", "S(abc)"},
         {"T(wwwwwwwwww) T(   ) T(  )", "T(abc)"}},
        // A line starts with blanks before a word that fits a line but not after them.
        {"    abcabcab", 100, {"S(abcabcab)"}, {"T(    )", "T(abcabcab)"}},
        // A word wider than the line is still cut inside.
        {"ab abcdefghijklmn", 100, {"S(ab)", "S(abcdefghij)", "S(klmn)"}, {"T(ab )", "T(abcdefghij)", "T(klmn)"}},
    };
    for (const CutCase& c : cases) checkCut(*this, c);
}

TEST_F(WordWrap, CutPiecesCountTheirPadding) {
    const CutCase cases[] = {
        {"[left-padding='40']ab cd ef gh", 108, {"S(ab cd)", "S(ef gh)"}, {"T(ab cd )", "T(ef gh)"}},
        {"x[padding='l:30 t:0 r:30 b:0']ab cd ef gh ij kl", 150,
         {"S(x) S(ab cd ef)", "S(gh ij kl)"},
         {"T(x) T(ab cd )", "T(ef gh ij )", "T(kl)"}},
        {"x[padding='l:30 t:0 r:30 b:0']ab cd ef gh ij kl", 108,
         {"S(x) S(ab)", "S(cd)", "S(ef)", "S(gh)", "S(ij)", "S(kl)"},
         {"T(x) T(ab )", "T(cd )", "T(ef )", "T(gh )", "T(ij )", "T(kl)"}},
        // The padding alone is about as wide as the line: a code point a line.
        {"[padding='l:50 t:0 r:50 b:0']abc", 90, {"S(a)", "S(b)", "S(c)"}, {"T(a)", "T(b)", "T(c)"}},
    };
    for (const CutCase& c : cases) checkCut(*this, c);
}

// ---- the library's own word wrapper, run under a guard ------------------------------

// The library's wrapper keeps one formatter per cut, each over a string of lines.
template <typename T>
struct StockLines : CEGUI::RenderedStringWordWrapper<T> {
    static constexpr auto formatters = &StockLines::d_lines;
};

// The rows of the library's own word wrapper in layout T, leaving out empty ones.
template <typename T>
std::string stockWrapperRows(const CEGUI::RenderedString& rs, const CEGUI::Window* ref, float width) {
    CEGUI::RenderedStringWordWrapper<T> f(rs);
    f.format(ref, CEGUI::Sizef(width, 100));
    std::vector<std::string> rows;
    for (const CEGUI::FormattedRenderedString* line : f.*StockLines<T>::formatters)
        for (const std::string& row : rowsOf(line->getRenderedString())) rows.push_back(row);
    return joined(rows);
}

bool writeAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Runs body(0) .. body(n - 1) in forked children: each call may take at most a second
// and the child at most 512 MiB more address space than the test had, so a call that
// never returns, or grows without bound, costs neither time nor memory beyond that. A
// call past either limit (its child ends; the next call runs in a new child) gives
// nullopt.
std::vector<std::optional<std::string>> runGuarded(size_t n, const std::function<std::string(size_t)>& body) {
    std::vector<std::optional<std::string>> out(n);
    const long page = sysconf(_SC_PAGESIZE);
    for (size_t next = 0; next < n;) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("no pipe");
        const pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("no fork");
        if (pid == 0) {
            close(fds[0]);
            unsigned long long pages = 0;
            std::istringstream(testsupport::readProcFile("/proc/self/statm")) >> pages;
            const rlim_t space = rlim_t(pages) * rlim_t(page) + (rlim_t(512) << 20);
            const rlimit limit{space, space};
            setrlimit(RLIMIT_AS, &limit);
            for (size_t i = next; i < n; ++i) {
                const itimerval once{{0, 0}, {1, 0}};  // SIGALRM ends the child
                setitimer(ITIMER_REAL, &once, nullptr);
                std::string text;
                try {
                    text = "+" + body(i);
                } catch (const std::bad_alloc&) {
                    text = "-";
                } catch (const std::exception& e) {
                    text = std::string("+exception: ") + e.what();
                }
                std::replace(text.begin(), text.end(), '\n', '\x1f');
                if (!writeAll(fds[1], text + "\n")) _exit(1);
            }
            _exit(0);
        }
        close(fds[1]);
        std::string got;
        char buf[4096];
        for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) != 0;)
            if (r > 0) got.append(buf, size_t(r));
            else if (errno != EINTR) break;
        close(fds[0]);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        size_t at = 0;
        for (size_t nl; next < n && (nl = got.find('\n', at)) != std::string::npos; at = nl + 1, ++next) {
            std::string line = got.substr(at, nl - at);
            std::replace(line.begin(), line.end(), '\x1f', '\n');
            if (line.rfind('+', 0) == 0) out[next] = line.substr(1);
        }
        if (next < n && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) ++next;  // the call that ended it
    }
    return out;
}

// ---- seeded random markup against the library's cut ---------------------------------

// Random markup of the library's basic parser: words in two fonts and several colours,
// paddings, images, and blanks at both ends of pieces and paragraphs.
std::string randomMarkup(std::mt19937& rng) {
    const auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    const auto blanks = [&](int n) { return std::string(size_t(n), ' '); };
    std::string out;
    for (int p = 0, paragraphs = 1 + pick(3); p < paragraphs; ++p) {
        if (p) out += "\n";
        if (pick(4) == 0) out += blanks(1 + pick(pick(3) == 0 ? 12 : 3));
        for (int i = 0, pieces = 1 + pick(5); i < pieces; ++i) {
            switch (pick(8)) {
            case 0: out += pick(2) ? "[colour='FFFF0000']" : "[colour='FF00FF00']"; break;
            case 1: out += pick(2) ? "[font='Narrow']" : "[font='Exact']"; break;
            case 2:
                out += "[padding='l:" + std::to_string(pick(25)) + " t:" + std::to_string(pick(4)) +
                       " r:" + std::to_string(pick(25)) + " b:0']";
                break;
            case 3: out += "[left-padding='" + std::to_string(pick(40)) + "']"; break;
            case 4: out += "[padding='l:0 t:0 r:0 b:0']"; break;
            case 5: out += pick(2) ? "[image='Wrap/Wide']" : "[image='Wrap/Small']"; break;
            default: break;
            }
            if (pick(3) == 0) out += blanks(1 + pick(3));
            for (int w = 0, words = 1 + pick(4); w < words; ++w) {
                if (w) out += blanks(1 + pick(2));
                for (int n = 1 + pick(pick(5) == 0 ? 16 : 6); n > 0; --n) out += char('a' + pick(26));
            }
            if (pick(3) == 0) out += blanks(1 + pick(pick(4) == 0 ? 12 : 3));
        }
    }
    return out;
}

// The random cases: markup and width.
struct RandomCase {
    std::string markup;
    float width;
};

class RandomWordWrap : public WordWrap {
protected:
    void SetUp() override {
        WordWrap::SetUp();
        // A second font whose glyphs (8 pixels wide) reach past their advances of 5 to 8.
        auto& narrow = static_cast<CEGUI::PixmapFont&>(
            CEGUI::FontManager::getSingleton().createPixmapFont("Narrow", "ExactFont", "*", CEGUI::ASM_Disabled));
        for (CEGUI::utf32 c = 32; c < 127; ++c)
            narrow.defineMapping(c, CEGUI::PropertyHelper<CEGUI::uint>::toString(c), 5.0f + float(c % 4));
        h().defineImage("Wrap/Wide", 45, 20);
        h().defineImage("Wrap/Small", 12, 12);
        std::mt19937 rng(20261213);
        for (int n = 0; n < 400; ++n) {
            const std::string markup = randomMarkup(rng);
            for (float width : {23.0f, 37.0f, 55.0f, 80.0f, 123.0f, 200.0f, 330.0f}) cases.push_back({markup, width});
        }
    }
    std::vector<RandomCase> cases;
};

TEST_F(RandomWordWrap, TheComparisonCutsAsTheLibrarysOwnWordWrapper) {
    // The library's per-line cut as the comparison below drives it, without the
    // documented differences, makes the rows the library's own wrapper makes in each
    // layout. Shapes where that cut makes no headway (the library's wrapper would
    // never return) are left out; the guard keeps any other such shape from taking
    // the machine's time or memory.
    std::vector<size_t> shown, leftOut;  // the cases compared, and the others
    std::vector<std::string> driven;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string rows = joined(libraryRows(stock(cases[i].markup.c_str()), ref, cases[i].width, false));
        if (rows.empty()) {
            leftOut.push_back(i);
            continue;
        }
        shown.push_back(i);
        driven.push_back(std::move(rows));
    }
    const auto stockRows = [&](const RandomCase& c) {
        const CEGUI::RenderedString rs = stock(c.markup.c_str());
        return stockWrapperRows<CEGUI::LeftAlignedRenderedString>(rs, ref, c.width) + "|" +
               stockWrapperRows<CEGUI::RightAlignedRenderedString>(rs, ref, c.width) + "|" +
               stockWrapperRows<CEGUI::CentredRenderedString>(rs, ref, c.width) + "|" +
               stockWrapperRows<CEGUI::JustifiedRenderedString>(rs, ref, c.width);
    };
    const auto theirs = runGuarded(shown.size(), [&](size_t k) { return stockRows(cases[shown[k]]); });
    // A shape left out indeed keeps the library's wrapper going until the guard ends it.
    ASSERT_FALSE(leftOut.empty());
    EXPECT_FALSE(runGuarded(1, [&](size_t) { return stockRows(cases[leftOut[0]]); })[0]);
    int compared = 0;
    for (size_t k = 0; k < shown.size(); ++k) {
        const RandomCase& c = cases[shown[k]];
        SCOPED_TRACE("\"" + c.markup + "\" at " + std::to_string(int(c.width)));
        ASSERT_TRUE(theirs[k]) << "the library's wrapper ran out of time or memory";
        EXPECT_EQ(*theirs[k], driven[k] + "|" + driven[k] + "|" + driven[k] + "|" + driven[k]);
        if (HasFailure()) return;
        ++compared;
    }
    EXPECT_GT(compared, int(cases.size()) * 2 / 3) << "too few cases compared";
    RecordProperty("compared", compared);
    RecordProperty("left_out", int(cases.size() - shown.size()));
}

TEST_F(RandomWordWrap, RandomMarkupIsCutAsTheLibraryCutsItApartFromTheDocumentedDifferences) {
    int compared = 0, skipped = 0;
    for (const RandomCase& c : cases) {
        const CEGUI::RenderedString rs = stock(c.markup.c_str());
        const float width = c.width;
        SCOPED_TRACE("\"" + c.markup + "\" at " + std::to_string(int(width)));
        const std::string theirs = joined(libraryRows(rs, ref, width));
        if (theirs.empty()) {  // no headway: the library's wrapper would never return
            ++skipped;
            continue;
        }
        ++compared;
        EXPECT_EQ(ourRows<LeftAlignedCaretString>(rs, ref, width), theirs);
        EXPECT_EQ(ourRows<RightAlignedCaretString>(rs, ref, width), theirs);
        EXPECT_EQ(ourRows<CentredCaretString>(rs, ref, width), theirs);
        EXPECT_EQ(ourRows<JustifiedCaretString>(rs, ref, width), theirs);
        // No line after a cut is empty, and a line holding more than one piece
        // is within the width.
        CEGUI::RenderedString out;
        BreakUnits breaks;
        wrapRenderedString(rs, ref, width, out, breaks);
        const auto& lines = out.*dump::Fields::lines;
        for (size_t l = 0; l < lines.size(); ++l) {
            if (l > 0 && breaks[l - 1] == 0) {
                EXPECT_NE(rowOf(out, l), "") << "line " << l;
            }
            if (lines[l].second > 1) {
                EXPECT_LE(out.getPixelSize(ref, l).d_width, width) << "line " << l;
            }
        }
        // Pieces that keep the blanks at a cut lose no code point.
        const CEGUI::RenderedString kept = keeping(rs);
        wrapRenderedString(kept, ref, width, out, breaks);
        EXPECT_EQ(allText(out), allText(kept));
        if (HasFailure()) return;  // one case is enough to read
    }
    EXPECT_LT(skipped, compared / 20) << "too few cases compared";
    RecordProperty("compared", compared);
    RecordProperty("skipped", skipped);
}

// A piece that counts how often it is measured.
class CountedPiece : public RichTextComponent {
public:
    CountedPiece(const CEGUI::String& text, const CEGUI::Font* font, bool splits, int& count)
        : RichTextComponent(text, font), d_splits(splits), d_count(&count) {}
    CEGUI::Sizef getPixelSize(const CEGUI::Window* ref) const override {
        ++*d_count;
        return RichTextComponent::getPixelSize(ref);
    }
    bool canSplit() const override { return d_splits; }
    CountedPiece* clone() const override { return new CountedPiece(*this); }

private:
    bool d_splits;
    int* d_count;
};

TEST_F(WordWrap, EveryPieceIsMeasuredOnceHoweverManyLinesItMakes) {
    // One run of 2000 letters cut into 400 lines, and 300 pieces that cannot be cut,
    // two a line: the rest of the line is not measured again for every line cut off.
    int count = 0;
    CEGUI::RenderedString run;
    run.appendComponent(CountedPiece(CEGUI::String(2000, 'w'), &h().font(), true, count));
    CEGUI::RenderedString pieces;
    for (int i = 0; i < 300; ++i) pieces.appendComponent(CountedPiece("ab", &h().font(), false, count));
    struct Case {
        const CEGUI::RenderedString& rs;
        size_t pieces, lines;
    };
    for (const Case& c : {Case{run, 1, 400}, Case{pieces, 300, 150}}) {
        CaretWordWrapper<LeftAlignedCaretString> f(c.rs);
        count = 0;
        f.format(ref, CEGUI::Sizef(5 * A + 5, 100));
        EXPECT_EQ(f.getFormattedLineCount(), c.lines);
        EXPECT_LE(count, int(2 * c.pieces));
        EXPECT_EQ(f.getCharacterCount(ref), 2000u - 1400u * (c.pieces > 1));  // "ab" x 300
    }
}

TEST_F(WordWrap, JustifiedTextStretchesOnlyTheLinesItCut) {
    // "ab cd" is a whole paragraph and stays as it is; "ef gh ij" is cut after "ef gh",
    // which is stretched to the width, and its last line "ij" stays as it is.
    CEGUI::RenderedString rs;
    rs.appendComponent(RichTextComponent("ab cd", &h().font()));
    rs.appendLineBreak();
    rs.appendComponent(RichTextComponent("ef gh ij", &h().font()));
    CaretWordWrapper<JustifiedCaretString> f(rs);
    f.format(ref, CEGUI::Sizef(6 * A, 100));
    ASSERT_EQ(f.getFormattedLineCount(), 3u);
    auto buf = h().newBuffer();
    f.draw(ref, *buf, Vector2f(0, 0), nullptr, nullptr);
    float d = -1, g = -1;
    for (const Quad& q : buf->quads()) {
        if (q.imageName() == "ExactFont/100" && q.y() == 0) d = q.x();  // 'd' on line 0
        if (q.imageName() == "ExactFont/103" && q.y() == H) g = q.x();  // 'g' on line 1
    }
    EXPECT_FLOAT_EQ(d, 4 * A);       // as it is
    EXPECT_FLOAT_EQ(g, 3 * A + A);   // one space stretched by the free 10 pixels
}

} // namespace
