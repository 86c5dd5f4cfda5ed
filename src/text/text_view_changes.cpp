/*
 * Brings the view back in step with its buffer after an edit or a reset. An edit updates the
 * cached layouts, then the cursor and anchor, then the place at the top of the screen.
 * Accessibility, the input method and the signals come last, so that listeners meet settled
 * positions.
 */
#include "text/text_view.h"

#include "text/text_view_accessible.h"

namespace vexlin::text {

// --- Changes of the text -------------------------------------------------------------------------

void TextView::on_changed(const Change& change)
{
    // A big paste reads this afterwards to find where its last piece landed.
    last_change_ = change;
    cache_.lines_changed(change.line, change.offset - buffer_->line_start(change.line), change.removed_breaks,
                         change.added_breaks);
    // Text inserted at the cursor's own position goes in before it, as with every other cursor:
    // the cursor ends up after it. A change either removes or inserts.
    Q_ASSERT(change.removed == 0 || change.added == 0);
    // Removing 10 to 15 sends 12 and 15 to 10, and 20 to 15. Inserting 3 units at 10 sends 10 to
    // 13 and leaves 9 alone.
    auto adjust = [&change](qint64 p) {
        if (p < change.offset)
            return p;
        if (p <= change.offset + change.removed)
            return change.removed > 0 ? change.offset : p + change.added;
        return p - change.removed + change.added;
    };
    const qint64 old_cursor = cursor_;
    const qint64 old_anchor = anchor_;
    word_from_ = word_to_ = -1;  // what a double or triple click selected is no longer there
    cursor_ = adjust(cursor_);
    anchor_ = adjust(anchor_);
    check_positions();

    const qint64 last_touched = change.line + change.removed_breaks;
    if (place_.block.line > last_touched) {
        place_.block.line += change.added_breaks - change.removed_breaks;
    } else if (place_.block.line > change.line) {
        place_ = {{change.line, 0}, 0};
    }
    place_.block.line = qMin(place_.block.line, buffer_->line_count() - 1);
    place_.block.window = qMin(place_.block.window, windows_of(place_.block.line) - 1);
    move_place(0);
    keep_bottom_filled();
    sync_scroll_bar();
    viewport()->update();
    painted_cursor_ = QRect();

    send_accessible_change(change, old_cursor, old_anchor);

    tell_input_method();
    emit text_changed();
    emit view_moved();
    if (cursor_ != old_cursor)
        emit cursor_position_changed();
    if (anchor_ != old_anchor || (cursor_ != old_cursor && has_selection()))
        emit selection_changed();
}

void TextView::on_reset()
{
    forget_layouts();
    preedit_.clear();
    preedit_formats_.clear();
    // Asked before both positions become 0, which ends the selection.
    const bool had_selection = has_selection();
    cursor_ = anchor_ = 0;
    desired_x_ = -1;
    place_ = {};
    keep_bottom_filled();
    place_changed();
    tell_input_method();
    if (accessibility_listening()) {
        announce_text_replaced(0);
        send_accessible_cursor();
    }
    emit text_changed();
    emit cursor_position_changed();
    if (had_selection)
        emit selection_changed();
}

}  // namespace vexlin::text
