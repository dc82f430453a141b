#include "xCEGUI/CaretQueries.h"

#include "xCEGUI/RichTextComponent.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace xcegui {

namespace {

// RenderedString keeps its pieces and lines protected: reach them through member
// pointers taken in a derived scope.
struct Fields : CEGUI::RenderedString {
    using Pieces = ComponentList;
    using Lines = LineList;
    static constexpr auto components = &Fields::d_components;
    static constexpr auto lines = &Fields::d_lines;
};

constexpr float kNone = -std::numeric_limits<float>::infinity();

// The library's wrap delimiters (TextUtils::DefaultWrapDelimiters).
bool isDelimiter(CEGUI::utf32 c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The lines being written into the output string.
class LineBuilder {
public:
    LineBuilder(CEGUI::RenderedString& out, BreakUnits& breaks)
        : d_pieces(out.*Fields::components), d_lines(out.*Fields::lines), d_breaks(breaks) {
        out.clearComponents();
        d_lines.clear();
        d_lines.emplace_back(0, 0);
        d_breaks.clear();
    }
    void add(CEGUI::RenderedStringComponent* piece) {
        d_pieces.push_back(piece);
        ++d_lines.back().second;
    }
    bool lineEmpty() const { return d_lines.back().second == 0; }
    void newLine(unsigned char units) {
        d_breaks.push_back(units);
        d_lines.emplace_back(d_pieces.size(), 0);
    }

private:
    Fields::Pieces& d_pieces;
    Fields::Lines& d_lines;
    BreakUnits& d_breaks;
};

// One text piece being cut, measured once. Font::getTextExtent of a text is the larger
// of the pen's advance and the right edge of the furthest glyph image; with the pen
// position before every code point and the furthest right edge from every code point
// to the end of its word (and to the end of the text) kept, the extent of any word
// from any start in it, and of any rest of the text, is read in constant time.
class TextCutter {
public:
    TextCutter(const CEGUI::RenderedStringTextComponent& piece, const CEGUI::Font& font)
        : d_piece(piece), d_text(piece.getText()), d_n(d_text.length()),
          d_pads(piece.getLeftPadding() + piece.getRightPadding()) {
        if (const auto* rich = dynamic_cast<const RichTextComponent*>(&piece)) d_keepBlanks = rich->keepsBlanksAtCut();
        std::vector<float> reach(d_n);
        d_pen.resize(d_n + 1);
        d_pen[0] = 0.0f;
        for (size_t i = 0; i < d_n; ++i) {
            const CEGUI::FontGlyph* g = font.getGlyphData(d_text[i]);
            if (g && g->getImage()) {
                reach[i] = d_pen[i] + g->getRenderedAdvance(1.0f);
                d_pen[i + 1] = d_pen[i] + g->getAdvance(1.0f);
            } else {
                reach[i] = kNone;
                d_pen[i + 1] = d_pen[i];
            }
        }
        // From the end: a word and the blanks before it are one token, and so are the
        // blanks after the last word.
        d_tokenEnd.resize(d_n);
        d_tokenReach.resize(d_n);
        d_restReach.resize(d_n + 1);
        d_restReach[d_n] = kNone;
        d_blankTail = d_n;
        while (d_blankTail > 0 && isDelimiter(d_text[d_blankTail - 1])) --d_blankTail;
        size_t end = d_n;
        float tokenReach = kNone;
        for (size_t i = d_n; i-- > 0;) {
            d_restReach[i] = std::max(d_restReach[i + 1], reach[i]);
            if (!isDelimiter(d_text[i]) && (i + 1 == d_n || isDelimiter(d_text[i + 1]))) {
                end = i + 1;
                tokenReach = reach[i];
            } else {
                tokenReach = std::max(tokenReach, reach[i]);
            }
            d_tokenEnd[i] = end;
            d_tokenReach[i] = tokenReach;
        }
    }

    size_t length() const { return d_n; }
    // Pixel width of the piece's text from `start` to its end, padding included.
    float restWidth(size_t start) const { return extent(start, d_n, d_restReach[start]) + d_pads; }

    struct Cut {
        size_t leftEnd;    // the upper line takes [start, leftEnd)
        size_t restStart;  // the piece goes on from here on the next line
    };
    // Where the text from `start` is cut for `room` pixels; `first` when it starts
    // the line (only then is a word cut inside).
    Cut cut(size_t start, float room, bool first) const {
        size_t pos = start;
        float taken = 0.0f;
        while (pos < d_n) {
            // Blanks that end the piece are taken only as the first token of a cut.
            if (pos > start && pos >= d_blankTail) break;
            const size_t end = d_tokenEnd[pos];
            const float e = extent(pos, end, d_tokenReach[pos]);
            if (taken + e > room) {
                if (first && pos == start) pos += std::max<size_t>(1, charsWithin(pos, end, room));
                break;
            }
            taken += e;
            pos = end;
        }
        size_t rest = pos;
        while (rest < d_n && isDelimiter(d_text[rest])) ++rest;
        if (d_keepBlanks) return {rest, rest};
        // Blanks before the next word are dropped; blanks that end the piece go on
        // (another piece may follow them on the next line).
        return {pos, rest < d_n ? rest : pos};
    }

    // A copy of the piece showing [from, to) of its text.
    CEGUI::RenderedStringComponent* piece(size_t from, size_t to) {
        if (!d_proto) {
            // Copied once without its text, so each part costs its own length only.
            d_proto.reset(d_piece.clone());
            d_proto->setText(CEGUI::String());
        }
        CEGUI::RenderedStringTextComponent* out = d_proto->clone();
        out->setText(d_text.substr(from, to - from));
        return out;
    }

private:
    float extent(size_t from, size_t to, float reach) const {
        return std::max({0.0f, d_pen[to] - d_pen[from], reach - d_pen[from]});
    }
    // Code points from `from` (up to `end`) whose advances stay within `room`, as the
    // library's Font::getCharAtPixel counts them.
    size_t charsWithin(size_t from, size_t end, float room) const {
        if (room <= 0.0f) return 0;
        for (size_t c = from; c < end; ++c)
            if (room < d_pen[c + 1] - d_pen[from]) return c - from;
        return end - from;
    }

    const CEGUI::RenderedStringTextComponent& d_piece;
    const CEGUI::String& d_text;
    const size_t d_n;
    const float d_pads;
    bool d_keepBlanks = false;
    size_t d_blankTail = 0;           // where the blanks that end the text start
    std::vector<float> d_pen;         // pen position before code point i
    std::vector<size_t> d_tokenEnd;   // end of the token code point i is in
    std::vector<float> d_tokenReach;  // furthest glyph edge from i to the token's end
    std::vector<float> d_restReach;   // furthest glyph edge from i to the text's end
    std::unique_ptr<CEGUI::RenderedStringTextComponent> d_proto;
};

// Wraps one line of the source, pieces [first, first + count).
void wrapLine(const Fields::Pieces& all, size_t first, size_t count,
              const CEGUI::Window* ref, float width, LineBuilder& out) {
    const auto pieceAt = [&](size_t i) -> const CEGUI::RenderedStringComponent& { return *all[first + i]; };
    std::vector<float> widths(count);
    std::vector<double> after(count + 1, 0.0);  // width of pieces [i, count)
    for (size_t i = 0; i < count; ++i) widths[i] = pieceAt(i).getPixelSize(ref).d_width;
    for (size_t i = count; i-- > 0;) after[i] = after[i + 1] + widths[i];

    size_t k = 0;  // the first piece not yet written
    size_t s = 0;  // code point of piece k where its rest starts (0: all of it)
    std::optional<TextCutter> cutter;  // measures piece `cutterOf` while it is cut
    size_t cutterOf = 0;
    const auto writeRest = [&](size_t i) {
        if (i == k && s > 0) out.add(cutter->piece(s, cutter->length()));
        else out.add(pieceAt(i).clone());
    };

    while (k < count) {
        const float firstWidth = s > 0 ? cutter->restWidth(s) : widths[k];
        const double total = firstWidth + after[k + 1];
        size_t idx = count;
        double reach = 0.0;
        if (total > 0.0 && total > width) {
            // The piece that reaches the right edge.
            for (idx = k; idx < count; ++idx) {
                reach += idx == k ? firstWidth : widths[idx];
                if (width <= reach) break;
            }
        }
        if (idx == count) {  // the rest of the line fits
            for (size_t i = k; i < count; ++i) writeRest(i);
            return;
        }
        for (size_t i = k; i < idx; ++i) writeRest(i);
        const CEGUI::RenderedStringComponent& p = pieceAt(idx);
        const float pieceWidth = idx == k ? firstWidth : widths[idx];
        const auto* text = p.canSplit() ? dynamic_cast<const CEGUI::RenderedStringTextComponent*>(&p) : nullptr;
        const CEGUI::Font* font = text ? effectiveFont(text->getFont(), ref) : nullptr;
        if (font) {
            const size_t start = idx == k ? s : 0;
            if (!cutter || cutterOf != idx) {
                cutter.emplace(*text, *font);
                cutterOf = idx;
            }
            const float room = float(width - (reach - pieceWidth));
            const TextCutter::Cut c = cutter->cut(start, room, idx == k);
            if (c.leftEnd > start) out.add(cutter->piece(start, c.leftEnd));
            k = idx;
            s = c.restStart;
            if (s >= cutter->length()) {  // nothing of it goes on
                ++k;
                s = 0;
                if (k == count) return;
            }
            if (!out.lineEmpty()) out.newLine(0);
        } else if (pieceWidth >= width) {
            // Too wide for any line: a line of its own.
            if (!out.lineEmpty()) out.newLine(0);
            out.add(p.clone());
            k = idx + 1;
            s = 0;
            if (k < count) out.newLine(0);
        } else {
            // It fits on a line, but not after what is there: the next line.
            out.newLine(0);
            k = idx;
            s = 0;
        }
    }
}

} // namespace

void wrapRenderedString(const CEGUI::RenderedString& source, const CEGUI::Window* ref, float width,
                        CEGUI::RenderedString& out, BreakUnits& breaks) {
    LineBuilder builder(out, breaks);
    const auto& pieces = source.*Fields::components;
    const auto& lines = source.*Fields::lines;
    for (size_t l = 0; l < lines.size(); ++l) {
        if (l > 0) builder.newLine(1);
        wrapLine(pieces, lines[l].first, lines[l].second, ref, width, builder);
    }
}

} // namespace xcegui
