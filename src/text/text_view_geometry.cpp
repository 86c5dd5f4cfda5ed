#include "text/text_view.h"

#include <QTextLayout>

#include <cmath>

namespace vexlin::text {

// --- Positions on screen ------------------------------------------------------------------------

int TextView::column_to_layout(const LaidOutWindow& w, qint64 column, bool is_cursor) const
{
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
    if (w.preedit_at >= 0 && position > w.preedit_at)
        return qMax(w.preedit_at, position - w.preedit_length);
    return position;
}

QRect TextView::rect_at(qint64 offset) const
{
    const Block target = block_of(offset);
    qreal top = -place_.dy;
    Block block = place_.block;
    const qreal height = viewport_height();
    if (target < block)
        return {};
    for (;;) {
        if (block == target)
            break;
        top += block_height(block);
        if (top >= height || !next_block(block))
            return {};
    }
    const LaidOutWindow& w = layout_of(target);
    const int position = column_to_layout(w, offset - buffer_->line_start(target.line) - w.from, offset == cursor_);
    const QTextLine row = w.layout->lineForTextPosition(position);
    if (!row.isValid())
        return {};
    const qreal x = inner_margin_ - horizontal_offset_ + row.cursorToX(position);
    const qreal y = top + top_extra(target) + row.y();
    return QRect(int(std::floor(x)), int(std::floor(y)), cursor_width, int(std::ceil(row.height())));
}

QRectF TextView::row_rect(qint64 offset) const
{
    const QRect cursor = rect_at(offset);
    if (cursor.isNull())
        return {};
    const Block target = block_of(offset);
    const LaidOutWindow& w = layout_of(target);
    const QTextLine row = w.layout->lineForTextPosition(
        column_to_layout(w, offset - buffer_->line_start(target.line) - w.from, offset == cursor_));
    // The row's top as rect_at found it, before rounding: the same walk, kept unrounded.
    qreal top = -place_.dy;
    for (Block block = place_.block; !(block == target); next_block(block))
        top += block_height(block);
    return QRectF(inner_margin_ - horizontal_offset_ + row.x(), top + top_extra(target) + row.y(),
                  row.naturalTextWidth(), row.height());
}

qint64 TextView::offset_in_block_at(Block block, qreal y, qreal x) const
{
    const LaidOutWindow& w = layout_of(block);
    y -= top_extra(block);
    QTextLine row = w.layout->lineAt(0);
    for (int i = 1; i < w.layout->lineCount(); ++i) {
        const QTextLine next = w.layout->lineAt(i);
        if (y < next.y())
            break;
        row = next;
    }
    const int position = row.xToCursor(x - inner_margin_ + horizontal_offset_);
    return buffer_->line_start(block.line) + w.from + layout_to_column(w, position);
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
        if (point.y() < block_bottom || block_bottom >= height || !next_block(next))
            return offset_in_block_at(block, point.y() - top, point.x());
        top = block_bottom;
        block = next;
    }
}

qreal TextView::cursor_x_in_block(qint64 offset) const
{
    const Block block = block_of(offset);
    const LaidOutWindow& w = layout_of(block);
    const int position = column_to_layout(w, offset - buffer_->line_start(block.line) - w.from, false);
    return w.layout->lineForTextPosition(position).cursorToX(position);
}

}  // namespace vexlin::text
