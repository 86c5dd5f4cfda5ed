#pragma once

#include "text/layout_cache.h"
#include "text/text_buffer.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPointer>
#include <QTextLayout>
#include <QTextOption>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QMimeData;

namespace vexlin::text {

/// The text area: shows and edits a TextBuffer, laying out only what is on screen. Each line is
/// laid out with QTextLayout, a long line a window at a time (see line_windows.h), and the layouts
/// are kept in a bounded cache. Lines never laid out have an estimated height; the view keeps its
/// place as an anchor (a window of a line and a pixel offset in it), so what shows stays put while
/// estimates elsewhere are corrected, and the scroll bar is derived from the estimates.
class TextView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int cursor_width = 2;

    explicit TextView(QWidget* parent = nullptr);
    ~TextView() override;

    TextBuffer& buffer() { return *buffer_; }
    const TextBuffer& buffer() const { return *buffer_; }

    // --- Cursor and selection -----------------------------------------------------------------
    qint64 cursor_position() const { return cursor_; }
    qint64 anchor() const { return anchor_; }
    /// Puts the cursor at `position`; with `anchor` >= 0 the text between them is selected.
    void set_cursor(qint64 position, qint64 anchor = -1);
    bool has_selection() const { return cursor_ != anchor_; }
    qint64 selection_start() const { return qMin(cursor_, anchor_); }
    qint64 selection_end() const { return qMax(cursor_, anchor_); }
    QString selected_text() const;
    void select_all();
    /// Inserts at the cursor, replacing the selection; the cursor ends after the text.
    void insert_text(QStringView text);
    void remove_selection();

    void copy();
    void cut();
    /// Inserts the clipboard's text as one undo step. A big text is made ready for the buffer on a
    /// worker thread while the event loop goes on turning (user input is held back meanwhile), so
    /// the window never stops answering.
    void paste();
    /// Texts of at least this many UTF-16 units are pasted through the worker thread.
    static constexpr qsizetype big_paste_units = 1 << 20;
    /// The most text one accessibility event carries: an edit this small keeps its removed text
    /// for the event, and a bigger insert is told in pieces of this size.
    static constexpr qint64 accessible_text_limit = 65'536;
    void undo();
    void redo();

    // --- What shows ---------------------------------------------------------------------------
    void ensure_cursor_visible();
    /// Brings `offset` into view when it is not shown, about the middle of it; the cursor stays.
    void ensure_visible(qint64 offset);
    void scroll_to_top();
    /// Scrolls so that the display line holding `offset` is at the top.
    void scroll_to(qint64 offset);
    /// The first offset of the display line at the top of the view.
    qint64 first_visible_offset() const;
    /// The offset at a point of the viewport, the nearest one to it.
    qint64 offset_at(QPoint viewport_point) const;
    /// The cursor's rectangle at `offset` in viewport coordinates; empty when it is off screen.
    QRect rect_at(qint64 offset) const;
    /// The display line holding `offset`, unrounded, in viewport coordinates, as wide as the text
    /// on it; empty when it is off screen.
    QRectF row_rect(qint64 offset) const;

    // --- Look ---------------------------------------------------------------------------------
    void set_background(const QColor& color);
    QColor background() const { return background_; }
    void set_text_color(const QColor& color);
    QColor text_color() const { return text_color_; }
    void set_cursor_color(const QColor& color);
    QColor cursor_color() const { return cursor_color_; }
    void set_selection_background(const QColor& color);
    QColor selection_background() const { return selection_background_; }
    /// The one font of the whole text (the caller puts the colour-emoji family behind it).
    void set_text_font(const QFont& font);
    QFont text_font() const { return text_font_; }
    /// Space below the last display line of each line, never between its wrapped lines.
    void set_paragraph_spacing(int pixels);
    int paragraph_spacing() const { return paragraph_spacing_; }
    void set_inner_margin(int pixels);
    int inner_margin() const { return inner_margin_; }
    void set_wrap_mode(QTextOption::WrapMode mode);
    QTextOption::WrapMode wrap_mode() const { return wrap_mode_; }

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    /// The menu a right click opens: Qt's own (translated) labels.
    QMenu* create_context_menu(QWidget* parent);

    // --- For tests and measurements -------------------------------------------------------------
    /// Whether the painted cursor is in the visible phase of its blink and the view has focus.
    bool cursor_shown() const { return blink_on_ && hasFocus(); }
    QRect cursor_rect() const { return rect_at(cursor_); }
    qsizetype cached_layouts() const { return cache_.entries(); }
    qint64 cached_units() const { return cache_.units(); }
    /// The longest text ever handed to one QTextLayout.
    qint64 longest_layout_text() const { return longest_layout_; }
    /// How many windows have been laid out since the view was made.
    qint64 layouts_made() const { return layouts_made_; }
    QString preedit_text() const { return preedit_; }

signals:
    void cursor_position_changed();
    void selection_changed();
    void text_changed();
    /// What shows has moved (scrolled, or the text changed above it).
    void view_moved();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class TextViewAccessible;

    /// A window of a line: the unit the view lays out and stacks.
    struct Block {
        qint64 line = 0;
        qint64 window = 0;
        friend bool operator==(const Block&, const Block&) = default;
        friend bool operator<(const Block& a, const Block& b)
        {
            return a.line != b.line ? a.line < b.line : a.window < b.window;
        }
    };
    /// Where the view stands: the block at the top and how far its top is above the viewport's.
    struct Place {
        Block block;
        qreal dy = 0;
    };
    /// Where an offset is laid out: its block and the display line holding it there. Plain
    /// values: nothing in it refers into the layout cache, which a later layout may evict from.
    struct Spot {
        Block block;
        qint64 start = 0;     ///< buffer offset of the block's first unit
        qint64 end = 0;       ///< buffer offset after the block's last unit
        int position = 0;     ///< in the block's layout, which counts the preedit
        int row = 0;          ///< the display line in the block
        int rows = 1;         ///< display lines of the block
        qint64 row_from = 0;  ///< buffer offsets of the display line's text, its wrap space included
        qint64 row_to = 0;
        bool wrapped = false;  ///< another display line of the same line follows
        bool right_to_left = false;
        qreal row_y = 0;  ///< of the display line, from the block's top (its margin included)
        qreal row_height = 0;
        qreal row_x = 0;  ///< of the display line's text, from the inner margin
        qreal row_width = 0;
        qreal x = 0;    ///< of the position, from the inner margin
        qreal top = 0;  ///< of the block in viewport coordinates (spot_on_screen only)
    };

    // Blocks and layouts.
    qint64 windows_of(qint64 line) const;
    bool next_block(Block& block) const;
    bool previous_block(Block& block) const;
    Block block_of(qint64 offset) const;
    qint64 block_start(Block block) const;  ///< buffer offset of the block's first unit
    const LaidOutWindow& layout_of(Block block) const;
    qreal top_extra(Block block) const;
    qreal bottom_extra(Block block) const;
    qreal block_height(Block block) const;
    qreal wrap_width() const;
    int viewport_height() const;
    void forget_layouts();

    // Estimates: the height of everything before a line, without laying anything out.
    qreal row_height() const { return row_height_; }
    qreal estimate_before(qint64 line) const;
    qreal estimate_in_line(Block block) const;
    qreal estimate_total() const;

    // Scrolling. move_place and scroll_by return how far the view really moved.
    qreal move_place(qreal pixels);
    qreal keep_bottom_filled();
    qreal scroll_by(qreal pixels);
    /// scroll_by for whole pixels that moves what is painted already, so that only the strip
    /// coming into view is painted: what the wheel does many times a second.
    void scroll_painted(qreal pixels);
    qreal place_value() const;
    void sync_scroll_bar();
    void place_from_scroll_value(int value);
    void scroll_bar_action(int action);
    void place_changed();
    void relayout();
    void update_metrics();

    // Positions on screen; a layout position counts the preedit text, a column does not.
    int column_to_layout(const LaidOutWindow& w, qint64 column, bool is_cursor) const;
    qint64 layout_to_column(const LaidOutWindow& w, int position) const;
    /// The one way from an offset to its display line and x. At the cursor (`is_cursor`) the
    /// position is the preedit's own cursor. Every layout without a line for the position is
    /// handled here.
    Spot spot_of(qint64 offset, bool is_cursor) const;
    /// As spot_of, with the top of the block, when the block shows; a block that does not show
    /// is not laid out for it.
    std::optional<Spot> spot_on_screen(qint64 offset, bool is_cursor) const;
    /// The top of `block` in viewport coordinates, when it shows.
    std::optional<qreal> top_on_screen(Block block) const;
    /// The one way back: the offset nearest to `x` (from the inner margin) on display line `row`
    /// of `block`, bounded to the block's lines.
    qint64 offset_in_row(Block block, int row, qreal x) const;
    qint64 offset_in_block_at(Block block, qreal y_in_block, qreal x) const;
    /// Drops the layout holding `offset`, as when the preedit moves in or out of it.
    void forget_layout_at(qint64 offset);

    // Editing.
    /// `offset` put in [0, size] and off the low half of a surrogate pair: where a position may be.
    qint64 valid_position(qint64 offset) const;
    /// The one place the cursor and the anchor are set; both are made valid first.
    void set_positions(qint64 position, qint64 anchor);
    /// The bounds the cursor and the anchor keep (a debug build checks them).
    void check_positions() const;
    void move_cursor(qint64 position, bool keep_anchor, bool keep_desired_x = false);
    void edit(qint64 from, qint64 to, QStringView text, TextBuffer::EditKind kind);
    void type_text(QStringView text);
    void paste_big(const QString& text);
    /// Inserts in place of the selection, as one undo step, the fragments `prepare` makes on a
    /// worker thread while the event loop turns.
    void paste_prepared(const std::function<void(std::vector<Fragment>&)>& prepare);
    bool handle_key(QKeyEvent* event);
    void start_drag();
    /// Where Up (`rows` < 0) or Down goes, keeping the column; nothing past the first or the last
    /// display line.
    std::optional<qint64> vertical_target(qint64 from, int rows);
    qint64 page_target(bool down);
    qint64 visual_step(qint64 from, bool right) const;
    qint64 line_home(qint64 from) const;
    qint64 line_end_of_row(qint64 from) const;
    bool block_is_right_to_left(qint64 offset) const;
    qint64 surrounding_start() const;
    qint64 surrounding_end() const;
    void on_changed(const Change& change);
    void on_reset();
    /// Tells assistive technology that the text from `from` on was replaced, without copying more
    /// than a bounded part of it.
    void announce_text_replaced(int from);
    void put_selection_on_x11();
    QString text_from_mime(const QMimeData* mime) const;
    /// The selection as plain text for the clipboard or the X11 selection.
    QMimeData* selection_mime();
    void set_palette_color(QPalette::ColorRole role, const QColor& color);
    /// The text with LF line ends only, as the buffer keeps it.
    static QString with_lf_line_ends(QStringView text);

    // The cursor's blink.
    void restart_blink();
    void toggle_blink();
    void refresh_cursor_rect();

    /// Tells the input method that what it asks about the cursor may have changed (it moves its
    /// candidate window by the cursor's rectangle).
    void tell_input_method(Qt::InputMethodQuery queries = Qt::ImQueryInput);
    /// Ends a composition before a click: the input method commits it, or it is dropped.
    void commit_preedit();

    /// A drag or a Shift+click after a double or triple click: the selection holds what was
    /// clicked and reaches `offset`.
    void extend_clicked_selection(qint64 offset);
    void auto_scroll_step();
    void send_accessible_cursor();
    void send_accessible_selection();
    /// The text, cursor and selection events of a change of the text, while someone listens.
    void send_accessible_change(const Change& change, qint64 old_cursor, qint64 old_anchor);

    std::unique_ptr<TextBuffer> buffer_;
    qint64 cursor_ = 0;
    qint64 anchor_ = 0;
    qreal desired_x_ = -1;

    QColor background_{Qt::white};
    QColor text_color_{Qt::black};
    QColor cursor_color_{Qt::black};
    QColor selection_background_{QColor(0x30, 0x8c, 0xc6)};
    QFont text_font_;
    int paragraph_spacing_ = 10;
    int inner_margin_ = 10;
    QTextOption::WrapMode wrap_mode_ = QTextOption::WrapAtWordBoundaryOrAnywhere;
    qreal row_height_ = 16;
    qreal chars_per_row_ = 40;
    int horizontal_offset_ = 0;
    qreal laid_out_width_ = -1;
    qreal bar_scale_ = 1;

    mutable LayoutCache cache_;
    mutable qint64 longest_layout_ = 0;
    mutable qint64 layouts_made_ = 0;
    mutable qreal widest_row_ = 0;
    Place place_;
    bool at_end_ = false;
    bool syncing_bar_ = false;

    QTimer blink_timer_{this};  ///< a child, so that a test can find it and speed it up
    bool blink_on_ = true;
    QRect painted_cursor_;

    QString preedit_;
    int preedit_cursor_ = 0;
    /// The input method's formats of the preedit, from its start; none: the preedit is underlined.
    QList<QTextLayout::FormatRange> preedit_formats_;

    // Mouse.
    bool selecting_ = false;
    int click_count_ = 0;
    QPoint last_click_pos_;
    qint64 last_click_time_ = 0;
    qint64 word_from_ = -1, word_to_ = -1;  ///< what a double or triple click selected first
    QBasicTimer auto_scroll_;
    QPoint drag_point_;
    bool drag_candidate_ = false;
    QPoint drag_start_;
    qint64 drop_position_ = -1;
    bool internal_move_done_ = false;

    // Accessibility: what an edit of our own removes, for the removal event.
    QString removed_for_accessibility_;
    bool removed_known_ = false;

    Change last_change_;   ///< the last one the buffer told: where an edit of ours left its text
    bool pasting_ = false;  ///< a big paste is being made ready on the worker thread
};

}  // namespace vexlin::text
