// Markup from other players, for the widgets that show it (the rich edit box, the chat
// tip). No such text may make parsing, measuring, drawing or input throw, and none may
// reach the widget's own parts:
//
// - a "font" naming no font is ignored (the font stays);
// - a "window" piece shows a child of the window that shows the text, looked up by its
//   name path on every use (the library's piece throws for a missing child and keeps a
//   pointer to a child even after it is destroyed). A missing child, or one the widget
//   made itself (an automatic window such as a scroll bar, or anything inside one),
//   measures 0 and draws nothing;
// - an "an" image whose name is refused or whose file cannot be loaded is an empty
//   image piece.
//
// Each such value is logged once per parser (within the bound of LogOnce). An "an"
// file is read and its header checked before the library's codec is given its bytes
// (loadGlobalImage): a missing, unreadable, empty or too large file, one of no image
// format the codec reads and one of too many pixels never reach the library, which
// throws and logs a backtrace of some kilobytes for a file it cannot load. A name that
// showed no image is not looked up again for kRecheckSeconds (a text is parsed again on
// every key): a file that arrives later shows on a parse after that. Image names are
// looked up once per parse, however often the text names them.
//
// A window piece moves its child to where the text puts it; every child the pieces
// moved for a window goes back where it was when that window's text changes (or its
// parser parses again for it), so nothing a text moved stays moved once the text is
// gone, and no window's text moves back what another window's text placed.
#pragma once

#include "xCEGUI/RichStringParser.h"

#include <CEGUI/CEGUI.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace xcegui {

// The children that window pieces moved, with where they were before, kept per window
// that showed the pieces: one parser may serve several windows (the system's default
// parser, or one parser set on several windows), and each window's text places its own
// children. A window's records go back when its text changes or when its parser parses
// for it again, and are dropped when it is destroyed.
class ChildPlacements {
public:
    ChildPlacements() = default;
    ChildPlacements(const ChildPlacements&) = delete;
    ChildPlacements& operator=(const ChildPlacements&) = delete;
    ~ChildPlacements();

    // Notes that the piece moved `child` (of `owner`, by name path) from `before` to `now`.
    void moved(const CEGUI::Window& owner, const CEGUI::String& path, const CEGUI::UVector2& before,
               const CEGUI::UVector2& now);
    // Puts each child that pieces moved for `owner` back where it was before a piece
    // first moved it, unless it was moved since by someone else; then forgets them.
    // Other windows' children stay where their texts put them.
    void restore(const CEGUI::Window* owner);

private:
    struct Record {
        CEGUI::String path;
        CEGUI::UVector2 original;
        CEGUI::UVector2 placed;
    };
    struct Shown {
        std::vector<Record> records;
        CEGUI::Event::Connection textChanged;
        CEGUI::Event::Connection destroyed;
    };
    bool onTextChanged(const CEGUI::EventArgs& args);
    bool onDestructionStarted(const CEGUI::EventArgs& args);

    std::map<const CEGUI::Window*, Shown> d_windows;
};

// The child of `owner` at `path` that markup may show, or null: missing children and
// the owner's automatic windows (and what lies inside them) are not shown.
CEGUI::Window* markupChild(const CEGUI::Window* owner, const CEGUI::String& path);

// The window piece of untrusted markup (see above).
class ChildWidgetComponent : public CEGUI::RenderedStringWidgetComponent {
public:
    ChildWidgetComponent(const CEGUI::String& path, std::shared_ptr<ChildPlacements> placements)
        : CEGUI::RenderedStringWidgetComponent(path), d_placements(std::move(placements)) {}
    ChildWidgetComponent* clone() const override { return new ChildWidgetComponent(*this); }
    void draw(const CEGUI::Window* ref, CEGUI::GeometryBuffer& buffer, const CEGUI::Vector2f& position,
              const CEGUI::ColourRect* modColours, const CEGUI::Rectf* clipRect, float verticalSpace,
              float spaceExtra) const override;
    CEGUI::Sizef getPixelSize(const CEGUI::Window* ref) const override;

private:
    // The child, looked up anew (the base class's cached pointer is set to it).
    CEGUI::Window* present(const CEGUI::Window* ref) const;

    std::shared_ptr<ChildPlacements> d_placements;
};

// The rich markup of RichStringParser, made safe for untrusted text as described above.
// Log messages start with the widget's name (`who`).
class UntrustedRichStringParser : public RichStringParser {
public:
    explicit UntrustedRichStringParser(const CEGUI::String& who);

    // The clock of the look-ups again (seconds, steady); tests set their own.
    using Clock = std::function<double()>;
    void setClock(Clock clock) { d_clock = std::move(clock); }

    using RichStringParser::parse;
    CEGUI::RenderedString parse(const CEGUI::String& input, const CEGUI::Font* initialFont,
                                const CEGUI::ColourRect* initialColours) override;

protected:
    using RichStringParser::processControlString;
    void processControlString(CEGUI::RenderedString& rs, const CEGUI::String& control,
                              CEGUI::Window* owner) override;
    const CEGUI::Image* loadAnImage(const CEGUI::String& fileName) override;
    // Also forgets the names that showed no image once kRecheckSeconds passed.
    void initialiseDefaultState() override;

public:
    // How long a name that showed no image is not looked up again, in seconds.
    static constexpr double kRecheckSeconds = 1.0;
    // Names a parser keeps of those: past that many, a name is looked up on every parse.
    static constexpr size_t kMaxUnshownNames = LogOnce::kMaxCounted;

private:
    static double steadySeconds();

    CEGUI::String d_who;
    std::shared_ptr<ChildPlacements> d_placements = std::make_shared<ChildPlacements>();
    Clock d_clock = &UntrustedRichStringParser::steadySeconds;
    // "an" files that showed no image since d_unshownSince; all are forgotten once
    // kRecheckSeconds passed since then, and looked up again.
    std::unordered_set<std::u32string> d_unshown;
    double d_unshownSince = 0;
};

// The library's own markup (its fourteen tags, plain text pieces), made safe for
// untrusted text as described above, with padding and image size kept as
// RichStringParser keeps them. The window showing the text is the owner window.
class UntrustedBasicStringParser : public CEGUI::BasicRenderedStringParser {
public:
    explicit UntrustedBasicStringParser(const CEGUI::String& who);

    void setOwnerWindow(const CEGUI::Window* owner) { d_owner = owner; }
    CEGUI::RenderedString parse(const CEGUI::String& input, const CEGUI::Font* initialFont,
                                const CEGUI::ColourRect* initialColours) override;

protected:
    void processControlString(CEGUI::RenderedString& rs, const CEGUI::String& control) override;

private:
    CEGUI::String d_who;
    const CEGUI::Window* d_owner = nullptr;
    LogOnce d_log;  // named after `who`
    std::shared_ptr<ChildPlacements> d_placements = std::make_shared<ChildPlacements>();
    std::map<CEGUI::String, bool> d_imagesDefined;  // "image" names of the running parse
};

}  // namespace xcegui
