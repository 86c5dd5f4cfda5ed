/*
 * Scrolls the text by an anchor, place_: a block and the distance dy from its top to the top of
 * the view. Movement goes through move_place in real block heights, while the vertical scroll bar
 * works on heights estimated from line and unit counts, so distant text need not be measured.
 * After place_ changes, keep_bottom_filled must run before the bar is synced, because it corrects
 * the place and sets at_end_, which sync_scroll_bar reads. The views of the bar, the painted
 * cursor and the input method are then brought up to date together.
 */
#include "text/text_view.h"

#include "text/line_windows.h"

#include <QScrollBar>
#include <QTextLayout>

#include <cmath>

namespace vexlin::text {

namespace {

// QScrollBar counts in int: a text taller than this in pixels is scrolled in coarser steps.
constexpr qreal bar_limit = 1.0e9;

}  // namespace

// --- Estimates -----------------------------------------------------------------------------------

qreal TextView::estimate_before(qint64 line) const
{
    if (line <= 0)
        return 0;
    const qint64 lines = buffer_->line_count();
    // The last line has no break, so 1 is added to the size to balance subtracting one per line:
    // "ab", LF, "cd" has size 5 and 2 lines, giving 5 + 1 - 2 = 4 units.
    line = qMin(line, lines);
    // Units of text before the line, its line breaks not counted.
    const qint64 units = (line >= lines ? buffer_->size() + 1 : buffer_->line_start(line)) - line;
    // One row and one spacing per line, plus the rows its units would fill: 10 lines with 1600
    // units at 80 per row come to 30 rows, 10 spacings and the margin.
    return inner_margin_ + line * (row_height_ + paragraph_spacing_) + row_height_ * qreal(units) / chars_per_row_;
}

qreal TextView::estimate_in_line(Block block) const
{
    if (block.window == 0)
        return 0;
    return (block.line == 0 ? inner_margin_ : 0) + row_height_
           + row_height_ * qreal(block.window * windows::size) / chars_per_row_;
}

qreal TextView::estimate_total() const
{
    return estimate_before(buffer_->line_count()) + inner_margin_;
}

// --- Scrolling -------------------------------------------------------------------------------

qreal TextView::move_place(qreal pixels)
{
    // Afterwards dy is at least 0 and below the block's height, except at the end of the text,
    // where it may equal that height. The result is the distance really moved: at dy 10 in the
    // first block, a move of -50 stops at 0 and returns -10.
    place_.dy += pixels;
    for (;;) {
        if (place_.dy < 0) {
            Block previous = place_.block;
            if (!previous_block(previous)) {
                const qreal lost = place_.dy;
                place_.dy = 0;
                return pixels - lost;
            }
            place_.block = previous;
            // Crossing upwards turns a negative dy into a distance from the previous block's top:
            // -20 with a block 100 high becomes 80.
            place_.dy += block_height(previous);
            continue;
        }
        const qreal height = block_height(place_.block);
        if (place_.dy < height)
            return pixels;
        Block next = place_.block;
        if (!next_block(next)) {
            const qreal lost = place_.dy - height;
            place_.dy = height;
            return pixels - lost;
        }
        place_.dy -= height;
        place_.block = next;
    }
}

qreal TextView::keep_bottom_filled()
{
    // Adds up real heights from the top of the view until they pass its bottom. If the text ends
    // first, the view moves back up by the gap: text ending at 250 in a view of 300 gives a move
    // of -50, or less if the top of the text is reached. The result is that correction, which
    // callers add to their own movement.
    const qreal height = viewport_height();
    qreal bottom = -place_.dy;
    Block block = place_.block;
    for (;;) {
        bottom += block_height(block);
        if (bottom > height)
            break;
        if (!next_block(block)) {
            // The end shows: no blank space below it unless the whole text is shorter.
            at_end_ = true;
            return bottom < height ? move_place(bottom - height) : 0;
        }
    }
    at_end_ = false;
    return 0;
}

qreal TextView::scroll_by(qreal pixels)
{
    // The operands change the same place_, so the sum is the net movement: a step of 40 that is
    // pulled back by 15 returns 25.
    const qreal moved = move_place(pixels) + keep_bottom_filled();
    place_changed();
    return moved;
}

void TextView::scroll_painted(qreal pixels)
{
    // Rounded so that a plain move can shift the pixels already on screen instead of painting the
    // whole viewport.
    const qreal moved = move_place(std::round(pixels)) + keep_bottom_filled();
    const int dy = qRound(moved);
    const qreal ratio = viewport()->devicePixelRatioF();
    // What is painted moves by exactly the whole pixels the view moved; anything else, a fraction
    // left by the end of the text or a scaled screen, is painted anew.
    if (dy == 0 || std::abs(moved - dy) > 1e-6 || std::abs(dy) >= viewport_height() || ratio != std::round(ratio)) {
        place_changed();
        return;
    }
    sync_scroll_bar();
    // Moving down through the text shifts the pixels up, hence the minus sign; the recorded cursor
    // rectangle has to travel with them.
    viewport()->scroll(0, -dy);
    painted_cursor_.translate(0, -dy);
    tell_input_method(Qt::ImCursorRectangle);
    emit view_moved();
}

void TextView::place_changed()
{
    sync_scroll_bar();
    viewport()->update();
    // The whole viewport is repainted, so the old cursor rectangle no longer describes anything on
    // screen.
    painted_cursor_ = QRect();
    tell_input_method(Qt::ImCursorRectangle);
    emit view_moved();
}

qreal TextView::place_value() const
{
    // Turns the real place into an estimated height by keeping the fraction of the block scrolled
    // past: 30 into a block 120 high, whose estimates run from 1000 to 1200, gives 1050.
    // place_from_scroll_value does the reverse.
    const Block block = place_.block;
    const qreal start = estimate_before(block.line) + estimate_in_line(block);
    Block next = block;
    const qreal end = next_block(next) ? estimate_before(next.line) + estimate_in_line(next) : estimate_total();
    const qreal height = block_height(block);
    const qreal fraction = height > 0 ? qBound<qreal>(0, place_.dy / height, 1) : 0;
    return start + fraction * (end - start);
}

void TextView::sync_scroll_bar()
{
    QScrollBar* bar = verticalScrollBar();
    const qreal total = estimate_total();
    // Estimated pixels per step of the bar: 1 for ordinary texts, 3 for a total of 3.0e9, which
    // keeps the range within int.
    bar_scale_ = qMax<qreal>(1, total / bar_limit);
    const bool fits = at_end_ && place_.block == Block{} && place_.dy <= 0;
    const int maximum = fits ? 0 : qMax(0, int(std::ceil((total - viewport_height()) / bar_scale_)));
    // At the real end the bar is put at its maximum, even where the estimate would fall short of
    // it.
    const int value = at_end_ ? maximum : qMin(maximum, int(std::lround(place_value() / bar_scale_)));
    // Changing the range or value makes the bar call scrollContentsBy; the flag stops that from
    // replacing the exact place with an estimated one.
    syncing_bar_ = true;
    bar->setRange(0, maximum);
    bar->setPageStep(qMax(1, int(viewport_height() / bar_scale_)));
    bar->setSingleStep(qMax(1, int(row_height_ / bar_scale_)));
    bar->setValue(value);
    syncing_bar_ = false;

    if (wrap_mode_ == QTextOption::NoWrap) {
        QScrollBar* across = horizontalScrollBar();
        syncing_bar_ = true;
        across->setRange(0, qMax(0, int(widest_row_) + 2 * inner_margin_ + cursor_width - viewport()->width()));
        across->setPageStep(viewport()->width());
        syncing_bar_ = false;
    }
}

void TextView::place_from_scroll_value(int value)
{
    QScrollBar* bar = verticalScrollBar();
    if (value >= bar->maximum() && bar->maximum() > 0) {
        // The end: the last block at the bottom, laid out from there upwards.
        Block last{buffer_->line_count() - 1, 0};
        last.window = windows_of(last.line) - 1;
        // Starts with the view's top at the very end of the text, then goes up by one view height:
        // a last block of 500 in a view of 300 ends with dy 200.
        place_ = {last, block_height(last)};
        move_place(-viewport_height());
        keep_bottom_filled();
        place_changed();
        return;
    }
    const qreal y = value * bar_scale_;
    // The last line whose estimated top is at or above y.
    qint64 low = 0;
    qint64 high = buffer_->line_count() - 1;
    while (low < high) {
        // Rounds up so that the search ends: with low 4 and high 5 it tries 5, while rounding down
        // would try 4 again and again.
        const qint64 middle = low + (high - low + 1) / 2;
        if (estimate_before(middle) <= y)
            low = middle;
        else
            high = middle - 1;
    }
    Block block{low, 0};
    const qint64 windows = windows_of(low);
    if (windows > 1) {
        const qreal in_line = y - estimate_before(low);
        const qreal per_window = row_height_ * qreal(windows::size) / chars_per_row_;
        qint64 k = qBound<qint64>(0, qint64((in_line - row_height_) / per_window), windows - 1);
        while (k > 0 && estimate_in_line({low, k}) > in_line)
            --k;
        while (k + 1 < windows && estimate_in_line({low, k + 1}) <= in_line)
            ++k;
        block.window = k;
    }
    const qreal start = estimate_before(block.line) + estimate_in_line(block);
    Block next = block;
    const qreal end = next_block(next) ? estimate_before(next.line) + estimate_in_line(next) : estimate_total();
    const qreal fraction = end > start ? qBound<qreal>(0, (y - start) / (end - start), 1) : 0;
    place_ = {block, fraction * block_height(block)};
    // A fraction of 1 leaves dy equal to the block's height; a move by 0 carries it over to the
    // next block.
    move_place(0);
    keep_bottom_filled();
    viewport()->update();
    painted_cursor_ = QRect();
    // The bar keeps the value it was dragged to; only the end snaps it to the maximum.
    if (at_end_)
        sync_scroll_bar();
    tell_input_method(Qt::ImCursorRectangle);
    emit view_moved();
}

void TextView::scroll_bar_action(int action)
{
    qreal pixels = 0;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: pixels = row_height_ + paragraph_spacing_; break;
    case QAbstractSlider::SliderSingleStepSub: pixels = -(row_height_ + paragraph_spacing_); break;
    case QAbstractSlider::SliderPageStepAdd: pixels = qMax(row_height_, viewport_height() - row_height_); break;
    case QAbstractSlider::SliderPageStepSub: pixels = -qMax(row_height_, viewport_height() - row_height_); break;
    default: return;
    }
    // Steps move by real pixels from where the view is, not by estimates.
    scroll_by(pixels);
    // QAbstractSlider has already moved its slider position when it reports an action, and takes
    // that as its value afterwards. Resetting it to the value just synced keeps the bar's own step
    // from being applied on top.
    verticalScrollBar()->setSliderPosition(verticalScrollBar()->value());
}

void TextView::scrollContentsBy(int dx, int dy)
{
    if (syncing_bar_)
        return;
    if (dx != 0) {
        horizontal_offset_ = horizontalScrollBar()->value();
        viewport()->update();
        painted_cursor_ = QRect();
        tell_input_method(Qt::ImCursorRectangle);
    }
    if (dy != 0)
        place_from_scroll_value(verticalScrollBar()->value());
}

void TextView::scroll_to_top()
{
    place_ = {};
    keep_bottom_filled();
    place_changed();
}

void TextView::scroll_to(qint64 offset)
{
    // Puts the display row holding the offset at the top of the view, unless the end of the text
    // is too near for that.
    const Spot spot = spot_of(offset, false);
    // The first display line of the text shows with the margin above it.
    place_ = {spot.block, spot.block == Block{} && spot.row == 0 ? 0 : spot.row_y};
    keep_bottom_filled();
    place_changed();
}

qint64 TextView::first_visible_offset() const
{
    const LaidOutWindow& w = layout_of(place_.block);
    // Row positions are relative to the layout, which starts below the block's top extra.
    const qreal y = place_.dy - top_extra(place_.block);
    const qint64 start = buffer_->line_start(place_.block.line) + w.from;
    for (int i = 0; i < w.layout->lineCount(); ++i) {
        const QTextLine row = w.layout->lineAt(i);
        // The first row whose bottom lies below the top of the view counts, even if it is partly
        // cut off.
        if (y < row.y() + row.height())
            return start + layout_to_column(w, row.textStart());
    }
    // The view's top is below the last row, in the space under it, so the next block holds the
    // first visible text.
    Block next = place_.block;
    if (next_block(next))
        return block_start(next);
    return start + w.layout->lineAt(w.layout->lineCount() - 1).textStart();
}

void TextView::ensure_cursor_visible()
{
    if (wrap_mode_ == QTextOption::NoWrap) {
        // Unwrapped lines scroll sideways: bring the cursor's column into view.
        const qreal x = inner_margin_ + spot_of(cursor_, true).x;
        const int width = viewport()->width();
        int value = horizontal_offset_;
        if (x - inner_margin_ < value)
            value = qMax(0, int(x) - inner_margin_);
        else if (x + cursor_width + inner_margin_ > value + width)
            value = int(std::ceil(x + cursor_width + inner_margin_)) - width;
        sync_scroll_bar();
        QScrollBar* across = horizontalScrollBar();
        // The cursor may lie beyond the range known so far, and setValue would clamp to the
        // maximum. The resulting scrollContentsBy stores the new horizontal_offset_.
        if (value > across->maximum())
            across->setMaximum(value);
        across->setValue(value);
    }
    const Spot spot = spot_of(cursor_, true);
    const Block target = spot.block;
    const qreal row_top = spot.row_y;
    const qreal row_bottom = row_top + spot.row_height;
    const qreal height = viewport_height();

    // A target above the view becomes the anchor directly, without measuring the blocks in
    // between. For the first row of the text dy is 0, so that the margin shows.
    if (target < place_.block) {
        place_ = {target, target == Block{} && row_top <= top_extra(target) ? 0 : row_top};
        keep_bottom_filled();
        place_changed();
        return;
    }
    qreal top = -place_.dy;
    Block block = place_.block;
    for (;;) {
        if (block == target) {
            // Scrolls just far enough to show the row. For the first row of the text it goes on to
            // the block's top: with top -40 and row_top 10 it moves by -40, not -30.
            if (top + row_top < 0)
                scroll_by(top + row_top - (target == Block{} && row_top <= top_extra(target) ? row_top : 0));
            else if (top + row_bottom > height)
                scroll_by(top + row_bottom - height);
            return;
        }
        top += block_height(block);
        // The search stops at the bottom of the view, so a distant cursor does not cause
        // everything up to it to be measured.
        if (top >= height || !next_block(block))
            break;
    }
    // Below the view: the cursor's row at the bottom, laid out from there upwards only.
    place_ = {target, row_bottom};
    if (block_height(target) - row_bottom <= bottom_extra(target))
        place_.dy = block_height(target);  // its paragraph spacing shows too
    // dy was the row's bottom edge; going up by the view's height puts that edge at the bottom of
    // the view.
    move_place(-height);
    keep_bottom_filled();
    place_changed();
}

void TextView::ensure_visible(qint64 offset)
{
    // An empty rectangle counts as not visible.
    const QRect r = rect_at(offset);
    if (!r.isEmpty() && r.top() >= 0 && r.bottom() <= viewport_height())
        return;
    scroll_to(offset);
    // At the end of the text the view cannot put the offset at the top: it is lower already.
    const QRect shown = rect_at(offset);
    // scroll_to leaves the offset near the top, so the view goes back to centre it: at 0 in a view
    // of 600 it scrolls by -300, as far as the text above allows.
    if (!shown.isEmpty() && shown.top() < viewport_height() / 2)
        scroll_by(shown.top() - viewport_height() / 2.0);
}

}  // namespace vexlin::text
