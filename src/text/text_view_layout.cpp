/*
 * Splits the text into blocks, each one window of a buffer line, and lays them out with
 * QTextLayout only when asked. layout_of() is the centre: it takes a block from the cache or
 * builds it from the buffer, the font, the wrap width and the preedit at the cursor. A cached
 * layout does not notice when one of these changes, so it has to be forgotten first, singly or all
 * together. Heights and steps from block to block build on this, and resizing starts it afresh
 * when the width has changed.
 */
#include "text/text_view.h"

#include "text/line_windows.h"

#include <QFontMetricsF>
#include <QTextLayout>

namespace vexlin::text {

namespace {

// In pixels, independent of the font.
constexpr int tab_stop = 80;

}  // namespace

// --- Blocks and layouts ------------------------------------------------------------------------

qint64 TextView::windows_of(qint64 line) const
{
    return windows::count(buffer_->line_length(line));
}

// Steps to the next window of the line, then to the first window of the next line. At the end it
// returns false and leaves the block untouched.
bool TextView::next_block(Block& block) const
{
    if (block.window + 1 < windows_of(block.line)) {
        ++block.window;
        return true;
    }
    if (block.line + 1 < buffer_->line_count()) {
        block = {block.line + 1, 0};
        return true;
    }
    return false;
}

bool TextView::previous_block(Block& block) const
{
    if (block.window > 0) {
        --block.window;
        return true;
    }
    if (block.line > 0) {
        block.line -= 1;
        // Uses the line number just lowered, so the order of these two statements matters.
        block.window = windows_of(block.line) - 1;
        return true;
    }
    return false;
}

TextView::Block TextView::block_of(qint64 offset) const
{
    const qint64 line = buffer_->line_at(offset);
    return {line, windows::at(*buffer_, line, offset - buffer_->line_start(line))};
}

qint64 TextView::block_start(Block block) const
{
    return buffer_->line_start(block.line) + layout_of(block).from;
}

qreal TextView::wrap_width() const
{
    // Wide enough that a row is not expected to break, yet still a finite width for QTextLine.
    if (wrap_mode_ == QTextOption::NoWrap)
        return 1.0e7;
    return qMax(1, viewport()->width() - 2 * inner_margin_);
}

int TextView::viewport_height() const
{
    return qMax(1, viewport()->height());
}

const LaidOutWindow& TextView::layout_of(Block block) const
{
    if (LaidOutWindow* kept = cache_.find({block.line, block.window}))
        return *kept;

    LaidOutWindow w;
    w.from = windows::cut(*buffer_, block.line, block.window);
    w.to = windows::cut(*buffer_, block.line, block.window + 1);
    const qint64 start = buffer_->line_start(block.line);
    const QString text = buffer_->text(start + w.from, start + w.to);
    longest_layout_ = qMax<qint64>(longest_layout_, text.size());
    ++layouts_made_;
    w.right_to_left = text.isRightToLeft();
    w.layout = std::make_unique<QTextLayout>(text, text_font_);
    if (!preedit_.isEmpty() && cursor_ >= start + w.from
        && (cursor_ < start + w.to || (cursor_ == start + w.to && w.to == buffer_->line_length(block.line)))) {
        // A cursor on the border of two windows belongs to the later one, so the preedit is not
        // shown twice. Only at the line's end does the last window take it: with windows 0 to 1000
        // and 1000 to 1500, cursor 1000 goes to the second, and so does 1500.
        w.preedit_at = int(cursor_ - start - w.from);
        w.preedit_length = int(preedit_.size());
        w.layout->setPreeditArea(w.preedit_at, preedit_);
    }
    QTextOption option;
    option.setWrapMode(wrap_mode_);
    option.setTabStopDistance(tab_stop);
    // A right-to-left line is right-aligned, by the direction of its first strong character.
    // QTextLayout aligns only by the alignment given, so the visual side is set here.
    option.setTextDirection(w.right_to_left ? Qt::RightToLeft : Qt::LeftToRight);
    option.setAlignment(w.right_to_left ? Qt::AlignRight : Qt::AlignLeft);
    w.layout->setTextOption(option);
    w.layout->setCacheEnabled(true);
    const qreal width = wrap_width();
    qreal y = 0;
    w.layout->beginLayout();
    for (QTextLine line = w.layout->createLine(); line.isValid(); line = w.layout->createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        // Only grows while layouts are made; forget_layouts() sets it back to 0.
        widest_row_ = qMax(widest_row_, line.naturalTextWidth());
    }
    w.layout->endLayout();
    w.height = y;
    return cache_.insert({block.line, block.window}, std::move(w));
}

qreal TextView::top_extra(Block block) const
{
    return block.line == 0 && block.window == 0 ? inner_margin_ : 0;
}

qreal TextView::bottom_extra(Block block) const
{
    // Spacing follows a whole line, not each of its windows, or a long line would show gaps. With
    // spacing 6 and margin 4, the text's last block gets 10.
    if (block.window + 1 < windows_of(block.line))
        return 0;
    return paragraph_spacing_ + (block.line + 1 == buffer_->line_count() ? inner_margin_ : 0);
}

qreal TextView::block_height(Block block) const
{
    return top_extra(block) + layout_of(block).height + bottom_extra(block);
}

void TextView::forget_layouts()
{
    cache_.clear();
    widest_row_ = 0;
}

void TextView::forget_layout_at(qint64 offset)
{
    const Block block = block_of(offset);
    cache_.remove({block.line, block.window});
}

void TextView::relayout()
{
    forget_layouts();
    laid_out_width_ = wrap_width();
    update_metrics();
    move_place(0);
    keep_bottom_filled();
    place_changed();
}

void TextView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A change of height alone keeps the layouts, and without wrapping the width is constant, so
    // they survive any resize.
    if (laid_out_width_ != wrap_width()) {
        laid_out_width_ = wrap_width();
        forget_layouts();
        update_metrics();
    }
    move_place(0);
    keep_bottom_filled();
    place_changed();
}

void TextView::update_metrics()
{
    QTextLayout probe(QStringLiteral("Xg"), text_font_);
    probe.beginLayout();
    QTextLine line = probe.createLine();
    line.setLineWidth(1000);
    probe.endLayout();
    row_height_ = qMax<qreal>(1, line.height());
    const qreal average = qMax<qreal>(1, QFontMetricsF(text_font_).averageCharWidth());
    // An estimate from the average character width: 800 pixels at 8 each give 100. Without
    // wrapping the huge number makes any line count as one row.
    chars_per_row_ = wrap_mode_ == QTextOption::NoWrap ? 1.0e12 : qMax<qreal>(1, wrap_width() / average);
}

}  // namespace vexlin::text
