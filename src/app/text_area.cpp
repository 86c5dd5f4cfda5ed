#include "app/text_area.h"

#include "app/emoji_font.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

namespace vexlin {

ParagraphSpacingLayout::ParagraphSpacingLayout(QTextDocument* document, int spacing)
    : QPlainTextDocumentLayout(document), spacing_(spacing)
{
}

QRectF ParagraphSpacingLayout::blockBoundingRect(const QTextBlock& block) const
{
    QRectF rect = QPlainTextDocumentLayout::blockBoundingRect(block);
    if (rect.isValid())
        rect.setHeight(rect.height() + spacing_);
    return rect;
}

TextArea::TextArea(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("text_fild"));
    document()->setDocumentLayout(new ParagraphSpacingLayout(document(), paragraph_spacing));
    document()->setDocumentMargin(inner_margin);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Word boundaries first; a word longer than the line breaks inside rather than scrolling sideways.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setCursorWidth(0);
    setFrameShape(QFrame::NoFrame);

    blink_timer_.setInterval(qMax(1, QApplication::cursorFlashTime() / 2));
    connect(&blink_timer_, &QTimer::timeout, this, &TextArea::toggle_blink);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &TextArea::restart_blink);
}

QString TextArea::content() const
{
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

void TextArea::set_content(const QString& text)
{
    setPlainText(text);
    cursor_to_end_view_to_top();
}

void TextArea::cursor_to_end_view_to_top()
{
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    setTextCursor(end);
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}

void TextArea::begin_fill()
{
    clear();
    document()->setUndoRedoEnabled(false);
    // The layout still lays out every block it is given; only its signals to the view wait.
    document()->documentLayout()->blockSignals(true);
    fill_cursor_ = QTextCursor(document());
    filling_ = true;
}

void TextArea::append_fill(const QString& text)
{
    const bool first = document()->isEmpty();
    // Inside an edit block the cursor does not lay out its block to remember its x position.
    fill_cursor_.beginEditBlock();
    fill_cursor_.insertText(text);
    fill_cursor_.endEditBlock();
    if (first) {
        // The user's cursor waits at the start, where later pieces do not move it: following the
        // insertion point would lay out the last block after every piece to place and paint it,
        // and that layout sometimes makes QPlainTextDocumentLayout look for the widest line
        // through every block, giving each a layout.
        setTextCursor(QTextCursor(document()));
    }
}

void TextArea::show_fill()
{
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    layout->blockSignals(false);
    emit layout->documentSizeChanged(layout->documentSize());
    emit layout->update(QRectF(0, -document()->documentMargin(), 1e9, 1e9));
    layout->blockSignals(filling_);
}

void TextArea::end_fill(bool keep)
{
    if (!filling_)
        return;
    filling_ = false;
    fill_cursor_ = QTextCursor();
    if (!keep)
        document()->clear();
    show_fill();
    document()->setUndoRedoEnabled(true);
    document()->setModified(false);
    cursor_to_end_view_to_top();
}

void TextArea::set_background(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::Base, color);
    setPalette(p);
}

QColor TextArea::background() const { return palette().color(QPalette::Base); }

void TextArea::set_text_color(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::Text, color);
    setPalette(p);
}

QColor TextArea::text_color() const { return palette().color(QPalette::Text); }

void TextArea::set_cursor_color(const QColor& color)
{
    cursor_color_ = color;
    refresh_cursor();
}

void TextArea::set_selection_background(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::Highlight, color);
    p.setColor(QPalette::Inactive, QPalette::Highlight, color);
    setPalette(p);
}

QColor TextArea::selection_background() const { return palette().color(QPalette::Highlight); }

void TextArea::set_text_font(const QFont& font)
{
    setFont(with_colour_emoji(font));
}

QRect TextArea::painted_cursor_rect() const
{
    const QRect r = cursorRect();
    return QRect(r.left(), r.top(), cursor_width, r.height());
}

void TextArea::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
    if (!cursor_shown())
        return;
    QPainter painter(viewport());
    const QRect rect = painted_cursor_rect();
    painter.fillRect(rect, cursor_color_);
    last_cursor_rect_ = rect;
}

void TextArea::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    restart_blink();
}

void TextArea::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    blink_timer_.stop();
    refresh_cursor();
}

void TextArea::restart_blink()
{
    cursor_phase_on_ = true;
    if (hasFocus() && QApplication::cursorFlashTime() > 0)
        blink_timer_.start();
    refresh_cursor();
}

void TextArea::toggle_blink()
{
    cursor_phase_on_ = !cursor_phase_on_;
    refresh_cursor();
}

void TextArea::refresh_cursor()
{
    // Repaint only where the cursor was and where it is now.
    viewport()->update(last_cursor_rect_.adjusted(-1, -1, 1, 1));
    const QRect now = painted_cursor_rect();
    viewport()->update(now.adjusted(-1, -1, 1, 1));
    last_cursor_rect_ = now;
}

}  // namespace vexlin
