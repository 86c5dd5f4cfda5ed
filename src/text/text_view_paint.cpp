/*
 * Paints the exposed part of the text. It walks the blocks downwards from place_, the block at the
 * top of the view, and draws those that reach the event's rectangle with their selection and
 * preedit formats. The cursor and the drop mark go on last, over the text, and the cursor's
 * rectangle is kept in painted_cursor_ for the scrolling code.
 */
#include "text/text_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>

namespace vexlin::text {

// --- Painting -------------------------------------------------------------------------------

void TextView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), background_);
    painter.setPen(text_color_);
    painter.setFont(text_font_);
    const qreal height = viewport_height();
    const qint64 from = selection_start();
    const qint64 to = selection_end();
    // place_.dy is how far the view's top lies inside the first block: with dy 30 that block
    // starts at -30.
    qreal top = -place_.dy;
    Block block = place_.block;
    for (;;) {
        const qreal block_top = top;
        top += block_height(block);
        if (top > event->rect().top()) {
            const LaidOutWindow& w = layout_of(block);
            const qint64 start = buffer_->line_start(block.line) + w.from;
            const qint64 end = buffer_->line_start(block.line) + w.to;
            QList<QTextLayout::FormatRange> formats;
            if (from < to && from < end + 1 && to > start) {
                // Only the background: the selected text keeps its colour.
                QTextLayout::FormatRange range;
                // The selection is clipped to the window and made relative to it: for a window
                // from 100 to 180 and a selection from 150 to 300, columns 50 and 80 are
                // converted.
                const int a = column_to_layout(w, qMax(from, start) - start, false);
                const int b = column_to_layout(w, qMin(to, end) - start, false);
                range.start = a;
                range.length = b - a;
                range.format.setBackground(selection_background_);
                if (range.length > 0)
                    formats.append(range);
            }
            if (w.preedit_at >= 0 && preedit_formats_.isEmpty()) {
                QTextLayout::FormatRange range;
                range.start = w.preedit_at;
                range.length = w.preedit_length;
                range.format.setFontUnderline(true);
                formats.append(range);
            } else if (w.preedit_at >= 0) {
                // As the input method asks: a highlighted segment, the rest underlined, and so on.
                for (QTextLayout::FormatRange range : preedit_formats_) {
                    // The input method counts from the start of the preedit text, the layout from
                    // the start of the window.
                    range.start += w.preedit_at;
                    formats.append(range);
                }
            }
            w.layout->draw(&painter, QPointF(inner_margin_ - horizontal_offset_, block_top + top_extra(block)), formats,
                           QRectF(event->rect()));
        }
        // QRect::bottom() is the last row of pixels inside the rectangle, hence the + 1.
        if (top >= height || top >= event->rect().bottom() + 1 || !next_block(block))
            break;
    }

    if (blink_on_ && hasFocus()) {
        const QRect rect = cursor_rect();
        painter.fillRect(rect, cursor_color_);
        painted_cursor_ = rect;
    }
    if (drop_position_ >= 0)
        painter.fillRect(rect_at(drop_position_), cursor_color_);
}

}  // namespace vexlin::text
