/*
 * Answers the queries of screen readers about the text view through Qt's accessibility interfaces,
 * and sends them events when the text, cursor or selection changes. Qt finds the class once
 * install_text_view_accessible has registered the factory. Queries read the view's buffer and
 * layout, while selection and edit requests end in the view's own set_cursor and insert_text. The
 * TextView members at the end build the events and run after the buffer and the cursor have taken
 * their new values. Buffer offsets are 64-bit and Qt's are int, so offsets are capped on the way
 * out.
 */
#include "text/text_view_accessible.h"

#include "text/boundaries.h"
#include "text/input_hold.h"
#include "text/line_windows.h"
#include "text/text_view.h"

#include <QAccessible>
#include <QTextBoundaryFinder>
#include <QTextLayout>

namespace vexlin::text {

namespace {

// Qt asks with each class name up the object's inheritance chain, so a class derived from TextView
// gets this interface too. A null answer lets Qt go on to other factories.
QAccessibleInterface* factory(const QString& class_name, QObject* object)
{
    if (class_name == QLatin1String("vexlin::text::TextView") && object != nullptr && object->isWidgetType())
        return new TextViewAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

/// Follows QAccessible::setActive, which QAccessible::isActive does not reflect on its own.
struct ActivationFlag : QAccessible::ActivationObserver {
    bool active = false;
    void accessibilityActiveChanged(bool now) override { active = now; }
};

ActivationFlag& activation_flag()
{
    // Never destroyed: QAccessible may still tell its observers while the process ends.
    static ActivationFlag* const flag = new ActivationFlag;
    return *flag;
}

// Buffer offsets can pass what Qt's int holds: 3000000000 becomes 2147483647, and -5 becomes 0.
// Answers of -1 for "nothing there" must therefore bypass this function.
int clamp_int(qint64 value)
{
    return int(qBound(qint64(0), value, qint64(INT_MAX)));
}

}  // namespace

void install_text_view_accessible()
{
    // The lambda runs on the first call only, which is what makes further calls harmless.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        QAccessible::installActivationObserver(&activation_flag());
        return true;
    }();
    (void)installed;
}

bool accessibility_listening()
{
    return QAccessible::isActive() || activation_flag().active;
}

TextViewAccessible::TextViewAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::EditableText)
{
}

TextView* TextViewAccessible::view() const
{
    // The cast holds because the factory passes on only objects with TextView in their class
    // chain; constructing this class on another widget would break it.
    return static_cast<TextView*>(widget());
}

void* TextViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The result is a void pointer that Qt casts back to the interface asked for. With several
    // base classes each lies at its own address, so the cast to the exact base has to happen here.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TextViewAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

void TextViewAccessible::selection(int selection_index, int* start_offset, int* end_offset) const
{
    *start_offset = *end_offset = 0;
    // The view has one selection at most, numbered 0; another number, or no selection, leaves both
    // offsets at 0.
    if (selection_index != 0 || !view()->has_selection())
        return;
    *start_offset = clamp_int(view()->selection_start());
    *end_offset = clamp_int(view()->selection_end());
}

int TextViewAccessible::selectionCount() const
{
    return view()->has_selection() ? 1 : 0;
}

void TextViewAccessible::addSelection(int start_offset, int end_offset)
{
    // With a single selection to offer, adding one replaces the one in place.
    setSelection(0, start_offset, end_offset);
}

void TextViewAccessible::removeSelection(int selection_index)
{
    // The cursor is set where it already stands, with no anchor given, so the selection goes and
    // the caret stays.
    if (selection_index == 0)
        view()->set_cursor(view()->cursor_position());
}

void TextViewAccessible::setSelection(int selection_index, int start_offset, int end_offset)
{
    // set_cursor takes the cursor first and the anchor second: the caret lands at end_offset.
    if (selection_index == 0)
        view()->set_cursor(end_offset, start_offset);
}

int TextViewAccessible::cursorPosition() const
{
    return clamp_int(view()->cursor_position());
}

void TextViewAccessible::setCursorPosition(int position)
{
    view()->set_cursor(position);
}

QString TextViewAccessible::text(int start_offset, int end_offset) const
{
    return view()->buffer().text(start_offset, end_offset);
}

void TextViewAccessible::range_at(qint64 offset, QAccessible::TextBoundaryType boundary, qint64& from,
                                  qint64& to) const
{
    const TextBuffer& buffer = view()->buffer();
    // The size itself is a valid offset, that of a caret after the last character.
    offset = qBound<qint64>(0, offset, buffer.size());
    switch (boundary) {
    case QAccessible::CharBoundary:
        // The range starts at the offset as given; only its end is looked up.
        from = offset;
        to = boundaries::next_cluster(buffer, offset);
        // A line break counts as a character of its own, whatever next_cluster answers. Testing to
        // > from first keeps at() from being asked where no cluster follows.
        if (to > from && buffer.at(from) == u'\n')
            to = from + 1;
        return;
    case QAccessible::WordBoundary: {
        const boundaries::Range word = boundaries::word_at(buffer, offset);
        from = word.from;
        to = word.to;
        return;
    }
    case QAccessible::LineBoundary: {
        // The display line, as the screen shows it; the line break belongs to the last one.
        const TextView::Spot spot = view()->spot_of(offset, false);
        // For a line "abc" with a break at offset 3, the range is 0 to 4. A wrapped row ends where
        // the next begins, and the last line of the text has no break to add.
        from = spot.row_from;
        to = spot.row_to;
        if (!spot.wrapped && to < buffer.size())
            ++to;
        return;
    }
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary: {
        // Looked for within the window of the line holding the offset, so a query costs the same
        // in a very long line as in a short one: a paragraph is a line, or a window of a long one.
        const TextView::Spot spot = view()->spot_of(offset, false);
        // Windows count from 0, so window 2 of 3 is the last. Only the last window ends at the
        // line's break.
        const bool last_window = spot.block.window + 1 == windows::count(buffer.line_length(spot.block.line));
        from = spot.start;
        to = spot.end;
        if (boundary == QAccessible::SentenceBoundary && spot.end > spot.start) {
            const QString text = buffer.text(spot.start, spot.end);
            QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, text);
            // The finder counts from the window's start. An offset on the line break equals
            // spot.end and is pulled back onto the last unit: in a window from 100 to 110, offset
            // 110 gives position 9.
            finder.setPosition(int(qMin(offset, spot.end - 1) - spot.start));
            // An offset already on a boundary is the sentence's start, and stepping back from
            // there would give the sentence before. The finder now stands at that start, so the
            // next boundary ends the same sentence.
            const qsizetype before = finder.isAtBoundary() ? finder.position() : finder.toPreviousBoundary();
            const qsizetype after = finder.toNextBoundary();
            // The finder answers -1 when it finds no boundary; the window's own start or end then
            // bounds the sentence.
            from = spot.start + qMax<qsizetype>(0, before);
            to = after < 0 ? spot.end : spot.start + after;
        }
        // Taking in the break lets textAfterOffset move on. Its second lookup starts at `to`, and
        // the offset of the break still belongs to this line, so the same range would come back.
        if (last_window && to == spot.end && to < buffer.size())
            ++to;  // the line break
        return;
    }
    case QAccessible::NoBoundary:
        from = 0;
        to = buffer.size();
        return;
    }
}

QString TextViewAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundary_type, int* start_offset,
                                         int* end_offset) const
{
    qint64 from = 0;
    qint64 to = 0;
    range_at(offset, boundary_type, from, to);
    *start_offset = clamp_int(from);
    *end_offset = clamp_int(to);
    return view()->buffer().text(from, to);
}

QString TextViewAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary_type,
                                             int* start_offset, int* end_offset) const
{
    qint64 from = 0;
    qint64 to = 0;
    range_at(offset, boundary_type, from, to);
    // Nothing lies before the first unit, which is told as empty text with both offsets at -1.
    if (from <= 0) {
        *start_offset = *end_offset = -1;
        return {};
    }
    // The offset just before this unit lies in the preceding one: for a unit from 6 to 11, the
    // second lookup asks about 5.
    range_at(from - 1, boundary_type, from, to);
    *start_offset = clamp_int(from);
    *end_offset = clamp_int(to);
    return view()->buffer().text(from, to);
}

QString TextViewAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundary_type,
                                            int* start_offset, int* end_offset) const
{
    qint64 from = 0;
    qint64 to = 0;
    range_at(offset, boundary_type, from, to);
    if (to >= view()->buffer().size()) {
        *start_offset = *end_offset = -1;
        return {};
    }
    // The end of a range is exclusive, so it is already the first offset of the following unit.
    range_at(to, boundary_type, from, to);
    *start_offset = clamp_int(from);
    *end_offset = clamp_int(to);
    return view()->buffer().text(from, to);
}

int TextViewAccessible::characterCount() const
{
    return clamp_int(view()->buffer().size());
}

QRect TextViewAccessible::characterRect(int offset) const
{
    TextView* v = view();
    // A null rectangle means the offset is not in the part of the text now on screen.
    const QRect at = v->rect_at(offset);
    if (at.isNull())
        return {};
    const QRect next = v->rect_at(boundaries::next_cluster(v->buffer(), offset));
    // The width is the distance to the next cluster's caret, or 0 when that caret is on another
    // row or off screen. In right-to-left text it is negative: carets at 50 and then 42 give -8,
    // and the rectangle starts at 42, 8 wide.
    int width = next.isNull() || next.top() != at.top() ? 0 : next.left() - at.left();
    QRect rect(at.left(), at.top(), qAbs(width), at.height());
    if (width < 0)
        rect.moveLeft(next.left());
    // rect_at counts from the viewport's corner, while accessibility clients expect screen
    // coordinates.
    return rect.translated(v->viewport()->mapToGlobal(QPoint(0, 0)));
}

int TextViewAccessible::offsetAtPoint(const QPoint& point) const
{
    TextView* v = view();
    const QPoint local = v->viewport()->mapFromGlobal(point);
    // offset_at answers the nearest place even for a point outside, so such points are turned away
    // first.
    if (!v->viewport()->rect().contains(local))
        return -1;
    return clamp_int(v->offset_at(local));
}

void TextViewAccessible::scrollToSubstring(int start_index, int end_index)
{
    TextView* v = view();
    // Scrolling follows the cursor, so the range is selected with the cursor at its end; the
    // request changes the selection as well as the view.
    v->set_cursor(end_index, start_index);
    v->ensure_cursor_visible();
}

QString TextViewAccessible::attributes(int offset, int* start_offset, int* end_offset) const
{
    *start_offset = 0;
    *end_offset = characterCount();
    (void)offset;
    // No attributes are reported, and the offsets say that this holds for the whole text as one
    // run.
    return {};
}

void TextViewAccessible::deleteText(int start_offset, int end_offset)
{
    // Going through replaceText gives deletions and insertions the same check for held input.
    replaceText(start_offset, end_offset, {});
}

void TextViewAccessible::insertText(int offset, const QString& text)
{
    replaceText(offset, offset, text);
}

void TextViewAccessible::replaceText(int start_offset, int end_offset, const QString& text)
{
    // While a long step holds the user's input (a save reading the text on a worker, a big paste),
    // a client's edit is refused like any other.
    if (input_held())
        return;
    TextView* v = view();
    // Selecting the range first makes insert_text put the new text in its place; equal offsets
    // select nothing and simply insert.
    v->set_cursor(end_offset, start_offset);
    v->insert_text(text);
}

// --- Events the view sends ----------------------------------------------------------------------

void TextView::send_accessible_change(const Change& change, qint64 old_cursor, qint64 old_anchor)
{
    // Events carry copies of the text, so none are built when nobody listens.
    if (!accessibility_listening())
        return;
    // Each event carries where the cursor is now, not where Qt guesses it from the change.
    const int at = int(qMin<qint64>(change.offset, INT_MAX));
    if (change.removed > 0) {
        // The removed text has already left the buffer, so a remove event can only carry a copy
        // kept before the change. Without one, the text now standing there is announced.
        if (removed_known_) {
            QAccessibleTextRemoveEvent event(this, at, removed_for_accessibility_);
            event.setCursorPosition(int(qMin<qint64>(cursor_, INT_MAX)));
            QAccessible::updateAccessibility(&event);
        } else {
            announce_text_replaced(at);
        }
    }
    // An insert is told as it is, a bigger one in pieces one after the other (never between the
    // halves of a pair), each with the cursor where it stands once that piece is in.
    for (qint64 told = 0; told < change.added;) {
        qint64 length = qMin(change.added - told, accessible_text_limit);
        // If the next piece would begin with the second half of a pair, this one gives up its
        // first half. The limit has to be above 1, or a pair could shrink a piece to nothing and
        // the loop would not advance.
        if (told + length < change.added && buffer_->at(change.offset + told + length).isLowSurrogate())
            --length;
        const qint64 from = change.offset + told;
        told += length;
        // cursor_ already counts the whole insert, so the units not yet told are taken off. With
        // 10 units put in at 100 and the cursor at 110, a first piece of 4 reports 104.
        const qint64 cursor = cursor_ > change.offset ? cursor_ - (change.added - told) : cursor_;
        QAccessibleTextInsertEvent event(this, int(qMin<qint64>(from, INT_MAX)), buffer_->text(from, from + length));
        event.setCursorPosition(int(qMin<qint64>(cursor, INT_MAX)));
        QAccessible::updateAccessibility(&event);
    }
    if (cursor_ != old_cursor)
        send_accessible_cursor();
    // A selection the change ended or shifted.
    if ((old_anchor != old_cursor || has_selection()) && (anchor_ != old_anchor || cursor_ != old_cursor))
        send_accessible_selection();
}

void TextView::announce_text_replaced(int from)
{
    // A text update must carry its text (a plain event of that type is refused by Qt); the text
    // from `from` on, bounded, is what a screen reader reads next anyway.
    const qint64 start = qMin<qint64>(from, buffer_->size());
    QAccessibleTextUpdateEvent event(this, int(start), QString(),
                                     buffer_->text(start, qMin(buffer_->size(), start + accessible_text_limit)));
    event.setCursorPosition(int(qMin<qint64>(cursor_, INT_MAX)));
    QAccessible::updateAccessibility(&event);
}

void TextView::send_accessible_cursor()
{
    QAccessibleTextCursorEvent event(this, int(qMin<qint64>(cursor_, INT_MAX)));
    QAccessible::updateAccessibility(&event);
}

void TextView::send_accessible_selection()
{
    QAccessibleTextSelectionEvent event(this, int(qMin<qint64>(selection_start(), INT_MAX)),
                                        int(qMin<qint64>(selection_end(), INT_MAX)));
    event.setCursorPosition(int(qMin<qint64>(cursor_, INT_MAX)));
    QAccessible::updateAccessibility(&event);
}

}  // namespace vexlin::text
