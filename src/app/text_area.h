#pragma once

#include "app/plain_text_edit.h"

#include <QColor>
#include <QPlainTextDocumentLayout>
#include <QTextCursor>
#include <QTimer>

#include <utility>

namespace vexlin {

/// Lays out a plain-text document with extra space below each paragraph: below the last display
/// line of a wrapped line, never between its wrapped lines. QPlainTextEdit ignores block margins.
class ParagraphSpacingLayout : public QPlainTextDocumentLayout {
    Q_OBJECT
public:
    ParagraphSpacingLayout(QTextDocument* document, int spacing);
    QRectF blockBoundingRect(const QTextBlock& block) const override;

    /// Sets the width lines wrap at, as QPlainTextEdit does through the layout's setTextWidth, in
    /// a fraction of its time and without the memory it takes for a big text.
    void set_wrap_width(qreal width);

protected:
    void documentChanged(int from, int removed, int added) override;

private:
    void forget_widest_block();

    int spacing_;
    /// Whether the layout's private data was found where Qt 6.4 keeps it. When it is not, the data
    /// is left alone and set_wrap_width is Qt's own.
    bool knows_widths_ = false;
};

/// The main text area. Qt draws its text cursor by inverting the background whatever the palette
/// says, so the cursor is painted here, in the colour the theme asks for, with our own blinking.
class TextArea : public PlainTextEdit {
    Q_OBJECT
public:
    static constexpr int paragraph_spacing = 10;
    static constexpr int inner_margin = 10;
    static constexpr int cursor_width = 2;

    explicit TextArea(QWidget* parent = nullptr);

    /// The content as the user sees it, with LF line ends.
    QString content() const;
    /// Where the content starts and ends without the whitespace at both ends, in UTF-16 units as
    /// `content()` counts them: the bounds QString::trimmed would keep.
    std::pair<qsizetype, qsizetype> trimmed_bounds() const;
    /// Replaces the whole content: the insertion cursor ends at its end, the view shows its beginning.
    void set_content(const QString& text);

    // Filling piece by piece, for contents too big to insert in one go without freezing the window.
    // Between begin_fill and end_fill the layout neither repaints nor rescales the scroll bar after
    // each piece (that work, repeated per piece, costs more than the insertion) and undo is off.

    /// Empties the area and starts a fill, expecting `expected_units` as expect_fill does.
    void begin_fill(qsizetype expected_units = 0);
    /// Tells, before the first piece, how many UTF-16 units the fill will bring at most (a UTF-8
    /// file never decodes to more units than it has bytes): that spares the text's storage, and that
    /// of its lines as the first piece projects them, from growing, and moving, again and again.
    void expect_fill(qsizetype units);
    /// Appends text (LF line ends) at the end of the content being filled.
    void append_fill(const QString& text);
    /// Shows what has been filled so far: scroll bar and a repaint, as after an ordinary edit.
    void show_fill();
    /// Ends the fill with the cursor at the end and the view at the beginning, as set_content does;
    /// with `keep` false the area is left empty instead.
    void end_fill(bool keep);
    bool filling() const { return filling_; }

    void set_background(const QColor& color);
    QColor background() const;
    void set_text_color(const QColor& color);
    QColor text_color() const;
    void set_cursor_color(const QColor& color);
    QColor cursor_color() const { return cursor_color_; }
    void set_selection_background(const QColor& color);
    QColor selection_background() const;

    /// Sets the one font of the whole text; emoji keep their colour font behind it.
    void set_text_font(const QFont& font);

    // Layout queries that commands and tests need too.
    using QPlainTextEdit::blockBoundingGeometry;
    using QPlainTextEdit::firstVisibleBlock;

    /// Whether the painted cursor is in the visible phase of its blink (for tests).
    bool cursor_shown() const { return cursor_phase_on_ && hasFocus(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void restart_blink();
    void toggle_blink();
    QRect painted_cursor_rect() const;
    void refresh_cursor();
    void cursor_to_end_view_to_top();
    /// Makes room in the document for the lines a fill will bring, judged by its first piece.
    void reserve_lines(QStringView first);
    /// Inserts `text` at the fill cursor, a paragraph for each line.
    void insert_lines(QStringView text);

    QColor cursor_color_;
    bool filling_ = false;
    qsizetype expected_units_ = 0;
    QTextCursor fill_cursor_;
    QTimer blink_timer_;
    bool cursor_phase_on_ = true;
    QRect last_cursor_rect_;
};

}  // namespace vexlin
