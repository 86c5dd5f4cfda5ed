/*
 * Converts between offsets in the text and places on screen, both ways. From an offset, spot_of
 * measures inside the laid-out window and top_on_screen adds up block heights from place_, the top
 * of the screen. From a point, offset_at walks the same blocks downwards and leaves the row and
 * the column to its helpers. Both ways must go through the column conversions, since a layout can
 * contain preedit text that the buffer lacks.
 */
#include "text/text_view.h"

#include "text/boundaries.h"

#include <QTextLayout>

#include <cmath>

namespace vexlin::text {

// --- Positions on screen ------------------------------------------------------------------------

int TextView::column_to_layout(const LaidOutWindow& w, qint64 column, bool is_cursor) const
{
    // With 3 units of preedit at column 5, column 7 becomes 10. Column 5 stays in front of the
    // preedit, except for the cursor, which stands preedit_cursor_ units into it.
    int position = int(column);
    if (w.preedit_at >= 0) {
        if (position == w.preedit_at && is_cursor)
            position += preedit_cursor_;
        else if (position > w.preedit_at)
            position += w.preedit_length;
    }
    return position;
}

qint64 TextView::layout_to_column(const LaidOutWindow& w, int position) const
{
    // The reverse: 10 goes back to 7, and a position inside the preedit, such as 6, falls back to
    // column 5.
    if (w.preedit_at >= 0 && position > w.preedit_at)
        return qMax(w.preedit_at, position - w.preedit_length);
    return position;
}

TextView::Spot TextView::spot_of(qint64 offset, bool is_cursor) const
{
    offset = qBound<qint64>(0, offset, buffer_->size());
    Spot s;
    s.block = block_of(offset);
    const LaidOutWindow& w = layout_of(s.block);
    s.start = buffer_->line_start(s.block.line) + w.from;
    s.end = s.start + (w.to - w.from);
    s.right_to_left = w.right_to_left;
    s.row_y = top_extra(s.block);
    s.row_height = row_height_;
    s.row_from = s.row_to = s.start;
    const int length = int(w.to - w.from) + (w.preedit_at >= 0 ? w.preedit_length : 0);
    s.position = qBound(0, column_to_layout(w, offset - s.start, is_cursor), length);
    // A layout without rows returns with an empty row at the window's start and the default
    // height.
    s.rows = w.layout->lineCount();
    if (s.rows == 0)
        return s;
    // A position past the laid-out text has no line of its own: the last line holds it.
    QTextLine row = w.layout->lineForTextPosition(s.position);
    if (!row.isValid())
        row = w.layout->lineAt(s.rows - 1);
    s.row = row.lineNumber();
    s.row_from = s.start + layout_to_column(w, row.textStart());
    s.row_to = s.start + layout_to_column(w, row.textStart() + row.textLength());
    // True also on a window's last row when the same line goes on in another window, so callers
    // don't take that row's end for the line's.
    s.wrapped = s.row + 1 < s.rows || s.block.window + 1 < windows_of(s.block.line);
    s.row_y += row.y();
    s.row_height = row.height();
    s.row_x = row.x();
    s.row_width = row.naturalTextWidth();
    s.x = row.cursorToX(s.position);
    return s;
}

std::optional<qreal> TextView::top_on_screen(Block target) const
{
    if (target < place_.block)
        return std::nullopt;
    const qreal height = viewport_height();
    // The top block may be partly scrolled off, hence the negative start. The walk stops at the
    // viewport's bottom, so a distant target costs no more than a screenful of blocks.
    qreal top = -place_.dy;
    for (Block block = place_.block; !(block == target);) {
        top += block_height(block);
        if (top >= height || !next_block(block))
            return std::nullopt;
    }
    return top;
}

std::optional<TextView::Spot> TextView::spot_on_screen(qint64 offset, bool is_cursor) const
{
    // The offset is bounded as in spot_of, so that both speak of the same block.
    const std::optional<qreal> top = top_on_screen(block_of(qBound<qint64>(0, offset, buffer_->size())));
    if (!top)
        return std::nullopt;
    Spot spot = spot_of(offset, is_cursor);
    spot.top = *top;
    return spot;
}

QRect TextView::rect_at(qint64 offset) const
{
    // At the cursor's own offset the rectangle follows the caret into the preedit text.
    const std::optional<Spot> spot = spot_on_screen(offset, offset == cursor_);
    if (!spot)
        return {};
    const qreal x = inner_margin_ - horizontal_offset_ + spot->x;
    const qreal y = spot->top + spot->row_y;
    return QRect(int(std::floor(x)), int(std::floor(y)), cursor_width, int(std::ceil(spot->row_height)));
}

QRectF TextView::row_rect(qint64 offset) const
{
    const std::optional<Spot> spot = spot_on_screen(offset, offset == cursor_);
    if (!spot)
        return {};
    return QRectF(inner_margin_ - horizontal_offset_ + spot->row_x, spot->top + spot->row_y, spot->row_width,
                  spot->row_height);
}

qint64 TextView::offset_in_row(Block block, int row, qreal x) const
{
    const LaidOutWindow& w = layout_of(block);
    const qint64 start = buffer_->line_start(block.line) + w.from;
    const int rows = w.layout->lineCount();
    if (rows == 0)
        return start;
    const int position = w.layout->lineAt(qBound(0, row, rows - 1)).xToCursor(x);
    const qint64 at = valid_position(start + layout_to_column(w, position));
    // Qt 6.4's layout can answer a place inside a cluster (between the two indicators of a flag
    // after an emoji, where its own clusters are wrong): the cluster's start stands in, as for a
    // move.
    if (boundaries::at_cluster_boundary(*buffer_, at))
        return at;
    // Stepping back must not leave this window, so its start is the lower limit.
    return qMax(start, boundaries::previous_cluster(*buffer_, at));
}

qint64 TextView::offset_in_block_at(Block block, qreal y, qreal x) const
{
    const LaidOutWindow& w = layout_of(block);
    y -= top_extra(block);
    // Picks the last row whose top is not below y; a y above the first row gives row 0, one past
    // the end gives the last row.
    int row = 0;
    for (int i = 1; i < w.layout->lineCount(); ++i) {
        if (y < w.layout->lineAt(i).y())
            break;
        row = i;
    }
    return offset_in_row(block, row, x - inner_margin_ + horizontal_offset_);
}

qint64 TextView::offset_at(QPoint point) const
{
    const qreal height = viewport_height();
    qreal top = -place_.dy;
    Block block = place_.block;
    if (point.y() < 0)
        point.setY(0);
    for (;;) {
        const qreal block_bottom = top + block_height(block);
        Block next = block;
        // The walk ends at the block holding the point, at the last one reaching the viewport's
        // bottom, or at the end of the text, so every point gets an offset. With blocks 20 high
        // and dy at 5, a y of 18 is 3 into the second block.
        if (point.y() < block_bottom || block_bottom >= height || !next_block(next))
            return offset_in_block_at(block, point.y() - top, point.x());
        top = block_bottom;
        block = next;
    }
}

}  // namespace vexlin::text
