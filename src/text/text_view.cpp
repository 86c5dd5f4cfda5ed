/*
 * Sets up the text area and carries out its look, cursor, selection and edit operations. A change
 * of text goes through edit() into the buffer, whose changed signal comes back to on_changed(),
 * and edit() then puts the resulting cursor and anchor through set_positions(). Cursor moves end
 * in set_positions() too, so validation, repainting, signals and accessibility events stay in step
 * there. Offsets count UTF-16 units, and a negative desired_x_ means that no column is being kept
 * for vertical moves. Setters that affect geometry end in relayout(), while those for colours only
 * repaint.
 */
#include "text/text_view.h"

#include "text/boundaries.h"
#include "text/text_view_accessible.h"

#include <QApplication>
#include <QFocusEvent>
#include <QScrollBar>

namespace vexlin::text {

namespace {

// Enough layouts for a tall screen of short lines several times over, and a few screens of one
// long line; the unit budget bounds the memory the shaped text takes.
constexpr qsizetype cache_entries = 400;
constexpr qint64 cache_units = 400'000;

}  // namespace

TextView::TextView(QWidget* parent)
    : QAbstractScrollArea(parent), buffer_(std::make_unique<TextBuffer>()),
      cache_(cache_entries, cache_units)
{
    install_text_view_accessible();
    setObjectName(QStringLiteral("text_view"));
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // Qt no longer clears the viewport before a paint event, so painting must fill the whole
    // exposed area itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    connect(buffer_.get(), &TextBuffer::changed, this, [this](const Change& change) { on_changed(change); });
    connect(buffer_.get(), &TextBuffer::reset, this, [this] { on_reset(); });
    // actionTriggered comes from the user's handling of the bar and not from setValue(), and it
    // arrives before the new value is propagated.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { scroll_bar_action(action); });
    blink_timer_.setObjectName(QStringLiteral("cursor_blink"));
    connect(&blink_timer_, &QTimer::timeout, this, [this] { toggle_blink(); });

    // Runs the first relayout(), with the widget's own font, once the buffer and its connections
    // exist.
    set_text_font(font());
}

TextView::~TextView() = default;

// --- Look --------------------------------------------------------------------------------------

void TextView::set_palette_color(QPalette::ColorRole role, const QColor& color)
{
    // The palette says it too, for styles and assistive technology reading it.
    QPalette p = palette();
    // Active and Inactive are set alike so that the colour stays when the window loses activation;
    // the Disabled group is left alone.
    p.setColor(QPalette::Active, role, color);
    p.setColor(QPalette::Inactive, role, color);
    setPalette(p);
}

void TextView::set_background(const QColor& color)
{
    background_ = color;
    set_palette_color(QPalette::Base, color);
    viewport()->update();
}

void TextView::set_text_color(const QColor& color)
{
    text_color_ = color;
    set_palette_color(QPalette::Text, color);
    viewport()->update();
}

void TextView::set_cursor_color(const QColor& color)
{
    cursor_color_ = color;
    viewport()->update();
}

void TextView::set_selection_background(const QColor& color)
{
    selection_background_ = color;
    set_palette_color(QPalette::Highlight, color);
    viewport()->update();
}

void TextView::set_text_font(const QFont& font)
{
    text_font_ = font;
    relayout();
}

void TextView::set_paragraph_spacing(int pixels)
{
    paragraph_spacing_ = pixels;
    relayout();
}

void TextView::set_inner_margin(int pixels)
{
    inner_margin_ = pixels;
    relayout();
}

void TextView::set_wrap_mode(QTextOption::WrapMode mode)
{
    wrap_mode_ = mode;
    setHorizontalScrollBarPolicy(mode == QTextOption::NoWrap ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Wrapped text has no horizontal bar, so a sideways offset left over from NoWrap could not be
    // scrolled back by it.
    if (mode != QTextOption::NoWrap) {
        horizontal_offset_ = 0;
        horizontalScrollBar()->setValue(0);
    }
    relayout();
}

// --- Cursor and selection ------------------------------------------------------------------------

void TextView::set_cursor(qint64 position, qint64 anchor)
{
    const qint64 size = buffer_->size();
    position = qBound<qint64>(0, position, size);
    // A negative anchor means no selection and takes the position already clamped: set_cursor(9)
    // in a text of 5 units gives 5 for both.
    anchor = anchor < 0 ? position : qMin(anchor, size);
    buffer_->break_undo_merge();
    set_positions(position, anchor);
    desired_x_ = -1;
}

qint64 TextView::valid_position(qint64 offset) const
{
    offset = qBound<qint64>(0, offset, buffer_->size());
    // The bounds come first because at() needs a unit on both sides of the offset. With a
    // surrogate pair in units 4 and 5, offset 5 becomes 4; an unpaired low surrogate is left where
    // it is.
    if (offset > 0 && offset < buffer_->size() && buffer_->at(offset).isLowSurrogate() &&
        buffer_->at(offset - 1).isHighSurrogate())
        --offset;
    return offset;
}

void TextView::check_positions() const
{
#ifndef QT_NO_DEBUG
    Q_ASSERT(cursor_ >= 0 && cursor_ <= buffer_->size());
    Q_ASSERT(anchor_ >= 0 && anchor_ <= buffer_->size());
    Q_ASSERT(valid_position(cursor_) == cursor_);
    Q_ASSERT(valid_position(anchor_) == anchor_);
#endif
}

void TextView::set_positions(qint64 position, qint64 anchor)
{
    position = valid_position(position);
    anchor = valid_position(anchor);
    const bool moved = position != cursor_;
    // Must be worked out before the fields are overwritten. Going from 3/3 to 5/5 moves the cursor
    // but no selection, since both are empty; going from a selection 2..5 to 5/5 counts, because
    // the old highlight has to go.
    const bool selection_moved = (anchor != anchor_ || moved) && (anchor != position || anchor_ != cursor_);
    cursor_ = position;
    anchor_ = anchor;
    check_positions();
    if (selection_moved)
        viewport()->update();
    // Runs even when nothing moved: after an edit the same offset may lie elsewhere on screen.
    restart_blink();
    if (moved || selection_moved)
        tell_input_method();
    if (moved) {
        // Emitted only after both fields are stored, so a slot that reads the selection sees the
        // new pair.
        emit cursor_position_changed();
        send_accessible_cursor();
    }
    if (selection_moved) {
        emit selection_changed();
        send_accessible_selection();
    }
}

void TextView::move_cursor(qint64 position, bool keep_anchor, bool keep_desired_x)
{
    // Kept in a local because slots run by set_positions() may call set_cursor(), which clears
    // desired_x_.
    const qreal desired = desired_x_;
    buffer_->break_undo_merge();
    position = valid_position(position);
    // A move a person makes stops between clusters only.
    if (!boundaries::at_cluster_boundary(*buffer_, position))
        position = boundaries::previous_cluster(*buffer_, position);
    set_positions(position, keep_anchor ? anchor_ : position);
    desired_x_ = keep_desired_x ? desired : -1;
}

QString TextView::selected_text() const
{
    return buffer_->text(selection_start(), selection_end());
}

void TextView::select_all()
{
    // The anchor is 0 and the cursor goes to the end; nothing here scrolls there.
    set_cursor(buffer_->size(), 0);
}

void TextView::insert_text(QStringView text)
{
    // The local string must outlive the call, as edit() takes only a view of it. edit() does not
    // convert line ends itself.
    const QString normalized = with_lf_line_ends(text);
    edit(selection_start(), selection_end(), normalized, TextBuffer::EditKind::other);
}

void TextView::remove_selection()
{
    if (has_selection())
        edit(selection_start(), selection_end(), {}, TextBuffer::EditKind::other);
}

void TextView::edit(qint64 from, qint64 to, QStringView text, TextBuffer::EditKind kind)
{
    from = valid_position(from);
    // A reversed range collapses to an empty one at `from`: 8 to 3 becomes 8 to 8, a plain
    // insertion.
    to = qMax(from, valid_position(to));
    if (from == to && text.isEmpty())
        return;
    // Set before the buffer is touched, because its change signal is handled while the edit runs
    // and the removed text can't be read afterwards.
    removed_known_ = to - from <= accessible_text_limit;
    // Qt drops accessibility events when no client listens: then the text is not even read.
    if (removed_known_ && accessibility_listening())
        removed_for_accessibility_ = buffer_->text(from, to);
    // A replacement is two buffer operations, grouped so that one undo reverts both; `kind` is
    // passed on only for a pure removal or insertion.
    if (from < to && !text.isEmpty()) {
        buffer_->begin_undo_group();
        buffer_->remove(from, to);
        buffer_->insert(from, text);
        buffer_->end_undo_group();
    } else if (from < to) {
        buffer_->remove(from, to, kind);
    } else {
        buffer_->insert(from, text, kind);
    }
    // Cleared so that a later change not made here, such as an undo, does not pick up this edit's
    // removed text.
    removed_known_ = false;
    removed_for_accessibility_.clear();
    // The cursor and the anchor are where the buffer's changes took them (on_changed), as a
    // QTextCursor is: an edit around the cursor leaves it after the inserted text, one elsewhere (an
    // input method's replacement range, an accessibility client's insert) leaves it on its text.
    set_positions(cursor_, anchor_);
    desired_x_ = -1;
}

void TextView::type_text(QStringView text)
{
    // The text goes in as given, without the line end conversion that insert_text() does.
    edit(selection_start(), selection_end(), text, TextBuffer::EditKind::typing);
}

void TextView::undo()
{
    if (!buffer_->can_undo())
        return;
    const EditRange range = buffer_->undo();
    // Collapses the selection to the end of the range the buffer reports.
    set_cursor(range.to);
    ensure_cursor_visible();
}

void TextView::redo()
{
    if (!buffer_->can_redo())
        return;
    const EditRange range = buffer_->redo();
    set_cursor(range.to);
    ensure_cursor_visible();
}

// --- The cursor's blink --------------------------------------------------------------------------

void TextView::tell_input_method(Qt::InputMethodQuery queries)
{
    // Only the focus object's queries reach the input method; updateMicroFocus checks that.
    updateMicroFocus(queries);
}

void TextView::restart_blink()
{
    // Starting in the visible phase keeps the cursor in sight while it is being moved.
    blink_on_ = true;
    // The flash time covers a full on and off cycle, so each phase gets half: 1000 ms gives a 500
    // ms timer. At zero or below the timer stops with blink_on_ true, which leaves a steady
    // cursor.
    const int flash = QApplication::cursorFlashTime();
    if (flash > 0 && hasFocus())
        blink_timer_.start(flash / 2);
    else
        blink_timer_.stop();
    refresh_cursor_rect();
}

void TextView::toggle_blink()
{
    blink_on_ = !blink_on_;
    refresh_cursor_rect();
}

void TextView::refresh_cursor_rect()
{
    const QRect rect = cursor_rect();
    // The old rectangle is repainted to erase the cursor there, the new one to draw it. Either is
    // null when the cursor is off screen.
    if (!painted_cursor_.isNull())
        viewport()->update(painted_cursor_);
    if (!rect.isNull())
        viewport()->update(rect);
    painted_cursor_ = rect;
}

void TextView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    restart_blink();
}

void TextView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    blink_timer_.stop();
    blink_on_ = false;
    refresh_cursor_rect();
}

}  // namespace vexlin::text
