#include "xCEGUI/CaretQueries.h"

#include "xCEGUI/LinkComponent.h"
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
// position before every code point and the furthest right edges over words and blank
// runs (and to the end of the text) kept, the extent of any token from any start in
// it, and of any rest of the text, is read in constant time.
//
// Tokens: in a piece that drops the blanks at a cut (the library's way), a word and
// the blanks before it; in a piece that keeps them, a word and the blanks after it
// (they end the upper line, so they need room there too), and the blanks before the
// first word.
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
        d_wordEnd.resize(d_n);
        d_wordReach.resize(d_n);
        d_nextWord.resize(d_n + 1);
        d_runReach.resize(d_n + 1);
        d_restReach.resize(d_n + 1);
        d_nextWord[d_n] = d_n;
        d_runReach[d_n] = kNone;
        d_restReach[d_n] = kNone;
        d_blankTail = d_n;
        while (d_blankTail > 0 && isDelimiter(d_text[d_blankTail - 1])) --d_blankTail;
        size_t end = d_n;
        float wordReach = kNone;
        for (size_t i = d_n; i-- > 0;) {
            d_restReach[i] = std::max(d_restReach[i + 1], reach[i]);
            if (isDelimiter(d_text[i])) {
                d_nextWord[i] = d_nextWord[i + 1];
                d_runReach[i] = std::max(d_runReach[i + 1], reach[i]);
            } else {
                if (i + 1 == d_n || isDelimiter(d_text[i + 1])) {
                    end = i + 1;
                    wordReach = kNone;
                }
                d_nextWord[i] = i;
                d_runReach[i] = kNone;
            }
            wordReach = std::max(wordReach, reach[i]);
            d_wordEnd[i] = end;
            d_wordReach[i] = wordReach;
        }
    }

    size_t length() const { return d_n; }
    float pads() const { return d_pads; }
    // Pixel width of the piece's text from `start` to its end, padding included.
    float restWidth(size_t start) const { return extent(start, d_n, d_restReach[start]) + d_pads; }

    // Where the text from `start` is cut for `room` pixels of text: the upper line
    // takes [start, result). Blanks right after the cut are left to the caller.
    // `first`: the text starts the line. Only a word wider than a whole line is cut
    // inside (keeping at least one code point); blanks that start a line before a
    // word that fits a line but not after them are cut off before that word.
    size_t cut(size_t start, float room, bool first) const {
        size_t pos = start;
        float taken = 0.0f;
        while (pos < d_n) {
            // Blanks that end a piece which drops them are never taken: they are
            // blanks at the cut.
            if (!d_keepBlanks && pos >= d_blankTail) break;
            const Token t = token(pos);
            const float e = extent(pos, t.end, t.reach);
            if (taken + e > room) return first && pos == start ? cutFirst(pos, t, room) : pos;
            taken += e;
            pos = t.end;
        }
        return pos;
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
    struct Token {
        size_t end;
        float reach;
    };
    Token token(size_t pos) const {
        if (!d_keepBlanks) return {d_wordEnd[pos], d_wordReach[pos]};
        if (isDelimiter(d_text[pos])) return {d_nextWord[pos], d_runReach[pos]};
        const size_t wordEnd = d_wordEnd[pos];
        return {d_nextWord[wordEnd], std::max(d_wordReach[pos], d_runReach[wordEnd])};
    }
    // The first token of a line does not fit the room.
    size_t cutFirst(size_t pos, const Token& t, float room) const {
        const size_t word = d_nextWord[pos];
        if (word == d_n) return d_keepBlanks ? t.end : pos;  // only blanks: kept whole or dropped
        const size_t wordEnd = d_wordEnd[word];
        if (extent(word, wordEnd, d_wordReach[word]) <= room) {
            // The word fits a line: blanks before it are cut off; blanks after it
            // (kept) stay with it past the room.
            return word > pos ? pos : t.end;
        }
        return pos + std::max<size_t>(1, charsWithin(pos, d_keepBlanks ? wordEnd : t.end, room));
    }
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
    std::vector<size_t> d_wordEnd;    // end of the word i is in, or of the next word
    std::vector<float> d_wordReach;   // furthest glyph edge from i to d_wordEnd[i]
    std::vector<size_t> d_nextWord;   // first code point of a word at or after i
    std::vector<float> d_runReach;    // furthest glyph edge from blank i to the run's end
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

    // A piece whose text is cut, with the font it is measured in; null for others.
    const auto textAt = [&](size_t i, const CEGUI::Font** font) -> const CEGUI::RenderedStringTextComponent* {
        const CEGUI::RenderedStringComponent& p = pieceAt(i);
        const auto* text = p.canSplit() ? dynamic_cast<const CEGUI::RenderedStringTextComponent*>(&p) : nullptr;
        const CEGUI::Font* f = text ? effectiveFont(text->getFont(), ref) : nullptr;
        if (font) *font = f;
        return f ? text : nullptr;
    };

    size_t k = 0;  // the first piece not yet written
    size_t s = 0;  // code point of piece k where its rest starts (0: all of it)
    std::optional<TextCutter> cutter;  // measures piece `cutterOf` while it is cut
    size_t cutterOf = 0;
    const auto cutterFor = [&](size_t i) -> TextCutter& {
        if (!cutter || cutterOf != i) {
            const CEGUI::Font* font = nullptr;
            const CEGUI::RenderedStringTextComponent* text = textAt(i, &font);
            cutter.emplace(*text, *font);
            cutterOf = i;
        }
        return *cutter;
    };
    // A copy of text piece i showing [from, to) of its text.
    const auto part = [&](size_t i, size_t from, size_t to) -> CEGUI::RenderedStringComponent* {
        return cutterFor(i).piece(from, to);
    };
    const auto writeRest = [&](size_t i) {
        if (i == k && s > 0) {
            TextCutter& c = cutterFor(i);
            out.add(c.piece(s, c.length()));
        } else {
            out.add(pieceAt(i).clone());
        }
    };
    // A text piece whose blanks a cut may take: one that is cut, or one of a single
    // code point (the library never cuts those); links are never taken apart.
    const auto blankable = [&](size_t i) -> const CEGUI::RenderedStringTextComponent* {
        if (const auto* text = textAt(i, nullptr)) return text;
        const auto* text = dynamic_cast<const CEGUI::RenderedStringTextComponent*>(&pieceAt(i));
        if (!text || text->getText().length() > 1 || dynamic_cast<const RenderedStringLinkComponent*>(text))
            return nullptr;
        return text;
    };
    // The blanks right after a cut, also where they run on into the next pieces: a
    // piece that keeps them puts them at the end of the upper line (past the width
    // where they do not fit; they show nothing), any other drops them, so no line
    // after a cut starts with blanks.
    const auto blanksAtCut = [&] {
        while (k < count) {
            const CEGUI::RenderedStringTextComponent* text = blankable(k);
            if (!text) return;
            const CEGUI::String& t = text->getText();
            size_t e = s;
            while (e < t.length() && isDelimiter(t[e])) ++e;
            const auto* rich = dynamic_cast<const RichTextComponent*>(text);
            const bool keep = e > s && rich && rich->keepsBlanksAtCut();
            if (e < t.length()) {
                if (keep) out.add(part(k, s, e));
                s = e;
                return;
            }
            if (keep) out.add(s == 0 ? pieceAt(k).clone() : part(k, s, e));
            ++k;
            s = 0;
        }
    };

    while (k < count) {
        const float firstWidth = s > 0 ? cutterFor(k).restWidth(s) : widths[k];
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
        if (textAt(idx, nullptr)) {
            const size_t start = idx == k ? s : 0;
            TextCutter& c = cutterFor(idx);
            // The room left for the text: each part of a cut piece keeps its padding.
            const float room = float(width - (reach - pieceWidth)) - c.pads();
            const size_t end = c.cut(start, room, idx == k);
            if (end > start) out.add(c.piece(start, end));
            k = idx;
            s = end;
            blanksAtCut();
            if (k == count) return;
            // A line start whose blanks were dropped and nothing else taken goes on.
            if (!out.lineEmpty()) out.newLine(0);
        } else if (pieceWidth >= width) {
            // Too wide for any line: a line of its own.
            if (!out.lineEmpty()) out.newLine(0);
            out.add(p.clone());
            k = idx + 1;
            s = 0;
            blanksAtCut();
            if (k < count) out.newLine(0);
        } else {
            // It fits on a line, but not after what is there: the next line.
            k = idx;
            s = 0;
            blanksAtCut();
            if (k == count) return;
            out.newLine(0);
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
