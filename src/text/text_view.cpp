#include "text/text_view.h"

#include "text/boundaries.h"
#include "text/line_ends.h"
#include "text/line_windows.h"
#include "text/input_hold.h"
#include "text/text_view_accessible.h"
#include "text/user_input.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDrag>
#include <QEventLoop>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

namespace vexlin::text {

namespace {

// Enough layouts for a tall screen of short lines several times over, and a few screens of one
// long line; the unit budget bounds the memory the shaped text takes.
constexpr qsizetype cache_entries = 400;
constexpr qint64 cache_units = 400'000;
// An edit this small keeps its removed text for the accessibility event.
constexpr qint64 accessible_text_limit = 65'536;
constexpr int tab_stop = 80;
// QScrollBar counts in int: a text taller than this in pixels is scrolled in coarser steps.
constexpr qreal bar_limit = 1.0e9;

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
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    connect(buffer_.get(), &TextBuffer::changed, this, [this](const Change& change) { on_changed(change); });
    connect(buffer_.get(), &TextBuffer::reset, this, [this] { on_reset(); });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { scroll_bar_action(action); });
    blink_timer_.setObjectName(QStringLiteral("cursor_blink"));
    connect(&blink_timer_, &QTimer::timeout, this, [this] { toggle_blink(); });

    set_text_font(font());
}

TextView::~TextView() = default;

// --- Blocks and layouts ------------------------------------------------------------------------

qint64 TextView::windows_of(qint64 line) const
{
    return windows::count(buffer_->line_length(line));
}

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

// --- Estimates -----------------------------------------------------------------------------------

qreal TextView::estimate_before(qint64 line) const
{
    if (line <= 0)
        return 0;
    const qint64 lines = buffer_->line_count();
    line = qMin(line, lines);
    // Units of text before the line, its line breaks not counted.
    const qint64 units = (line >= lines ? buffer_->size() + 1 : buffer_->line_start(line)) - line;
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
    const qreal moved = move_place(pixels) + keep_bottom_filled();
    place_changed();
    return moved;
}

void TextView::place_changed()
{
    sync_scroll_bar();
    viewport()->update();
    painted_cursor_ = QRect();
    emit view_moved();
}

qreal TextView::place_value() const
{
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
    bar_scale_ = qMax<qreal>(1, total / bar_limit);
    const bool fits = at_end_ && place_.block == Block{} && place_.dy <= 0;
    const int maximum = fits ? 0 : qMax(0, int(std::ceil((total - viewport_height()) / bar_scale_)));
    const int value = at_end_ ? maximum : qMin(maximum, int(std::lround(place_value() / bar_scale_)));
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
    move_place(0);
    keep_bottom_filled();
    viewport()->update();
    painted_cursor_ = QRect();
    // The bar keeps the value it was dragged to; only the end snaps it to the maximum.
    if (at_end_)
        sync_scroll_bar();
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
    offset = qBound<qint64>(0, offset, buffer_->size());
    const Block block = block_of(offset);
    const LaidOutWindow& w = layout_of(block);
    const QTextLine row = w.layout->lineForTextPosition(int(offset - buffer_->line_start(block.line) - w.from));
    place_ = {block, top_extra(block) + (row.isValid() ? row.y() : 0)};
    if (block == Block{})
        place_.dy = row.isValid() && row.lineNumber() > 0 ? place_.dy : 0;
    keep_bottom_filled();
    place_changed();
}

qint64 TextView::first_visible_offset() const
{
    const LaidOutWindow& w = layout_of(place_.block);
    const qreal y = place_.dy - top_extra(place_.block);
    const qint64 start = buffer_->line_start(place_.block.line) + w.from;
    for (int i = 0; i < w.layout->lineCount(); ++i) {
        const QTextLine row = w.layout->lineAt(i);
        if (y < row.y() + row.height())
            return start + layout_to_column(w, row.textStart());
    }
    Block next = place_.block;
    if (next_block(next))
        return block_start(next);
    return start + w.layout->lineAt(w.layout->lineCount() - 1).textStart();
}

void TextView::ensure_cursor_visible()
{
    if (wrap_mode_ == QTextOption::NoWrap) {
        // Unwrapped lines scroll sideways: bring the cursor's column into view.
        const qreal x = inner_margin_ + cursor_x_in_block(cursor_);
        const int width = viewport()->width();
        int value = horizontal_offset_;
        if (x - inner_margin_ < value)
            value = qMax(0, int(x) - inner_margin_);
        else if (x + cursor_width + inner_margin_ > value + width)
            value = int(std::ceil(x + cursor_width + inner_margin_)) - width;
        sync_scroll_bar();
        QScrollBar* across = horizontalScrollBar();
        if (value > across->maximum())
            across->setMaximum(value);
        across->setValue(value);
    }
    const Block target = block_of(cursor_);
    const LaidOutWindow& w = layout_of(target);
    const QTextLine row = w.layout->lineForTextPosition(column_to_layout(w, cursor_ - buffer_->line_start(target.line) - w.from, true));
    const qreal row_top = top_extra(target) + (row.isValid() ? row.y() : 0);
    const qreal row_bottom = row_top + (row.isValid() ? row.height() : row_height_);
    const qreal height = viewport_height();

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
            if (top + row_top < 0)
                scroll_by(top + row_top - (target == Block{} && row_top <= top_extra(target) ? row_top : 0));
            else if (top + row_bottom > height)
                scroll_by(top + row_bottom - height);
            return;
        }
        top += block_height(block);
        if (top >= height || !next_block(block))
            break;
    }
    // Below the view: the cursor's row at the bottom, laid out from there upwards only.
    place_ = {target, row_bottom};
    if (block_height(target) - row_bottom <= bottom_extra(target))
        place_.dy = block_height(target);  // its paragraph spacing shows too
    move_place(-height);
    keep_bottom_filled();
    place_changed();
}

void TextView::ensure_visible(qint64 offset)
{
    const QRect r = rect_at(offset);
    if (!r.isEmpty() && r.top() >= 0 && r.bottom() <= viewport_height())
        return;
    scroll_to(offset);
    // At the end of the text the view cannot put the offset at the top: it is lower already.
    const QRect shown = rect_at(offset);
    if (!shown.isEmpty() && shown.top() < viewport_height() / 2)
        scroll_by(shown.top() - viewport_height() / 2.0);
}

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
                const int a = column_to_layout(w, qMax(from, start) - start, false);
                const int b = column_to_layout(w, qMin(to, end) - start, false);
                range.start = a;
                range.length = b - a;
                range.format.setBackground(selection_background_);
                if (range.length > 0)
                    formats.append(range);
            }
            if (w.preedit_at >= 0) {
                QTextLayout::FormatRange range;
                range.start = w.preedit_at;
                range.length = w.preedit_length;
                range.format.setFontUnderline(true);
                formats.append(range);
            }
            w.layout->draw(&painter, QPointF(inner_margin_ - horizontal_offset_, block_top + top_extra(block)), formats,
                           QRectF(event->rect()));
        }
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

void TextView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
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
    chars_per_row_ = wrap_mode_ == QTextOption::NoWrap ? 1.0e12 : qMax<qreal>(1, wrap_width() / average);
}

// --- Look --------------------------------------------------------------------------------------

void TextView::set_palette_color(QPalette::ColorRole role, const QColor& color)
{
    // The palette says it too, for styles and assistive technology reading it.
    QPalette p = palette();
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
    if (mode != QTextOption::NoWrap) {
        horizontal_offset_ = 0;
        horizontalScrollBar()->setValue(0);
    }
    relayout();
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

// --- Cursor and selection ------------------------------------------------------------------------

void TextView::set_cursor(qint64 position, qint64 anchor)
{
    const qint64 size = buffer_->size();
    position = qBound<qint64>(0, position, size);
    anchor = anchor < 0 ? position : qMin(anchor, size);
    buffer_->break_undo_merge();
    set_positions(position, anchor);
    desired_x_ = -1;
}

void TextView::set_positions(qint64 position, qint64 anchor)
{
    const bool moved = position != cursor_;
    const bool selection_moved = (anchor != anchor_ || moved) && (anchor != position || anchor_ != cursor_);
    cursor_ = position;
    anchor_ = anchor;
    if (selection_moved)
        viewport()->update();
    restart_blink();
    if (moved) {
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
    const qreal desired = desired_x_;
    buffer_->break_undo_merge();
    position = qBound<qint64>(0, position, buffer_->size());
    set_positions(position, keep_anchor ? anchor_ : position);
    desired_x_ = keep_desired_x ? desired : -1;
}

QString TextView::selected_text() const
{
    return buffer_->text(selection_start(), selection_end());
}

void TextView::select_all()
{
    set_cursor(buffer_->size(), 0);
}

void TextView::insert_text(QStringView text)
{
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
    if (from == to && text.isEmpty())
        return;
    removed_known_ = to - from <= accessible_text_limit;
    // Qt drops accessibility events when no client listens: then the text is not even read.
    if (removed_known_ && accessibility_listening())
        removed_for_accessibility_ = buffer_->text(from, to);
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
    removed_known_ = false;
    removed_for_accessibility_.clear();
    const qint64 end = from + text.size();
    set_positions(end, end);
    desired_x_ = -1;
}

void TextView::type_text(QStringView text)
{
    edit(selection_start(), selection_end(), text, TextBuffer::EditKind::typing);
}

QMimeData* TextView::selection_mime()
{
    const qint64 from = selection_start();
    const qint64 to = selection_end();
    auto* data = new QMimeData;
    if (last_copy_.data && last_copy_.from == from && last_copy_.to == to && last_copy_.changes == changes_)
        data->setText(last_copy_.data->text());
    else
        data->setText(selected_text());
    last_copy_ = {data, from, to, changes_};
    return data;
}

void TextView::copy()
{
    if (has_selection())
        QGuiApplication::clipboard()->setMimeData(selection_mime());
}

void TextView::cut()
{
    if (!has_selection())
        return;
    copy();
    remove_selection();
    ensure_cursor_visible();
}

QString TextView::with_lf_line_ends(QStringView text)
{
    // Text from outside (the clipboard, input methods) may end its lines with Unicode's separators.
    return vexlin::text::with_lf_line_ends(text, true);
}

QString TextView::text_from_mime(const QMimeData* mime) const
{
    if (mime == nullptr || !mime->hasText())
        return {};
    return with_lf_line_ends(mime->text());
}

namespace {

/// `text` cut into `fragments.size()` pieces (never between the halves of a pair), each encoded
/// by a thread of its own. A piece with line ends other than LF is left empty and false is
/// returned: the caller makes them LF first.
bool encode_in_parallel(QStringView text, std::vector<Fragment>& fragments)
{
    const qsizetype count = qsizetype(fragments.size());
    std::vector<char> plain(fragments.size(), 1);
    std::vector<std::thread> helpers;
    const auto encode = [&text, &fragments, &plain](qsizetype i, qsizetype from, qsizetype to) {
        const QStringView piece = text.sliced(from, to - from);
        if (first_other_line_end(piece, true) < piece.size())
            plain[std::size_t(i)] = 0;
        else
            fragments[std::size_t(i)] = Fragment::from_utf16(piece);
    };
    qsizetype from = 0;
    for (qsizetype i = 0; i < count; ++i) {
        qsizetype to = i + 1 == count ? text.size() : text.size() / count * (i + 1);
        if (to > from && to < text.size() && text[to].isLowSurrogate())
            ++to;
        if (i + 1 == count)
            encode(i, from, to);
        else
            helpers.emplace_back(encode, i, from, to);
        from = to;
    }
    for (std::thread& helper : helpers)
        helper.join();
    return std::all_of(plain.begin(), plain.end(), [](char p) { return p != 0; });
}

}  // namespace

void TextView::paste_big(const QString& text)
{
    if (pasting_)
        return;
    pasting_ = true;
    const QPointer<TextView> self(this);
    // A big paste waits for its worker in a local event loop: nothing may edit the text or start
    // another paste meanwhile, and what the user types goes in after the pasted text.
    std::optional<InputHold> hold(std::in_place);
    QEventLoop loop;
    // The text is cut into a piece per core (never between the halves of a pair), each encoded by
    // a thread of its own; the pieces go in one after the other in one undo step.
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<Fragment> fragments(cores);
    // The workers only read the text (shared with the clipboard's copy, never written while they
    // run) and each writes its own fragment, read here once the loop has ended.
    std::thread worker([&text, &fragments, &loop] {
        if (!encode_in_parallel(text, fragments)) {
            // Rare: CR or a separator somewhere. LF only first, then again.
            const QString normalised = with_lf_line_ends(text);
            encode_in_parallel(normalised, fragments);
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    hold.reset();
    if (!self)
        return;
    pasting_ = false;

    // The selection as it is now: input was held back, but a timer may have moved it.
    const qint64 from = selection_start();
    const qint64 to = selection_end();
    removed_known_ = to - from <= accessible_text_limit;
    if (removed_known_ && QAccessible::isActive())
        removed_for_accessibility_ = buffer_->text(from, to);
    buffer_->begin_undo_group();
    buffer_->remove(from, to);
    qint64 end = from;
    for (Fragment& fragment : fragments) {
        const qint64 added = fragment.size();
        buffer_->insert(end, std::move(fragment));
        end += added;
    }
    buffer_->end_undo_group();
    removed_known_ = false;
    removed_for_accessibility_.clear();
    set_positions(end, end);
    desired_x_ = -1;
    ensure_cursor_visible();
}

void TextView::paste()
{
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (mime == nullptr || !mime->hasText())
        return;
    if (const QString raw = mime->text(); raw.size() >= big_paste_units) {
        paste_big(raw);
        return;
    }
    const QString text = text_from_mime(mime);
    if (text.isEmpty())
        return;
    buffer_->begin_undo_group();
    insert_text(text);
    buffer_->end_undo_group();
    ensure_cursor_visible();
}

void TextView::undo()
{
    if (!buffer_->can_undo())
        return;
    const EditRange range = buffer_->undo();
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

void TextView::put_selection_on_x11()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (has_selection() && clipboard->supportsSelection())
        clipboard->setMimeData(selection_mime(), QClipboard::Selection);
}

// --- Changes of the text -------------------------------------------------------------------------

void TextView::on_changed(const Change& change)
{
    ++changes_;
    cache_.lines_changed(change.line, change.offset - buffer_->line_start(change.line), change.removed_breaks,
                         change.added_breaks);
    // Text inserted at the cursor's own position goes in before it, as with every other cursor.
    auto adjust = [&change](qint64 p) {
        if (p < change.offset || (p == change.offset && change.removed > 0))
            return p;
        if (p <= change.offset + change.removed)
            return change.offset;
        return p - change.removed + change.added;
    };
    const qint64 old_cursor = cursor_;
    const qint64 old_anchor = anchor_;
    cursor_ = adjust(cursor_);
    anchor_ = adjust(anchor_);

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

    if (accessibility_listening()) {
        // Each event carries where the cursor is now, not where Qt guesses it from the change.
        const int at = int(qMin<qint64>(change.offset, INT_MAX));
        if (change.removed > 0) {
            if (removed_known_) {
                QAccessibleTextRemoveEvent event(this, at, removed_for_accessibility_);
                event.setCursorPosition(int(qMin<qint64>(cursor_, INT_MAX)));
                QAccessible::updateAccessibility(&event);
            } else {
                announce_text_replaced(at);
            }
        }
        if (change.added > 0) {
            if (change.added <= accessible_text_limit) {
                QAccessibleTextInsertEvent event(this, at, buffer_->text(change.offset, change.offset + change.added));
                event.setCursorPosition(int(qMin<qint64>(cursor_, INT_MAX)));
                QAccessible::updateAccessibility(&event);
            } else {
                announce_text_replaced(at);
            }
        }
        // A selection the change ended or shifted.
        if ((old_anchor != old_cursor || has_selection()) && (anchor_ != old_anchor || cursor_ != old_cursor))
            send_accessible_selection();
    }

    emit text_changed();
    emit view_moved();
    if (cursor_ != old_cursor)
        emit cursor_position_changed();
    if (anchor_ != old_anchor || (cursor_ != old_cursor && has_selection()))
        emit selection_changed();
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

void TextView::on_reset()
{
    ++changes_;
    forget_layouts();
    preedit_.clear();
    const bool had_selection = has_selection();
    cursor_ = anchor_ = 0;
    desired_x_ = -1;
    place_ = {};
    keep_bottom_filled();
    place_changed();
    if (accessibility_listening())
        announce_text_replaced(0);
    emit text_changed();
    emit cursor_position_changed();
    if (had_selection)
        emit selection_changed();
}

// --- The cursor's blink --------------------------------------------------------------------------

void TextView::restart_blink()
{
    blink_on_ = true;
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
