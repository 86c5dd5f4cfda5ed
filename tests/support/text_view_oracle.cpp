/*
 * Drives a TextView and a QPlainTextEdit with the same steps and reports where they disagree.
 * start_text and next_step turn a stream of choices into a text and steps. Pair::apply asks
 * difference_for whether a step falls under an intended difference, sends it to both widgets or a
 * substitute to the reference, and compares as strictly as the entry's treatment says. After a
 * mismatch or a loose comparison the reference takes the view's state, so one disagreement does
 * not echo in later steps. Steps depend on what Pair remembers of earlier ones, so their order
 * matters.
 */
#include "text_view_oracle.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>
#include <limits>
#include <vector>

namespace vexlin::oracle {

using vexlin::text::TextView;

// Gives a number from 0 to n - 1 out of the next byte, or the next two, low byte first, when n is
// above 256; `n` must not be 0. Spent input reads as 0, so choices stay defined after the end.
// With n = 300 and the bytes 0x05 0x02 the value is 0x0205 = 517, and 517 % 300 = 217.
unsigned ByteChoices::below(unsigned n)
{
    unsigned value = at_ < size_ ? data_[at_++] : 0;
    if (n > 256)
        value |= (at_ < size_ ? data_[at_++] : 0u) << 8;
    return value % n;
}

namespace {

/// QPlainTextEdit with the geometry of its blocks reachable: where a position is on screen.
class Reference : public QPlainTextEdit {
public:
    using QPlainTextEdit::blockBoundingGeometry;
    using QPlainTextEdit::contentOffset;
};

// Pieces of text the driver types, commits and pastes: Latin, Cyrillic, Arabic, Hebrew, combining
// marks, ZWJ emoji, flags, other characters outside the BMP, digits, punctuation and spaces.
// clang-format off
const QString pieces[] = {
    QStringLiteral("a"), QStringLiteral("word"), QStringLiteral(" "), QStringLiteral("  "), QStringLiteral("Go."),
    QStringLiteral("ж"), QStringLiteral("Привет"), QStringLiteral("мир,"),
    QStringLiteral("مرحبا"), QStringLiteral("سلام"), QStringLiteral("שלום"), QStringLiteral("עולם"),
    QStringLiteral("e\u0301"), QStringLiteral("\u0627\u064E"), QStringLiteral("\u05E9\u05B8"),
    QStringLiteral("👨‍👩‍👧"), QStringLiteral("👍🏽"), QStringLiteral("🇩🇪"), QStringLiteral("🇺🇦"),
    QStringLiteral("😀"), QStringLiteral("𝄞"), QStringLiteral("123"), QStringLiteral("\t"), QStringLiteral("!"),
};
// Only in commits and pastes: line ends of every kind.
const QString line_ends[] = {QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\r")};

// Holds Backspace, Delete, Return and Tab besides the movement keys; next_step combines one of
// these with one of modifier_sets.
const int moving_keys[] = {
    Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Home, Qt::Key_End,
    Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Return, Qt::Key_Tab,
};
// These carry their own modifiers, so next_step draws a whole chord with one choice.
const QKeyCombination chords[] = {
    Qt::CTRL | Qt::Key_A, Qt::CTRL | Qt::Key_Z, Qt::CTRL | Qt::Key_Y, Qt::CTRL | Qt::SHIFT | Qt::Key_Z,
    Qt::CTRL | Qt::Key_C, Qt::CTRL | Qt::Key_X, Qt::CTRL | Qt::Key_V,
    Qt::SHIFT | Qt::Key_Delete, Qt::CTRL | Qt::Key_Insert, Qt::SHIFT | Qt::Key_Insert,
};
const Qt::KeyboardModifiers modifier_sets[] = {
    Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier, Qt::ControlModifier | Qt::ShiftModifier,
};
// clang-format on

template <typename T, std::size_t n>
const T& pick(Choices& c, const T (&array)[n])
{
    // The length comes from the array's type, so a table can grow without a change to its callers.
    // A longer table does change which entry a recorded stream of bytes picks.
    return array[c.below(unsigned(n))];
}

// Joins 1 to `most` pieces. With line ends allowed about one piece in six is a line end; without
// them the && stops early and no choice is spent on the question.
QString some_text(Choices& c, bool with_line_ends, int most = 4)
{
    QString s;
    for (unsigned n = 1 + c.below(unsigned(most)); n > 0; --n)
        s += with_line_ends && c.below(6) == 0 ? pick(c, line_ends) : pick(c, pieces);
    return s;
}

// Return and Tab carry their characters as text unless Ctrl is held; other keys carry none. The
// same event serves for matching shortcuts and for sending, so the oracle classifies exactly what
// the widgets receive.
QKeyEvent key_event(const Step& s)
{
    QString text;
    if (s.key_code == Qt::Key_Return && !(s.modifiers & Qt::ControlModifier))
        text = QStringLiteral("\r");
    else if (s.key_code == Qt::Key_Tab && !(s.modifiers & Qt::ControlModifier))
        text = QStringLiteral("\t");
    return QKeyEvent(QEvent::KeyPress, s.key_code, s.modifiers, text);
}

// Leaves it to Qt whether the key event is a standard shortcut, so undo and redo follow the
// platform's bindings. A step of another kind is no match.
bool matches(const Step& s, QKeySequence::StandardKey key)
{
    if (s.kind != Step::key)
        return false;
    QKeyEvent e = key_event(s);
    return e.matches(key);
}

bool is_undo(const Step& s)
{
    return matches(s, QKeySequence::Undo);
}
// Ctrl+Y is accepted by name as well, since the platform's own list for Redo may hold only other
// chords.
bool is_redo(const Step& s)
{
    return matches(s, QKeySequence::Redo) ||
           (s.kind == Step::key && s.key_code == Qt::Key_Y && s.modifiers == Qt::ControlModifier);
}
bool is_page(const Step& s)
{
    return s.kind == Step::key && (s.key_code == Qt::Key_PageUp || s.key_code == Qt::Key_PageDown);
}
// Modifiers do not matter here, so Shift+Up, which extends a selection, counts as well.
bool is_vertical(const Step& s)
{
    return s.kind == Step::key && (s.key_code == Qt::Key_Up || s.key_code == Qt::Key_Down);
}
// Tells apply which steps need a place visible in both widgets and which ones end a composition.
bool is_mouse(const Step& s)
{
    switch (s.kind) {
        case Step::click:
        case Step::click_row_end:
        case Step::double_click:
        case Step::triple_click:
        case Step::drag:
            return true;
        default:
            return false;
    }
}

/// Characters that do not show as themselves, written as \u{…}.
QString escaped(QStringView text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A proper surrogate pair is read as one code point. A lone half keeps its own value,
        // falls under Other_Surrogate and is written as an escape, so broken pairs show in a
        // report.
        const char32_t c = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()
                               ? QChar::surrogateToUcs4(text[i], text[i + 1])
                               : text[i].unicode();
        const int units = c > 0xFFFF ? 2 : 1;
        const QChar::Category category = QChar::category(c);
        const bool plain = c > 0x20 && category != QChar::Mark_NonSpacing && category != QChar::Mark_Enclosing &&
                           category != QChar::Other_Format && category != QChar::Other_Control &&
                           category != QChar::Other_Surrogate && category != QChar::Symbol_Modifier &&
                           !(c >= 0x1F1E6 && c <= 0x1F1FF);
        if (c == u' ')
            out += u' ';
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (plain)
            out += text.sliced(i, units);
        else
            out += QStringLiteral("\\u{%1}").arg(uint(c), 0, 16);
        // The loop itself steps by one, so just the second half of a pair is left to skip.
        i += units - 1;
    }
    return out;
}

/// The text with the cursor as '|' and the anchor as '^', shortened around them.
QString marked(const QString& text, qint64 cursor, qint64 anchor)
{
    // Keeps up to 30 units on either side of the two positions. The loop below includes `to`, as a
    // mark may stand after the last character: "abc" with cursor 1 and anchor 3 gives a|bc^. A
    // window edge that splits a pair shows its half as an escape.
    const qint64 from = qMax<qint64>(0, qMin(cursor, anchor) - 30);
    const qint64 to = qMin<qint64>(text.size(), qMax(cursor, anchor) + 30);
    QString out = from > 0 ? QStringLiteral("…") : QString();
    for (qint64 i = from; i <= to; ++i) {
        if (i == anchor && anchor != cursor)
            out += u'^';
        if (i == cursor)
            out += u'|';
        if (i < to) {
            // A cursor or anchor inside a pair shows between its halves.
            const bool pair = text[i].isHighSurrogate() && i + 1 < to && i + 1 != cursor && i + 1 != anchor;
            out += escaped(QStringView(text).sliced(i, pair ? 2 : 1));
            i += pair ? 1 : 0;
        }
    }
    if (to < text.size())
        out += QStringLiteral("…");
    return QStringLiteral("«%1» (cursor %2, anchor %3, size %4)").arg(out).arg(cursor).arg(anchor).arg(text.size());
}

QString clipboard_text()
{
    return QGuiApplication::clipboard()->text();
}

/// The line of `text` holding `at`: its start and end.
std::pair<qint64, qint64> line_around(const QString& text, qint64 at)
{
    // The line starts after the last LF before `at` and ends at the first LF from `at` on, so a
    // position on an LF belongs to the line it ends. In "ab\ncd", 2 gives {0, 2} and 3 gives {3,
    // 5}. Position 0 is handled apart because lastIndexOf takes -1 as the end of the text.
    const qint64 start = at == 0 ? 0 : text.lastIndexOf(u'\n', at - 1) + 1;
    qint64 end = text.indexOf(u'\n', at);
    return {start, end < 0 ? text.size() : end};
}

/// Whether the line of `text` holding `at` has a right-to-left character in it.
bool line_holds_right_to_left(const QString& text, qint64 at)
{
    // The clamp lets callers pass a step's own offset, which need not lie within the current text.
    const auto [start, end] = line_around(text, qBound<qint64>(0, at, text.size()));
    for (QChar c : QStringView(text).sliced(start, end - start)) {
        // One strong right-to-left character anywhere in the line is enough, whereas isRightToLeft
        // goes by the first strong character. Neutral characters and digits do not count.
        if (c.direction() == QChar::DirR || c.direction() == QChar::DirAL)
            return true;
    }
    return false;
}

/// A boundary of QTextBoundaryFinder::Word, or the start or end of a line.
bool word_boundary(const QString& text, qint64 at)
{
    // Both sides of an LF are stops, so a word move may halt at the end of one line and again at
    // the start of the next. In "ab\ncd" that makes 2 and 3 boundaries.
    if (at <= 0 || at >= text.size() || text[at - 1] == u'\n' || text[at] == u'\n')
        return true;
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(at);
    return words.isAtBoundary();
}

// True between the two halves of a character outside the BMP. With an emoji after one letter, 2
// cuts the pair while 1 and 3 do not; the text's start and end are no cuts.
bool cuts_pair(const QString& text, qint64 at)
{
    return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate();
}

/// The grapheme clusters of a text: those of QTextBoundaryFinder::Grapheme, but that regional
/// indicators pair up from the start of their run (UAX #29 GB12, GB13), which Qt 6.4's finder gets
/// wrong after an emoji (it pairs the second indicator with the third).
class Clusters {
public:
    // One flag for each position with both ends included, hence size + 1: a cursor may stand after
    // the last character.
    explicit Clusters(const QString& text) : boundary_(size_t(text.size()) + 1)
    {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        for (qsizetype i = 0; i <= text.size(); ++i) {
            finder.setPosition(int(i));
            boundary_[size_t(i)] = finder.isAtBoundary();
        }
        // Whether a whole regional indicator, two UTF-16 units, starts at i.
        const auto indicator = [&](qsizetype i) {
            if (i + 1 >= text.size() || !text[i].isHighSurrogate() || !text[i + 1].isLowSurrogate())
                return false;
            const char32_t c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            return c >= 0x1F1E6 && c <= 0x1F1FF;
        };
        qsizetype in_run = 0;  // indicators in a row ending at i
        for (qsizetype i = 0; i < text.size(); ++i) {
            // Other text ends the run, so the next indicator starts counting pairs afresh and
            // keeps the finder's answer for its own position.
            if (!indicator(i)) {
                in_run = 0;
                continue;
            }
            // Inside a run the finder's answer is replaced: a boundary stands after an even number
            // of indicators. Four in a row from position 0 start at 0, 2, 4 and 6; there 2 and 6
            // become no boundary and 4 becomes one, which makes two flags.
            if (in_run > 0)
                boundary_[size_t(i)] = in_run % 2 == 0;
            ++in_run;
            // Steps over the indicator's second half, which would otherwise count as other text
            // and reset the run.
            ++i;
        }
    }
    // `at` must be from 0 to the text's size, since it indexes the flags directly.
    bool at_boundary(qint64 at) const { return boundary_[size_t(at)]; }
    /// The boundary before `at`, or -1.
    qint64 previous(qint64 at) const
    {
        for (qint64 i = at - 1; i >= 0; --i) {
            if (boundary_[size_t(i)])
                return i;
        }
        return -1;
    }
    /// The boundary after `at`, or -1.
    qint64 next(qint64 at) const
    {
        for (qint64 i = at + 1; i < qint64(boundary_.size()); ++i) {
            if (boundary_[size_t(i)])
                return i;
        }
        return -1;
    }

private:
    std::vector<bool> boundary_;
};

}  // namespace

// --- The intended differences ----------------------------------------------------------------------

const QList<Difference>& differences()
{
    // clang-format off
    static const QList<Difference> table = {
        {"line ends", Treatment::substitute,
         "QTextDocument keeps U+2029 between paragraphs (toRawText); the view keeps LF and takes CR LF, CR, "
         "U+2028 and U+2029 as LF: the reference's text is compared with its separators as LF"},
        {"Backspace with nothing selected", Treatment::substitute,
         "Qt removes one code point (so a mark or a part of an emoji sequence can be taken back); the view "
         "removes the grapheme cluster before the cursor: the reference removes the cluster that "
         "QTextBoundaryFinder::Grapheme finds before its cursor, with regional indicators paired from "
         "the start of their run (two make a flag), as Qt 6.4's finder pairs them one off after an emoji"},
        {"Delete with nothing selected", Treatment::substitute,
         "both remove the grapheme cluster after the cursor, but Qt 6.4's QTextBoundaryFinder pairs "
         "regional indicators one off after an emoji, so Qt's Delete can take half a flag: the "
         "reference removes the cluster after its cursor with the indicators paired from the start of "
         "their run, as for Backspace"},
        {"Ctrl+Left, Ctrl+Right", Treatment::rule,
         "the view's words are the segments of QTextBoundaryFinder::Word (a run of spaces, a punctuation "
         "mark and an emoji are segments of their own) and a line end is a stop of its own; Qt's word "
         "starts join an emoji to the letters around it: the cursor must land on such a boundary, past "
         "at least one, in the direction the arrow points (logically back for Left in a left-to-right "
         "line, forward in a right-to-left one), the anchor staying with Shift"},
        {"Ctrl+Backspace, Ctrl+Delete with nothing selected", Treatment::rule,
         "the same words as Ctrl+Left and Ctrl+Right: exactly the text between the cursor and such a "
         "boundary behind it (before it) goes"},
        {"double click", Treatment::rule,
         "the same words: the selection is the one segment of QTextBoundaryFinder::Word at the place "
         "clicked, Qt's word may be longer or, on spaces, empty"},
        {"Left, Right in a line holding right-to-left text", Treatment::rule,
         "the view walks visually, QPlainTextEdit (its default move style) logically; its visual style "
         "is no reference, as it never leaves a paragraph and changes where a click lands: the cursor "
         "must land where QTextLayout::rightCursorPosition (leftCursorPosition) of the reference's "
         "layout of the line puts it or, at the layout's visual edge, on the logically next (previous) "
         "cluster; where the layout's position falls inside a cluster (it can fall between the halves of a "
         "surrogate pair where a joined emoji meets a change of direction, which is no position in the "
         "text), the cluster's start, or its end when the start is where the cursor was; without Shift a "
         "selection ends at its side the arrow points to"},
        {"Shift+Enter", Treatment::substitute,
         "Qt inserts U+2028, a break inside the paragraph; the view has one kind of line end and starts a "
         "new line: the reference gets Enter"},
        {"undo, redo", Treatment::history,
         "Qt merges typing into one undo step per run of characters; the view merges by words: the view "
         "must bring back a text it had after an earlier step (redo: the one its undo left), with its "
         "cursor and anchor valid"},
        {"Page Up, Page Down", Treatment::text_only,
         "the view moves by the viewport less one row and keeps the scroll offset its own way; Qt "
         "moves by the viewport's height from where it scrolled: only the text is compared"},
        {"Up, Down from or to a right-to-left line", Treatment::text_only,
         "the view aligns a line whose first strong character is right-to-left on the right, "
         "QPlainTextEdit on the left, so the same column is elsewhere on such a line: only the text is "
         "compared"},
        {"Up, Down in or to a line holding right-to-left text", Treatment::text_only,
         "where a right-to-left run meets other text two positions share one place on screen (see a "
         "press in a line holding right-to-left text), so the column kept for Up and Down is found at "
         "either of them, and which one a hit test picks turns on the last fraction of a pixel (the "
         "same stream picks differently built with GCC and with clang): only the text is compared"},
        {"Up, Down right after a move not compared", Treatment::text_only,
         "the view remembers the column of the move before (a page, or a line of the entry above); "
         "the reference, given the view's cursor, does not: only the text is compared until another "
         "move"},
        {"input-method range cutting a surrogate pair or leaving the text", Treatment::invariants_only,
         "Qt cuts the pair (or ignores a position outside the text); the view keeps pairs whole and "
         "clamps: its cursor and anchor must stay valid"},
        {"a drag from inside the selection", Treatment::text_only,
         "offscreen QDrag::exec returns at once, so the moves and the release after it are not what a "
         "person's drag gives; only the text is compared"},
        {"moves by display row while composing", Treatment::text_only,
         "QTextCursor takes its layout's positions, which count the composition, for positions in the "
         "text (End on a wrapped row with a composition on it lands inside a word): Home, End, Up, "
         "Down, Page Up and Page Down while composing compare the text only"},
        {"a press near the place of the last double click", Treatment::text_only,
         "Qt takes a press there for a triple click until its double-click interval has passed (the "
         "oracle makes that interval endless, so that no run depends on the clock), even after "
         "clicks elsewhere; the view counts the clicks in a row at one place. A line holding "
         "right-to-left text stands elsewhere in the two (see Up, Down), so a press may be near the "
         "double click in one of them only: near in either, only the text is compared"},
        {"a double or triple click on a row partly out of view", Treatment::text_only,
         "the first press brings the cursor's row into view, QPlainTextEdit by whole lines and the view "
         "by as little as shows it, so the later presses at the same point can fall on another row in "
         "one of the two: only the text is compared"},
        {"a press right of a row running past the viewport", Treatment::text_only,
         "a row wider than the viewport ends out of sight, so a press at the viewport's right edge "
         "falls inside the row, where the two have scrolled sideways their own ways (each keeps its "
         "own margin by the cursor; Qt's select all does not scroll, the view's shows the cursor): "
         "only the text is compared"},
        {"a press in a line holding right-to-left text", Treatment::rule,
         "where a right-to-left run meets other text two positions share one place on screen, and "
         "the line stands elsewhere in the two (see Up, Down), so the two hit tests may pick either "
         "of them, and where a ligature (lam-alef) or a cluster joins several positions in one "
         "glyph, QTextLine's cursorToX and xToCursor do not even agree with each other: the press "
         "(and a drag's release) must land in the view on a cluster boundary of the line pressed, "
         "shown on the row pressed; a Shift+click keeps the anchor, a click moves it along; the text "
         "stays"},
        {"Left, Right that Qt's layout stops inside a cluster", Treatment::substitute,
         "the same Qt 6.4 pairing of regional indicators one off after an emoji makes Qt's Left and "
         "Right stop in the middle of a flag; the view steps over the flag: after such a key the "
         "reference's cursor inside a cluster goes on to the cluster's edge the arrow points to (the "
         "anchor staying with Shift)"},
        {"a press Qt's layout places inside a cluster", Treatment::substitute,
         "QTextLayout in Qt 6.4 pairs regional indicators one off after an emoji, so its hit test "
         "can answer the middle of a flag; the view then stands at the cluster's start, as after a "
         "move: after any press the reference's cursor and anchor inside a cluster (regional "
         "indicators paired from the start of their run) go to the cluster's start too"},
        {"Shift+click after a double or triple click", Treatment::text_only,
         "both keep the word (line) double (triple) clicked whole and extend from it; Qt extends to "
         "the end of its own word at the press (QTextCursor's StartOfWord and EndOfWord, which are "
         "not the view's words, see double click) and keeps that word until the next plain press "
         "outside its selection (a press inside it may start a drag, and its release leaves the word "
         "held), even after keys moved the cursor and the text changed, where the view extends from "
         "the cursor as it is: only the text is compared"},
        {"a commit holding a line break while composing", Treatment::substitute,
         "QWidgetTextControl takes the composition out of the cursor's line after the commit unless "
         "the commit ends with LF, so a commit that breaks the line elsewhere (or ends with CR) leaves "
         "the old composition laid out in the line before, where later moves and clicks count it; the "
         "view drops it: the reference gets the composition cancelled first, then the same event"},
        {"mouse press while composing", Treatment::text_only,
         "Qt hands a press on the composition to the input method and drops the composition on any "
         "other; where the composition shows differs, so the positions are not compared; the "
         "composition must be gone in the view too"},
    };
    // clang-format on
    return table;
}

namespace {

// The returned address serves as the entry's identity: apply and check_rule compare pointers with
// it, which works because the table is one static list. The name has to match an entry exactly, as
// a miss runs into Q_UNREACHABLE. Renaming an entry therefore means renaming it at its uses too.
const Difference* entry(const char* name)
{
    for (const Difference& d : differences()) {
        if (qstrcmp(d.name, name) == 0)
            return &d;
    }
    Q_UNREACHABLE();
}

}  // namespace

// --- Steps ------------------------------------------------------------------------------------------

Step Step::press(int key, Qt::KeyboardModifiers modifiers)
{
    Step s;
    s.kind = Step::key;
    s.key_code = key;
    s.modifiers = modifiers;
    return s;
}

// The whole text travels in one key press, not one press for each character; see send_to.
Step Step::typing(const QString& text)
{
    Step s;
    s.kind = Step::type;
    s.text = text;
    return s;
}

// `from` counts from the cursor and may be negative, `length` is how much is replaced, both as
// QInputMethodEvent::setCommitString takes them. No preedit is set, so apply expects the
// composition to be gone afterwards.
Step Step::commit(const QString& text, int from, int length)
{
    Step s;
    s.kind = Step::input_method;
    s.text = text;
    s.from = from;
    s.length = length;
    return s;
}

// An empty `preedit` cancels the composition; next_step uses it that way.
Step Step::compose(const QString& preedit, int cursor)
{
    Step s;
    s.kind = Step::input_method;
    s.preedit = preedit;
    s.preedit_cursor = cursor;
    return s;
}

Step Step::click_at(qint64 offset, Qt::KeyboardModifiers modifiers)
{
    Step s;
    s.kind = Step::click;
    s.offset = offset;
    s.modifiers = modifiers;
    return s;
}

Step Step::clicks(Kind kind, qint64 offset)
{
    Step s;
    s.kind = kind;
    s.offset = offset;
    return s;
}

// Both ends are offsets in the text; send_to turns them into points for each widget by itself.
Step Step::drag_from(qint64 from, qint64 to)
{
    Step s;
    s.kind = Step::drag;
    s.offset = from;
    s.offset2 = to;
    return s;
}

Step Step::clipboard(const QString& text)
{
    Step s;
    s.kind = Step::set_clipboard;
    s.text = text;
    return s;
}

Step Step::resized(QSize size)
{
    Step s;
    s.kind = Step::resize;
    s.size = size;
    return s;
}

// Words a step for a report, with its texts escaped so that marks, joiners and line ends can be
// seen. The replaced range shows when it is not 0 and 0: from = -2 with length = 1 reads
// "replacing -2 +1".
QString Step::describe() const
{
    switch (kind) {
        case key:
            return QStringLiteral("key %1").arg(QKeySequence(QKeyCombination(modifiers, Qt::Key(key_code))).toString());
        case type:
            return QStringLiteral("type «%1»").arg(escaped(text));
        case input_method: {
            QString s = QStringLiteral("input method: commit «%1»").arg(escaped(text));
            if (from != 0 || length != 0)
                s += QStringLiteral(" replacing %1%2 +%3").arg(from >= 0 ? "+" : "").arg(from).arg(length);
            return s + QStringLiteral(", preedit «%1» cursor %2").arg(escaped(preedit)).arg(preedit_cursor);
        }
        case click:
            return QStringLiteral("click%1 at %2").arg(modifiers & Qt::ShiftModifier ? " with Shift" : "").arg(offset);
        case click_row_end:
            return QStringLiteral("click right of the row of %1").arg(offset);
        case double_click:
            return QStringLiteral("double click at %1").arg(offset);
        case triple_click:
            return QStringLiteral("triple click at %1").arg(offset);
        case drag:
            return QStringLiteral("drag from %1 to %2").arg(offset).arg(offset2);
        case set_clipboard:
            return QStringLiteral("clipboard gets «%1»").arg(escaped(text));
        case resize:
            return QStringLiteral("resize to %1×%2").arg(size.width()).arg(size.height());
    }
    return {};
}

// About one draw in three gives an empty text, as does a spent stream. The others have 1 to 6
// lines of 1 to 12 pieces, with an LF between lines and none after the last.
QString start_text(Choices& c)
{
    if (c.below(3) == 0)
        return {};
    QString s;
    for (unsigned lines = 1 + c.below(6); lines > 0; --lines) {
        s += some_text(c, false, 12);
        if (lines > 1)
            s += u'\n';
    }
    return s;
}

// Draws the next step from the choices and the view's present state, so the same bytes repeat a
// run as long as the view behaves the same. Of 100 draws, 34 go to single keys, 8 to chords, 20 to
// typing, 16 to the input method, 16 to the mouse, 4 to the clipboard and 2 to resizing.
Step next_step(Choices& c, const TextView& view)
{
    const qint64 size = view.buffer().size();
    // The size itself can be drawn, so that steps also reach the end of the text.
    const auto offset = [&] { return qint64(c.below(unsigned(size + 1))); };
    const bool composing = !view.preedit_text().isEmpty();
    unsigned what = c.below(100);
    // 70 lies in the input method's range. While composing, the draws 0 to 59 end up there; 60 and
    // 61 still type, and mouse, clipboard and resizing keep their share.
    if (composing && what < 60)
        what = 70;  // mostly the input method goes on
    // Each decision in its own statement: the order of a call's arguments is the compiler's choice.
    if (what < 34) {
        const int key = pick(c, moving_keys);
        return Step::press(key, pick(c, modifier_sets));
    }
    if (what < 42) {
        const QKeyCombination chord = pick(c, chords);
        return Step::press(chord.key(), chord.keyboardModifiers());
    }
    if (what < 62)
        return Step::typing(some_text(c, false, 2));
    if (what < 78) {
        switch (c.below(4)) {
            case 0: {  // a commit, sometimes replacing a range near the cursor
                Step s = Step::commit(some_text(c, true, 2));
                if (c.below(3) == 0) {
                    // The range is drawn as a place in the text and then made relative to the
                    // cursor. Its length is 0 to 4 but no more than what is left: at 8 in a text
                    // of 10 it is 0 to 2. It may still cut a surrogate pair, for which
                    // difference_for has an entry.
                    const qint64 at = offset();
                    s.from = int(at - view.cursor_position());
                    s.length = int(c.below(unsigned(qMin<qint64>(4, size - at) + 1)));
                }
                return s;
            }
            case 1: {
                const QString preedit = some_text(c, false, 2);
                // The composition's cursor may stand at either end of the preedit or anywhere
                // between, even between the halves of a pair.
                return Step::compose(preedit, int(c.below(unsigned(preedit.size() + 1))));
            }
            case 2: {  // the composition committed as it was shown, and maybe a new one
                // With nothing composed there is no shown text to commit, so a random piece takes
                // its place.
                Step s = Step::commit(composing ? view.preedit_text() : some_text(c, false, 1));
                if (c.below(2) == 0) {
                    s.preedit = some_text(c, false, 1);
                    s.preedit_cursor = int(s.preedit.size());
                }
                return s;
            }
            default:
                return Step::compose({}, 0);  // cancelled
        }
    }
    if (what < 94) {
        switch (c.below(7)) {
            // Two of the seven draws are single clicks, a quarter of them with Shift; the default
            // takes the last two for drags.
            case 0:
            case 1:
                return Step::click_at(offset(), c.below(4) == 0 ? Qt::ShiftModifier : Qt::NoModifier);
            case 2:
                return Step::clicks(Step::click_row_end, offset());
            case 3:
                return Step::clicks(Step::double_click, offset());
            case 4:
                return Step::clicks(Step::triple_click, offset());
            default: {
                const qint64 from = offset();
                return Step::drag_from(from, offset());
            }
        }
    }
    if (what < 98)
        return Step::clipboard(some_text(c, true, 4));
    // Sizes run from 120×60 to 599×399, so a run can meet both rows that wrap and text that has to
    // scroll.
    const int width = int(120 + c.below(480));
    return Step::resized(QSize(width, int(60 + c.below(340))));
}

// Named families and a size in pixels keep the layout from following the desktop's default font
// and the screen's DPI, on which row breaks would otherwise depend.
QFont oracle_font()
{
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Noto Color Emoji")});
    font.setPixelSize(16);
    return font;
}

// --- The pair ---------------------------------------------------------------------------------------

Pair::Pair(const QString& start_text, QSize size, bool wrap)
    : view_(std::make_unique<TextView>()), reference_(std::make_unique<Reference>())
{
    constexpr int margin = 4;
    // Every run starts from an empty clipboard, whatever ran before it in the process.
    QGuiApplication::clipboard()->clear();
    // Endless: whether Qt takes a press for a triple click must not depend on how fast a run goes.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(std::numeric_limits<int>::max() / 2);
    // From here both widgets get the same frame, font, margin and wrapping. A different width left
    // for the text would break rows elsewhere, and Up, Down, Home and End would then differ for no
    // fault of the view.
    view_->setFrameShape(QFrame::NoFrame);
    view_->set_text_font(oracle_font());
    view_->set_inner_margin(margin);
    view_->set_paragraph_spacing(0);
    view_->set_wrap_mode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    reference_->setFrameShape(QFrame::NoFrame);
    reference_->setFont(oracle_font());
    reference_->document()->setDocumentMargin(margin);
    reference_->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    // QPlainTextEdit keeps whether to wrap and where to break as two settings, while the view
    // takes both in one mode. Without wrapping, this one has no effect.
    reference_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    reference_->setCursorWidth(TextView::cursor_width);
    for (QAbstractScrollArea* area :
         {static_cast<QAbstractScrollArea*>(view_.get()), static_cast<QAbstractScrollArea*>(reference_.get())}) {
        // The same viewport whatever the text: a bar that comes and goes would change the width.
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->resize(size);
    }
    view_->buffer().set_text(start_text);
    reference_->setPlainText(start_text);
    view_->show();
    reference_->show();
    // Lets pending show and resize events run, so both widgets have their final geometry before
    // the first step is placed on screen.
    QCoreApplication::processEvents();
    // The view's cursor goes to the start of the text, and take_view_state copies that to the
    // reference: the two begin in one state.
    view_->set_cursor(0);
    take_view_state();
    // The start text counts as one the view has had, so undoing back to it is accepted.
    history_ = {start_text};
}

Pair::~Pair() = default;

QPoint Pair::reference_offset() const
{
    // The content offset moves as the reference scrolls. Subtracting it from a viewport point
    // gives a point fixed to the content, the form in which the last double click is stored. The
    // downcast holds because the constructor makes a Reference.
    return static_cast<Reference*>(reference_.get())->contentOffset().toPoint();
}

QString Pair::reference_text() const
{
    // Each separator is one unit replaced by one unit, so offsets in the result are also
    // QTextCursor positions in the document.
    QString text = reference_->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

// Gives the reference the view's text, cursor and anchor, so the next step starts from one state.
// It runs after steps whose outcome may rightly differ and after a reported mismatch.
void Pair::take_view_state()
{
    // The composition is part of the state: Qt hands a press on its composition to the input
    // method, and offscreen none commits or drops it, so the reference may still show one the
    // view no longer has. It goes first, as it takes the selection with it.
    const QTextLayout* layout = reference_->textCursor().block().layout();
    if (view_->preedit_text().isEmpty() && layout != nullptr && !layout->preeditAreaText().isEmpty()) {
        QInputMethodEvent cancel;
        QApplication::sendEvent(reference_.get(), &cancel);
    }
    const QString text = view_->buffer().all_text();
    // setPlainText resets the reference's cursor and undo history, so it runs just when the texts
    // really differ.
    if (reference_text() != text)
        reference_->setPlainText(text);
    QTextCursor c(reference_->document());
    // The anchor goes first: a plain setPosition moves both ends, and the second call with
    // KeepAnchor then moves the cursor alone.
    c.setPosition(int(qBound<qint64>(0, view_->anchor(), text.size())));
    c.setPosition(int(qBound<qint64>(0, view_->cursor_position(), text.size())), QTextCursor::KeepAnchor);
    reference_->setTextCursor(c);
}

QString Pair::state() const
{
    return marked(view_->buffer().all_text(), view_->cursor_position(), view_->anchor()) +
           QStringLiteral(", composing «%1»").arg(escaped(view_->preedit_text()));
}

// Takes the view as it now stands for the new starting point. A cursor or anchor outside the text
// is clamped, one inside a surrogate pair goes back to the pair's start, the composition shown
// becomes the expected one, and the reference follows.
void Pair::settle()
{
    const QString text = view_->buffer().all_text();
    const auto valid = [&](qint64 at) {
        at = qBound<qint64>(0, at, text.size());
        return cuts_pair(text, at) ? at - 1 : at;
    };
    // A view whose positions are valid already is not touched.
    if (valid(view_->cursor_position()) != view_->cursor_position() || valid(view_->anchor()) != view_->anchor())
        view_->set_cursor(valid(view_->cursor_position()), valid(view_->anchor()));
    expected_preedit_ = view_->preedit_text();
    take_view_state();
}

// Finds the table's entry for a step, or nullptr when the two widgets must agree in full. The
// first match wins, so the order of the tests is part of the meaning: a double click on a
// half-hidden row is compared by text and does not reach the double-click rule. It has to run
// before the step is sent, as it reads the cursor, selection, composition and scroll positions
// that the step starts from.
const Difference* Pair::difference_for(const Step& s) const
{
    // Comes before the tests for a composition, so undo and redo are judged by the view's own
    // history while composing too.
    if (is_undo(s) || is_redo(s))
        return entry("undo, redo");
    // Other keys while composing fall through to the tests below and may still match one there.
    if (s.kind == Step::key && !view_->preedit_text().isEmpty()) {
        switch (s.key_code) {
            case Qt::Key_Home:
            case Qt::Key_End:
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
                return entry("moves by display row while composing");
            default:
                break;
        }
    }
    if (is_page(s))
        return entry("Page Up, Page Down");
    // apply sets the flag after a move whose column was not compared and keeps it through a row of
    // Up and Down, so this entry can hold for several keys on end.
    if (is_vertical(s) && column_differs_)
        return entry("Up, Down right after a move not compared");
    if (is_vertical(s)) {
        const QString text = view_->buffer().all_text();
        const auto [start, end] = line_around(text, view_->cursor_position());
        // Goes by the first strong character, which decides the side a line is aligned to. The
        // line left and the line entered both count, as the column differs if either stands on the
        // other side.
        const auto right_to_left = [&](qint64 from, qint64 to) {
            return QStringView(text).sliced(from, to - from).isRightToLeft();
        };
        bool either = right_to_left(start, end);
        // `start - 1` is the LF that ends the line above, so it is both a place in that line and
        // its end; `end + 1` below is the start of the next line. In "ab\ncd" with the cursor at 4
        // the line above is 0 to 2.
        if (s.key_code == Qt::Key_Up && start > 0)
            either = either || right_to_left(line_around(text, start - 1).first, start - 1);
        if (s.key_code == Qt::Key_Down && end < text.size())
            either = either || right_to_left(end + 1, line_around(text, end + 1).second);
        if (either)
            return entry("Up, Down from or to a right-to-left line");
        // Reached when neither line starts out right-to-left; a single right-to-left character
        // inside one of them still matters.
        const bool mixed = line_holds_right_to_left(text, start) ||
                           (s.key_code == Qt::Key_Up && start > 0 && line_holds_right_to_left(text, start - 1)) ||
                           (s.key_code == Qt::Key_Down && end < text.size() && line_holds_right_to_left(text, end + 1));
        if (mixed)
            return entry("Up, Down in or to a line holding right-to-left text");
    }
    const bool ctrl = s.modifiers & Qt::ControlModifier;
    // At position 0 there is no cluster to take, so that key is compared in full. Shift+Backspace
    // is included, since Ctrl alone is ruled out.
    if (s.kind == Step::key && s.key_code == Qt::Key_Backspace && !ctrl && !view_->has_selection() &&
        view_->cursor_position() > 0)
        return entry("Backspace with nothing selected");
    // No modifier at all: Shift+Delete is a chord for cutting, and Ctrl+Delete has its own entry
    // further down.
    if (s.kind == Step::key && s.key_code == Qt::Key_Delete && s.modifiers == Qt::NoModifier && !view_->has_selection() &&
        view_->cursor_position() < view_->buffer().size())
        return entry("Delete with nothing selected");
    if (s.kind == Step::key && ctrl && (s.key_code == Qt::Key_Left || s.key_code == Qt::Key_Right))
        return entry("Ctrl+Left, Ctrl+Right");
    // Arrows with Ctrl were settled just above for any line. Without it they differ from Qt just
    // where the cursor's line holds right-to-left text.
    if (s.kind == Step::key && !ctrl && (s.key_code == Qt::Key_Left || s.key_code == Qt::Key_Right)) {
        if (line_holds_right_to_left(view_->buffer().all_text(), view_->cursor_position()))
            return entry("Left, Right in a line holding right-to-left text");
    }
    // Ctrl alone counts here; with Shift added, the key finds no entry and is compared in full.
    if (s.kind == Step::key && s.modifiers == Qt::ControlModifier &&
        (s.key_code == Qt::Key_Backspace || s.key_code == Qt::Key_Delete) && !view_->has_selection())
        return entry("Ctrl+Backspace, Ctrl+Delete with nothing selected");
    if ((s.kind == Step::double_click || s.kind == Step::triple_click) && view_->preedit_text().isEmpty()) {
        // A row that sticks out of the viewport on any side counts, sideways too; a row without
        // geometry does not. This test stands before the one for a double click, because the
        // position rule there assumes that the presses hit one row.
        const auto partly_hidden = [&](bool is_view) {
            const std::optional<QRectF> row = row_of(is_view, s.offset);
            const QWidget* viewport = is_view ? view_->viewport() : reference_->viewport();
            return row && !QRectF(viewport->rect()).contains(*row);
        };
        if (partly_hidden(true) || partly_hidden(false))
            return entry("a double or triple click on a row partly out of view");
    }
    if (s.kind == Step::double_click && view_->preedit_text().isEmpty())
        return entry("double click");
    if (s.kind == Step::key && s.key_code == Qt::Key_Return && s.modifiers == Qt::ShiftModifier)
        return entry("Shift+Enter");
    // The double-click tests above ask for an empty composition, so a double click while composing
    // arrives here as well.
    if (is_mouse(s) && !view_->preedit_text().isEmpty())
        return entry("mouse press while composing");
    if (s.kind == Step::click || s.kind == Step::click_row_end || s.kind == Step::drag) {
        // Whether the press would fall near the last double click in one widget. Without an
        // earlier double click, or with the offset out of sight, it does not. A click right of the
        // row is moved to the x that send_to will use, as otherwise another point would be tested.
        const auto near = [&](bool is_view, const std::optional<QPoint>& last) {
            std::optional<QPoint> at = point_of(is_view, s.offset);
            if (at && s.kind == Step::click_row_end)
                at->setX((is_view ? view_->viewport() : reference_->viewport())->width() - 3);
            if (!last || !at)
                return false;
            // Qt compares the press with the double click in its control's coordinates, which
            // move with the scroll: the viewport's point less the content offset.
            if (!is_view)
                *at -= reference_offset();
            // Manhattan length: with a drag distance of 10, a press 4 to the right and 5 below is
            // near (9), and one 5 and 5 away is not.
            return (*at - *last).manhattanLength() < QGuiApplication::styleHints()->startDragDistance();
        };
        if (near(false, last_double_click_) || near(true, last_double_click_view_))
            return entry("a press near the place of the last double click");
    }
    if (s.kind == Step::click_row_end) {
        // `width() - 3` is the x at which send_to presses for this step, so a row that reaches it
        // would be hit inside its text.
        const auto runs_past = [&](bool is_view) {
            const std::optional<QRectF> row = row_of(is_view, s.offset);
            const QWidget* viewport = is_view ? view_->viewport() : reference_->viewport();
            return row && row->right() >= viewport->width() - 3;
        };
        if (runs_past(true) || runs_past(false))
            return entry("a press right of a row running past the viewport");
    }
    // The flag follows Qt's memory of the word or line last clicked; apply sets and clears it.
    if (s.kind == Step::click && (s.modifiers & Qt::ShiftModifier) && reference_holds_clicked_)
        return entry("Shift+click after a double or triple click");
    if (s.kind == Step::drag && view_->has_selection()) {
        // Asks the view what lies at the point to be pressed instead of trusting s.offset, which
        // point_of may move to its cluster's start. The -1 for a place out of sight is below any
        // selection's start, so it does not match.
        const std::optional<QPoint> at = point_of(true, s.offset);
        const qint64 pressed = at ? view_->offset_at(*at) : -1;
        if (pressed >= view_->selection_start() && pressed <= view_->selection_end())
            return entry("a drag from inside the selection");
    }
    // For a drag, either end in such a line is enough, since press and release are each placed by
    // a hit test.
    if (s.kind == Step::click || s.kind == Step::click_row_end || s.kind == Step::drag) {
        const QString text = view_->buffer().all_text();
        if (line_holds_right_to_left(text, s.offset) ||
            (s.kind == Step::drag && line_holds_right_to_left(text, s.offset2)))
            return entry("a press in a line holding right-to-left text");
    }
    // An event that neither commits nor replaces anything changes just the composition, so it has
    // no range to examine.
    if (s.kind == Step::input_method && (!s.text.isEmpty() || s.length > 0)) {
        // Where the range falls once the selection is gone, as both take it out first.
        QString text = view_->buffer().all_text();
        qint64 cursor = view_->cursor_position();
        if (view_->has_selection()) {
            text.remove(view_->selection_start(), view_->selection_end() - view_->selection_start());
            cursor = view_->selection_start();
        }
        // With "abcd", 1 to 3 selected, from = 1 and length = 1, the text is "ad" and the cursor 1
        // once the selection is gone. The range 2 to 3 then passes the size of 2, and the entry
        // applies.
        const qint64 from = cursor + s.from;
        const qint64 to = from + s.length;
        if (from < 0 || to > text.size() || cuts_pair(text, from) || cuts_pair(text, to))
            return entry("input-method range cutting a surrogate pair or leaving the text");
    }
    // Follows the test of the range, so a commit with both a bad range and a line break is held to
    // the invariants alone.
    if (s.kind == Step::input_method && !view_->preedit_text().isEmpty() &&
        (s.text.contains(u'\n') || s.text.contains(u'\r')))
        return entry("a commit holding a line break while composing");
    return nullptr;
}

// Gives the viewport point where an offset shows in one widget, or nothing when it is out of
// sight. The offset is clamped and moved to its cluster with the view's text for both widgets,
// which relies on the two texts being equal before the step.
std::optional<QPoint> Pair::point_of(bool is_view, qint64 offset) const
{
    // Inside a cluster a position has no place of its own on screen: its cluster's start stands in.
    const QString text = view_->buffer().all_text();
    offset = qBound<qint64>(0, offset, text.size());
    const Clusters clusters(text);
    if (!clusters.at_boundary(offset))
        offset = clusters.previous(offset);
    if (is_view) {
        const QRect r = view_->rect_at(offset);
        // The centre is tested, not the whole rectangle, so a position on a row that is partly cut
        // off can still be pressed.
        if (r.isEmpty() || !view_->viewport()->rect().contains(r.center()))
            return std::nullopt;
        return QPoint(r.x(), r.center().y());
    }
    auto* ref = static_cast<Reference*>(reference_.get());
    const QTextBlock block = ref->document()->findBlock(int(offset));
    if (!block.isValid() || block.layout() == nullptr)
        return std::nullopt;
    // Block geometry is in content coordinates; adding the content offset turns it into viewport
    // coordinates.
    const QRectF box = ref->blockBoundingGeometry(block).translated(ref->contentOffset());
    // A block's layout counts from the block's own start, so the document offset is reduced by
    // block.position().
    const QTextLine line = block.layout()->lineForTextPosition(int(offset) - block.position());
    if (!line.isValid())
        return std::nullopt;
    // The middle of the row's height keeps the press clear of the rows above and below.
    const QPointF p(box.left() + line.cursorToX(int(offset) - block.position()),
                    box.top() + line.y() + line.height() / 2);
    // Floor, because a plain cast would turn -0.4 into 0 and take a position just left of the
    // viewport for a visible one.
    const QPoint point(int(std::floor(p.x())), int(p.y()));
    if (!ref->viewport()->rect().contains(point))
        return std::nullopt;
    return point;
}

// Gives the rectangle of the display row that holds an offset, or nothing without a valid layout.
// For the reference it is not cut to the viewport, which lets difference_for see that a row sticks
// out or runs past the edge.
std::optional<QRectF> Pair::row_of(bool is_view, qint64 offset) const
{
    offset = qBound<qint64>(0, offset, view_->buffer().size());
    if (is_view) {
        const QRectF r = view_->row_rect(offset);
        if (r.isNull())
            return std::nullopt;
        return r;
    }
    auto* ref = static_cast<Reference*>(reference_.get());
    const QTextBlock block = ref->document()->findBlock(int(offset));
    if (!block.isValid() || block.layout() == nullptr)
        return std::nullopt;
    const QRectF box = ref->blockBoundingGeometry(block).translated(ref->contentOffset());
    const QTextLine line = block.layout()->lineForTextPosition(int(offset) - block.position());
    if (!line.isValid())
        return std::nullopt;
    // naturalTextWidth is the width of the text itself, not of the space it was laid out in, so
    // right() is where the row's text ends.
    return QRectF(box.left() + line.x(), box.top() + line.y(), line.naturalTextWidth(), line.height());
}

// Lists the cluster boundaries of the line of `offset` that count as fair landings for a press at
// `at`. It asks the view where it draws each boundary, so check_rule can accept either of two
// positions that share one place on screen.
QList<qint64> Pair::landings(QPoint at, qint64 offset) const
{
    const QString text = view_->buffer().all_text();
    const auto [start, end] = line_around(text, qBound<qint64>(0, offset, text.size()));
    const Clusters clusters(text);
    QList<qint64> boundaries;
    QList<bool> on_row;
    for (qint64 i = start; i <= end; ++i) {
        if (!clusters.at_boundary(i))
            continue;
        const QRect r = view_->rect_at(i);
        boundaries.append(i);
        // Runs parallel to `boundaries`. Just the height is compared, not the place along the row,
        // because in mixed text that says little about the logical position.
        on_row.append(!r.isEmpty() && at.y() >= r.top() && at.y() <= r.bottom());
    }
    // A position where a row wraps, or one whose place is shown at the other side of a change
    // of direction, stands next to the row's own in the line.
    QList<qint64> out;
    // Adds the direct neighbours of the boundaries on the row: of 0 to 5 with 2 and 3 on it, 1 to
    // 4 are listed. With none on the row the list stays empty and no landing will do.
    for (qsizetype k = 0; k < boundaries.size(); ++k) {
        if (on_row[k] || (k > 0 && on_row[k - 1]) || (k + 1 < boundaries.size() && on_row[k + 1]))
            out.append(boundaries[k]);
    }
    return out;
}

void Pair::send_mouse(QWidget* viewport, QEvent::Type type, QPoint at, Qt::MouseButtons buttons,
                      Qt::KeyboardModifiers modifiers)
{
    // Qt names the button that caused an event and, apart from it, those held afterwards: a move
    // has no causing button, and a release is sent with none held.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), QPointF(viewport->mapToGlobal(at)), button, buttons, modifiers);
    QApplication::sendEvent(viewport, &e);
}

// Turns a step into events for one widget: keys and input-method events go to the widget, mouse
// events to its viewport. Points are worked out for each widget, as the two may have scrolled
// differently. sendEvent handles an event before it returns, so apply can read the clipboard
// straight after.
void Pair::send_to(QWidget* target, QWidget* viewport, const Step& s, bool is_view)
{
    switch (s.kind) {
        case Step::key: {
            QKeyEvent press = key_event(s);
            QApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, s.key_code, s.modifiers, press.text());
            QApplication::sendEvent(target, &release);
            break;
        }
        case Step::type: {
            // Key_unknown matches no shortcut and no movement key, which leaves the text as the
            // one thing for the widget to act on.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, s.text);
            QApplication::sendEvent(target, &press);
            break;
        }
        case Step::input_method: {
            QList<QInputMethodEvent::Attribute> attributes;
            // The length of 1 makes the composition's cursor visible; 0 would hide it.
            attributes << QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, s.preedit_cursor, 1);
            QInputMethodEvent e(s.preedit, attributes);
            e.setCommitString(s.text, s.from, s.length);
            QApplication::sendEvent(target, &e);
            break;
        }
        case Step::click:
        case Step::click_row_end:
        case Step::double_click:
        case Step::triple_click: {
            std::optional<QPoint> at = point_of(is_view, s.offset);
            if (!at)
                break;
            if (s.kind == Step::click_row_end)
                at->setX(viewport->width() - 3);
            const int presses = s.kind == Step::double_click ? 2 : s.kind == Step::triple_click ? 3 : 1;
            for (int i = 0; i < presses; ++i) {
                // Qt delivers the second press of a quick pair as MouseButtonDblClick and the
                // third as a plain press, which the widget itself takes for a triple click. The
                // sequence is press, release, double click, release, press, release.
                send_mouse(viewport, i == 1 ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, *at,
                           Qt::LeftButton, s.modifiers);
                send_mouse(viewport, QEvent::MouseButtonRelease, *at, Qt::NoButton, s.modifiers);
            }
            break;
        }
        case Step::drag: {
            const std::optional<QPoint> from = point_of(is_view, s.offset);
            const std::optional<QPoint> to = point_of(is_view, s.offset2);
            if (!from || !to)
                break;
            send_mouse(viewport, QEvent::MouseButtonPress, *from, Qt::LeftButton, {});
            // The first move goes to the midpoint, so the selection has to change while the button
            // is held and not just at the end.
            send_mouse(viewport, QEvent::MouseMove, (*from + *to) / 2, Qt::LeftButton, {});
            send_mouse(viewport, QEvent::MouseMove, *to, Qt::LeftButton, {});
            send_mouse(viewport, QEvent::MouseButtonRelease, *to, Qt::NoButton, {});
            break;
        }
        case Step::set_clipboard:
            break;  // once, for both
        case Step::resize:
            target->resize(s.size);
            break;
    }
}

// Checks what must hold for the view whatever the reference did, and words the first rule found
// broken. A position equal to the size is valid, as it is the place after the last character.
std::optional<QString> Pair::check_invariants(const Step&) const
{
    const TextView& v = *view_;
    const QString text = v.buffer().all_text();
    const qint64 size = text.size();
    for (const auto& [name, at] : {std::pair{"cursor", v.cursor_position()}, std::pair{"anchor", v.anchor()}}) {
        if (at < 0 || at > size)
            return QStringLiteral("the view's %1 is outside the text: %2")
                .arg(name, marked(text, v.cursor_position(), v.anchor()));
        if (cuts_pair(text, at))
            return QStringLiteral("the view's %1 is inside a surrogate pair: %2")
                .arg(name, marked(text, v.cursor_position(), v.anchor()));
    }
    // The expectation comes from the steps sent so far, not from the reference, whose composition
    // may linger after a press.
    if (v.preedit_text() != expected_preedit_)
        return QStringLiteral("the view shows the composition «%1», expected «%2»")
            .arg(escaped(v.preedit_text()), escaped(expected_preedit_));
    if (v.buffer().size() != size)
        return QStringLiteral("the buffer's size %1 is not its text's %2").arg(v.buffer().size()).arg(size);
    return std::nullopt;
}

// Judges a Treatment::rule step by the view's state before and after it, with one branch for each
// such entry; the reference's cursor is not consulted. `clicked` is the offset under a double
// click, or -1 when its point was out of sight. The result is a description of what broke, or
// nothing.
std::optional<QString> Pair::check_rule(const Difference* d, const Step& s, const QString& before, qint64 cursor_before,
                                        qint64 anchor_before, qint64 clicked) const
{
    const QString text = view_->buffer().all_text();
    const qint64 cursor = view_->cursor_position();
    const qint64 anchor = view_->anchor();
    const QString now = marked(text, cursor, anchor);
    const QString then = marked(before, cursor_before, anchor_before);
    if (d == entry("a press in a line holding right-to-left text")) {
        const auto listed = [](const QList<qint64>& l) {
            QStringList out;
            for (qint64 i : l)
                out << QString::number(i);
            return out.join(u' ');
        };
        // The first test that fails is the one reported. For a drag the anchor comes from the
        // press and the cursor from the release, so each is held to its own list; for a click the
        // cursor comes from the press and the anchor follows it unless Shift keeps it.
        QString wrong;
        if (text != before)
            wrong = QStringLiteral("the text changed");
        else if (s.kind == Step::drag && !release_landings_.contains(cursor))
            wrong = QStringLiteral("the release landed off %1").arg(listed(release_landings_));
        else if (s.kind == Step::drag && !press_landings_.contains(anchor))
            wrong = QStringLiteral("the press landed off %1").arg(listed(press_landings_));
        else if (s.kind != Step::drag && !press_landings_.contains(cursor))
            wrong = QStringLiteral("the press landed off %1").arg(listed(press_landings_));
        else if (s.kind != Step::drag && anchor != ((s.modifiers & Qt::ShiftModifier) ? anchor_before : cursor))
            wrong = QStringLiteral("the anchor is wrong");
        if (!wrong.isEmpty())
            return QStringLiteral("a press in a right-to-left line: %1: %2, before %3").arg(wrong, now, then);
        return std::nullopt;
    }
    if (d == entry("Ctrl+Left, Ctrl+Right")) {
        const auto [start, end] = line_around(before, cursor_before);
        const bool right_to_left = QStringView(before).sliced(start, end - start).isRightToLeft();
        // Right goes forward in a left-to-right line and back in a right-to-left one: when both
        // sides of the inequality are true the result is false, a move back.
        const bool forward = (s.key_code == Qt::Key_Right) != right_to_left;
        const bool at_edge = forward ? cursor_before == before.size() : cursor_before == 0;
        if (text != before)
            return QStringLiteral("a word move changed the text: %1, before %2").arg(now, then);
        // At the edge of the text the cursor must stay where it was. Elsewhere it has to move by
        // at least one position, so a key without effect is reported too.
        if (at_edge ? cursor != cursor_before : forward ? cursor <= cursor_before : cursor >= cursor_before)
            return QStringLiteral("a word move went the wrong way (%1 in a %2 line): %3, before %4")
                .arg(forward ? "forward" : "back", right_to_left ? "right-to-left" : "left-to-right", now, then);
        if (!word_boundary(text, cursor))
            return QStringLiteral("a word move stopped inside a word: %1").arg(now);
        const bool shift = s.modifiers & Qt::ShiftModifier;
        if (anchor != (shift ? anchor_before : cursor))
            return QStringLiteral("a word move left the anchor wrong: %1, before %2").arg(now, then);
        return std::nullopt;
    }
    if (d == entry("Left, Right in a line holding right-to-left text")) {
        const auto [start, end] = line_around(before, cursor_before);
        const bool right = s.key_code == Qt::Key_Right;
        const bool forward = right != QStringView(before).sliced(start, end - start).isRightToLeft();
        const bool shift = s.modifiers & Qt::ShiftModifier;
        qint64 expected = cursor_before;
        // An arrow without Shift ends a selection instead of moving from the cursor. With 2 to 5
        // selected, Right in a left-to-right line expects 5 and Left expects 2.
        if (!shift && cursor_before != anchor_before) {
            expected = forward ? qMax(cursor_before, anchor_before) : qMin(cursor_before, anchor_before);
        } else {
            // The reference's layout of the line, laid out at the same width as the view's.
            const QTextBlock block = reference_->document()->findBlock(int(cursor_before));
            (void)reference_->document()->documentLayout()->blockBoundingRect(block);  // lays it out
            const int at = int(cursor_before) - block.position();
            const int to = right ? block.layout()->rightCursorPosition(at) : block.layout()->leftCursorPosition(at);
            // The layout returns the position it was given at its visual edge, which leads to the
            // logical step below. length() counts the separator at the block's end, so a line of 2
            // characters has length 3 and its last position is 2.
            if (to != at && to >= 0 && to <= block.length() - 1) {
                expected = block.position() + to;
                const Clusters clusters(before);
                if (!clusters.at_boundary(expected)) {
                    // Inside a cluster: its end the step reaches first, its start unless that is
                    // where the step came from.
                    const qint64 start = clusters.previous(expected);
                    // For a cluster from 4 to 8 where the layout answers 6: coming from 8 the
                    // cursor goes to 4, and coming from 4 it goes on to 8, as the start would mean
                    // no move at all.
                    expected = start != cursor_before ? start : clusters.next(expected);
                }
            } else {
                const Clusters clusters(before);
                // Walks the clusters of the whole text, not of the line, so a step past the line's
                // edge crosses the LF. At the end of the text there is no further boundary and the
                // cursor stays.
                const qint64 next = forward ? clusters.next(cursor_before) : clusters.previous(cursor_before);
                expected = next < 0 ? cursor_before : next;
            }
        }
        const qint64 expected_anchor = shift ? anchor_before : expected;
        if (text != before || cursor != expected || anchor != expected_anchor)
            return QStringLiteral(
                       "an arrow in a right-to-left line went to %1, expected cursor %2 and anchor %3; "
                       "before %4")
                .arg(now)
                .arg(expected)
                .arg(expected_anchor)
                .arg(then);
        return std::nullopt;
    }
    if (d == entry("Ctrl+Backspace, Ctrl+Delete with nothing selected")) {
        const bool back = s.key_code == Qt::Key_Backspace;
        // Works back from the sizes to the range that must have gone, then takes that range out of
        // the old text to see that nothing else changed. If "one two" with the cursor at 7 becomes
        // "one ", 3 units went, the range 4 to 7.
        const qint64 removed = before.size() - text.size();
        const qint64 from = back ? cursor_before - removed : cursor_before;
        const qint64 to = from + removed;
        const bool at_edge = back ? cursor_before == 0 : cursor_before == before.size();
        // Away from the edge at least one unit has to go. At the edge 0 is right, and more than 0
        // would put the range outside the text.
        if (removed < (at_edge ? 0 : 1) || from < 0 || to > before.size() ||
            text != QString(before).remove(from, removed))
            return QStringLiteral("a word deletion took out what is not next to the cursor: %1, before %2")
                .arg(now, then);
        // The near end of the range is the cursor itself, so just the far end has to be a word
        // boundary.
        if (!word_boundary(before, back ? from : to))
            return QStringLiteral("a word deletion stopped inside a word: %1, before %2").arg(now, then);
        if (cursor != from || anchor != from)
            return QStringLiteral("after a word deletion the cursor is not where the text went: %1").arg(now);
        return std::nullopt;
    }
    if (d == entry("double click")) {
        if (text != before)
            return QStringLiteral("a double click changed the text: %1").arg(now);
        // With the point out of sight nothing is pressed, so cursor and anchor must be where they
        // were.
        if (clicked < 0)
            return cursor == cursor_before && anchor == anchor_before
                       ? std::nullopt
                       : std::optional(QStringLiteral("a double click off screen moved the cursor: %1").arg(now));
        const qint64 from = qMin(cursor, anchor);
        const qint64 to = qMax(cursor, anchor);
        // Both ends have to be boundaries and none may lie strictly between them, or the selection
        // would span several segments.
        bool one_segment = word_boundary(text, from) && word_boundary(text, to);
        for (qint64 i = from + 1; i < to && one_segment; ++i)
            one_segment = !word_boundary(text, i);
        const bool empty_line = line_around(text, clicked).first == line_around(text, clicked).second;
        // The segment must also touch the offset clicked: in "go on" a double click at 1 has to
        // select 0 to 2. An empty selection passes just on an empty line, where there is no
        // segment to take.
        if (!one_segment || from > clicked || to < clicked || (from == to && !empty_line))
            return QStringLiteral("a double click at %1 selected what is not the one word there: %2")
                .arg(clicked)
                .arg(now);
        return std::nullopt;
    }
    return std::nullopt;
}

// Runs one step on both widgets and returns a description of a disagreement, or nothing. Points,
// landings and the difference are found first, while both are in their old state. Then the view
// gets the step, the reference gets it or its substitute, the view's invariants are checked, and
// the outcome is compared as the treatment says. Last comes what later steps rely on: the history,
// the texts to redo and the column flag.
std::optional<QString> Pair::apply(const Step& s)
{
    const QString before = view_->buffer().all_text();
    const qint64 cursor_before = view_->cursor_position();
    const qint64 anchor_before = view_->anchor();
    const Difference* difference = difference_for(s);
    qint64 clicked = -1;  // where the view puts a click: the offset at the point it gets
    if (s.kind == Step::double_click) {
        if (const std::optional<QPoint> at = point_of(true, s.offset))
            clicked = view_->offset_at(*at);
    }
    // A step without an entry is treated like a substitute and so compared in full: text, cursor,
    // anchor and clipboard. `same_event` just says that the reference gets the step unchanged.
    const Treatment treatment = difference != nullptr ? difference->treatment : Treatment::substitute;
    const bool same_event = difference == nullptr;
    // Taken before anything is sent, since the step itself may scroll. The two points are stored
    // further down if the step turns out to be a double or triple click.
    std::optional<QPoint> double_click_point = point_of(false, s.offset);
    if (double_click_point)
        *double_click_point -= reference_offset();
    const std::optional<QPoint> double_click_view_point = point_of(true, s.offset);
    // Qt takes a plain press inside its selection for the start of a drag: the release then puts
    // its cursor there but it keeps holding the word (line) clicked before.
    bool pressed_in_reference_selection = false;
    if ((s.kind == Step::click || s.kind == Step::click_row_end || s.kind == Step::drag) &&
        reference_->textCursor().hasSelection()) {
        if (std::optional<QPoint> at = point_of(false, s.offset)) {
            if (s.kind == Step::click_row_end)
                at->setX(reference_->viewport()->width() - 3);
            const int hit = reference_->cursorForPosition(*at).position();
            const QTextCursor c = reference_->textCursor();
            // Both ends of the selection count as inside, so a press right at its edge is taken
            // for a possible start of a drag.
            pressed_in_reference_selection = hit >= c.selectionStart() && hit <= c.selectionEnd();
        }
    }

    // A place on screen is clicked in both or in neither: the two may have scrolled differently.
    if (is_mouse(s)) {
        const bool shown = point_of(true, s.offset) && point_of(false, s.offset) &&
                           (s.kind != Step::drag || (point_of(true, s.offset2) && point_of(false, s.offset2)));
        // Leaves before anything is sent, so neither widget nor the remembered state changes, and
        // the step counts as agreed.
        if (!shown)
            return std::nullopt;
    }
    press_landings_.clear();
    release_landings_.clear();
    // Measured before the press, because the press may scroll the view and so move the rows the
    // landings are read from.
    if (difference == entry("a press in a line holding right-to-left text")) {
        if (std::optional<QPoint> at = point_of(true, s.offset)) {
            if (s.kind == Step::click_row_end)
                at->setX(view_->viewport()->width() - 3);
            press_landings_ = landings(*at, s.offset);
        }
        if (s.kind == Step::drag) {
            if (const std::optional<QPoint> to = point_of(true, s.offset2))
                release_landings_ = landings(*to, s.offset2);
        }
    }
    if (s.kind == Step::set_clipboard)
        QGuiApplication::clipboard()->setText(s.text);
    // Both widgets use the one clipboard of the process. Its content is noted here so that the
    // reference pastes what the view pasted, even when the view's step was a copy or a cut.
    const QString clipboard_before = clipboard_text();
    send_to(view_.get(), view_->viewport(), s, true);
    const QString view_clipboard = clipboard_text();
    // The same clipboard for the reference as for the view.
    QGuiApplication::clipboard()->setText(clipboard_before);

    // Under the treatments history and invariants_only the reference gets no event at all;
    // take_view_state gives it the view's result further down.
    if (same_event) {
        send_to(reference_.get(), reference_->viewport(), s, false);
    } else if (treatment == Treatment::substitute || treatment == Treatment::text_only ||
               treatment == Treatment::rule) {
        if (difference == entry("Backspace with nothing selected")) {
            QTextCursor c = reference_->textCursor();
            // The previous boundary is where the cluster before the cursor starts. After "e" with
            // a combining accent at 2 it is 0, so both go, where Qt's own Backspace would take the
            // accent alone.
            const qint64 from = Clusters(reference_text()).previous(c.position());
            c.setPosition(int(qMax<qint64>(0, from)), QTextCursor::KeepAnchor);
            c.removeSelectedText();
            reference_->setTextCursor(c);
        } else if (difference == entry("Delete with nothing selected")) {
            QTextCursor c = reference_->textCursor();
            const QString text = reference_text();
            // A result of -1 means that no boundary follows, and the removal then runs to the end
            // of the text.
            const qint64 to = Clusters(text).next(c.position());
            c.setPosition(int(to < 0 ? text.size() : to), QTextCursor::KeepAnchor);
            c.removeSelectedText();
            reference_->setTextCursor(c);
        } else if (difference == entry("a commit holding a line break while composing")) {
            QInputMethodEvent cancel;
            QApplication::sendEvent(reference_.get(), &cancel);
            send_to(reference_.get(), reference_->viewport(), s, false);
        } else if (difference == entry("Shift+Enter")) {
            send_to(reference_.get(), reference_->viewport(), Step::press(Qt::Key_Return), false);
        } else {
            send_to(reference_.get(), reference_->viewport(), s, false);
        }
    }
    const QString reference_clipboard = clipboard_text();
    if (is_mouse(s)) {
        // The table's "a press Qt's layout places inside a cluster".
        const Clusters clusters(reference_text());
        QTextCursor c = reference_->textCursor();
        // Cursor and anchor are both moved, as a drag can leave either of them inside a cluster.
        const auto start_of = [&](int at) { return clusters.at_boundary(at) ? at : int(clusters.previous(at)); };
        const int anchor = start_of(c.anchor());
        const int position = start_of(c.position());
        if (anchor != c.anchor() || position != c.position()) {
            c.setPosition(anchor);
            c.setPosition(position, QTextCursor::KeepAnchor);
            reference_->setTextCursor(c);
        }
    } else if (s.kind == Step::key && !(s.modifiers & Qt::ControlModifier) &&
               (s.key_code == Qt::Key_Left || s.key_code == Qt::Key_Right)) {
        // The table's "Left, Right that Qt's layout stops inside a cluster".
        const Clusters clusters(reference_text());
        QTextCursor c = reference_->textCursor();
        if (!clusters.at_boundary(c.position())) {
            const qint64 to = s.key_code == Qt::Key_Left ? clusters.previous(c.position()) : clusters.next(c.position());
            const int target = to < 0 ? c.position() : int(to);
            if (s.modifiers & Qt::ShiftModifier) {
                const int anchor = c.anchor();
                c.setPosition(anchor);
                c.setPosition(target, QTextCursor::KeepAnchor);
            } else {
                c.setPosition(target);
            }
            reference_->setTextCursor(c);
        }
    }
    // The next step starts from the clipboard the view left, not from the reference's.
    QGuiApplication::clipboard()->setText(view_clipboard);
    QCoreApplication::processEvents();

    // From now on Qt holds the clicked word or line whole for a later Shift+click, and a press
    // near this point may count as a triple click. difference_for reads all three fields for that.
    if (s.kind == Step::double_click || s.kind == Step::triple_click) {
        last_double_click_ = double_click_point;
        last_double_click_view_ = double_click_view_point;
        reference_holds_clicked_ = true;
    } else if (is_mouse(s) && !(s.modifiers & Qt::ShiftModifier) && !pressed_in_reference_selection &&
               difference != entry("a press near the place of the last double click")) {
        // A plain press ends that memory, unless it fell inside the reference's selection or near
        // the last double click, where Qt may treat it as part of a drag or of a triple click.
        reference_holds_clicked_ = false;
    }
    // What the step does to the composition, as Qt does it.
    if (s.kind == Step::input_method)
        expected_preedit_ = s.preedit;
    else if (is_mouse(s))
        expected_preedit_.clear();

    // The view's own rules, whatever the reference did; then it paints and finds its cursor.
    view_->viewport()->repaint();
    (void)view_->cursor_rect();
    // A broken invariant ends the step before the comparison and the history, but the reference
    // still takes the view's state, so that a run can go on.
    if (std::optional<QString> broken = check_invariants(s)) {
        take_view_state();
        return broken;
    }

    const QString text = view_->buffer().all_text();
    const auto state = [&](qint64 cursor, qint64 anchor, const QString& t) { return marked(t, cursor, anchor); };
    const QString view_state = state(view_->cursor_position(), view_->anchor(), text);
    std::optional<QString> found;
    switch (treatment) {
        case Treatment::history:
            // Undo may bring back any text the view has had, and the text it leaves goes on redo_.
            // Redo must give the last of those, or change nothing when there are none. Undoing
            // "ab" to "a" and then to "" leaves "ab", "a" on the list, so the first redo must give
            // "a" and the second "ab".
            if (is_undo(s)) {
                if (!history_.contains(text))
                    found = QStringLiteral("undo brought a text the view never had: %1").arg(view_state);
                else if (text != before)
                    redo_.append(before);
            } else if (redo_.isEmpty() ? text != before : text != redo_.last()) {
                found = QStringLiteral("redo gave %1, expected «%2»")
                            .arg(view_state, escaped(redo_.isEmpty() ? before : redo_.last()));
            } else if (!redo_.isEmpty()) {
                // This text has been brought back, so the next redo is held to the one noted
                // before it.
                redo_.removeLast();
            }
            take_view_state();
            break;
        case Treatment::invariants_only:
            take_view_state();
            break;
        case Treatment::rule:
            // Whether the rule held or not, the reference then takes the view's outcome, as Qt's
            // own result may rightly differ.
            found = check_rule(difference, s, before, cursor_before, anchor_before, clicked);
            take_view_state();
            break;
        case Treatment::text_only:
        case Treatment::substitute: {
            const QString ref_text = reference_text();
            const QTextCursor c = reference_->textCursor();
            const QString ref_state = state(c.position(), c.anchor(), ref_text);
            // Text comes first, then positions, then clipboards, so the report names the most
            // basic mismatch. Under text_only the positions are left out but the clipboards are
            // still compared.
            if (ref_text != text)
                found = QStringLiteral("the texts differ: view %1, QPlainTextEdit %2").arg(view_state, ref_state);
            else if (treatment != Treatment::text_only &&
                     (c.position() != view_->cursor_position() || c.anchor() != view_->anchor()))
                found = QStringLiteral("the positions differ: view %1, QPlainTextEdit %2").arg(view_state, ref_state);
            else if (view_clipboard != reference_clipboard && !found)
                found = QStringLiteral("the clipboards differ: view «%1», QPlainTextEdit «%2»")
                            .arg(escaped(view_clipboard), escaped(reference_clipboard));
            // After a full comparison without a mismatch the two agree already, and the reference
            // keeps its own state undisturbed.
            if (found || treatment == Treatment::text_only)
                take_view_state();
            break;
        }
    }
    // A change of the text by another step cuts off the texts that were undone, as in an ordinary
    // undo stack, so redo must then do nothing.
    if (text != before && treatment != Treatment::history)
        redo_.clear();
    if (found && treatment != Treatment::rule)
        *found += QStringLiteral("; before the step: %1").arg(marked(before, cursor_before, anchor_before));
    // Kept without duplicates, as undo asks just whether a text has occurred and not when.
    if (!history_.contains(text))
        history_.append(text);
    // Set by a page move and by an Up or Down compared by text alone, kept through further Up and
    // Down, and cleared by other steps. After Page Down, Up, Up and Left, the two Ups fall under
    // the entry for an unknown column, while a Down after the Left no longer does.
    if (is_page(s) || (is_vertical(s) && treatment == Treatment::text_only))
        column_differs_ = true;
    else if (!is_vertical(s))
        column_differs_ = false;
    return found;
}

}  // namespace vexlin::oracle
