// The view's answers to the keyboard, the input method, the mouse, drag and drop and the context
// menu.
#include "text/text_view.h"

#include "text/boundaries.h"
#include "text/line_windows.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDrag>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>

namespace vexlin::text {

namespace {

// Text offsets the input method is shown on each side of the cursor, and never past the cursor's
// own line, so a very long line is not copied for each query.
constexpr qint64 surrounding_reach = 512;
// Milliseconds between two calls of auto_scroll_step() while the pointer is held above or below
// the viewport, about 20 a second.
constexpr int auto_scroll_interval = 50;


// Decides whether a key's text goes into the buffer. One control character rejects the whole
// string: Escape's U+001B is refused. Surrogates need their own exception because the string is
// tested unit by unit and half a pair does not count as printable.
bool is_typeable(const QString& text)
{
    if (text.isEmpty())
        return false;
    // Joiners and direction marks (format characters) are typed too: a joined emoji needs them.
    for (QChar c : text) {
        if (!c.isPrint() && c != u'\t' && !c.isSurrogate() && c.category() != QChar::Other_Format &&
            c.category() != QChar::Other_PrivateUse)
            return false;
    }
    return true;
}

}  // namespace

// --- Keyboard -------------------------------------------------------------------------------

std::optional<qint64> TextView::vertical_target(qint64 from, int rows)
{
    const Spot spot = spot_of(from, from == cursor_);
    // Below 0 means that no column is wanted yet. A value already there is reused, so a run of Up
    // and Down aims for the x it began at, even after passing through shorter rows.
    if (desired_x_ < 0)
        desired_x_ = spot.x;
    // Rows count within one block: on row 0 a step of -1 gives -1, which lies outside and leads to
    // the block before.
    const int wanted = spot.row + rows;
    if (wanted >= 0 && wanted < spot.rows)
        return offset_in_row(spot.block, wanted, desired_x_);
    Block other = spot.block;
    // The step changes `other` in place and fails at the first or last block, where the caller
    // decides what the key means.
    if (rows < 0 ? !previous_block(other) : !next_block(other))
        return std::nullopt;
    // Going up enters the neighbour at its last row. INT_MAX stands for that row, since the row
    // count of that block is not known here, and counts on offset_in_row() to limit it.
    return offset_in_row(other, rows < 0 ? INT_MAX : 0, desired_x_);
}

// Scrolls by a page and returns the offset that then lies at the cursor's old height, so it moves
// the view even before the caller moves the cursor.
qint64 TextView::page_target(bool down)
{
    // The cursor has to be in view first, because its rectangle gives the height to keep.
    ensure_cursor_visible();
    if (desired_x_ < 0)
        desired_x_ = spot_of(cursor_, true).x;
    const qreal x = desired_x_;
    const QRect rect = cursor_rect();
    const qreal y = rect.isNull() ? 0 : rect.center().y();
    // One row less than the viewport, so that a row of the old page stays visible: height 400 with
    // rows of 20 gives 380. A viewport lower than two rows still moves by one row.
    const qreal page = qMax(row_height_, viewport_height() - row_height_);
    const qreal moved = scroll_by(down ? page : -page);
    // What could not be scrolled is added to the height instead. A full scroll of 380 leaves y as
    // it was; if only 100 were left to scroll down, y 50 becomes 330. Beyond the viewport's edges
    // the target is the start or end of the text.
    const qreal target_y = y - moved + (down ? page : -page);
    if (target_y < 0)
        return 0;
    if (target_y >= viewport_height())
        return buffer_->size();
    // desired_x_ is measured in the layout, so the margin is added and the horizontal scroll taken
    // off to get a viewport point.
    return offset_at(QPoint(int(inner_margin_ + x - horizontal_offset_), int(target_y)));
}

// One step left or right as seen on screen, which in mixed-direction text may go either way in the
// buffer. The layout chooses the place and the cluster rules then correct it.
qint64 TextView::visual_step(qint64 from, bool right) const
{
    const Spot spot = spot_of(from, false);
    const LaidOutWindow& w = layout_of(spot.block);
    const int to = right ? w.layout->rightCursorPosition(spot.position) : w.layout->leftCursorPosition(spot.position);
    const qint64 target = spot.start + layout_to_column(w, to);
    // Both tests are needed: at the window's edge the layout position stays the same, while within
    // a preedit it can change and still map to the same buffer offset.
    if (to != spot.position && target != from) {
        // QTextLayout's visual steps may stop inside a cluster, even inside a surrogate pair, where
        // a joined emoji meets a change of direction: the cluster's other end is meant then.
        if (boundaries::at_cluster_boundary(*buffer_, target))
            return target;
        // With a cluster from 4 to 8 and a step that stopped at 6: coming from 8, the cluster
        // before 6 starts at 4, which is returned; coming from 4, that would be no move, so the
        // end, 8, is taken.
        const qint64 before = boundaries::previous_cluster(*buffer_, target);
        return before != from ? before : boundaries::next_cluster(*buffer_, target);
    }
    // At the visual edge of its window: on to the logically next or previous cluster.
    const bool forward = right != spot.right_to_left;
    // Right goes forward in a left-to-right window and back in a right-to-left one. The search
    // runs on the buffer, so it can leave the window that the layout is confined to.
    return forward ? boundaries::next_cluster(*buffer_, from) : boundaries::previous_cluster(*buffer_, from);
}

// Home goes to the start of the display row, which in a wrapped line need not be the start of the
// line.
qint64 TextView::line_home(qint64 from) const
{
    return spot_of(from, false).row_from;
}

qint64 TextView::line_end_of_row(qint64 from) const
{
    const Spot spot = spot_of(from, false);
    // A wrapped row ends after the space it broke at; the cursor stays on the row, before it. The
    // space is read from the buffer: the layout's text lacks the preedit its positions count.
    qint64 end = spot.row_to;
    // A row covering 0 to 6 that broke after "hello " gives 5. The test against row_from keeps the
    // character read within this row, and a row broken inside a word keeps its full end.
    if (spot.wrapped && end > spot.row_from && buffer_->at(end - 1).isSpace())
        --end;
    return end;
}

// Returns true when the key is used up, even if nothing changed, such as Backspace at offset 0.
// The order matters: commands are tried first, then movements, and plain text last.
bool TextView::handle_key(QKeyEvent* e)
{
    using K = QKeySequence;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;

    if (e == K::Undo) { undo(); return true; }
    // Ctrl+Y redoes even where the platform's standard key is another one. With Shift or Alt held
    // it is left to the tests below.
    if (e == K::Redo || (ctrl && e->key() == Qt::Key_Y && !(e->modifiers() & (Qt::ShiftModifier | Qt::AltModifier)))) {
        redo();
        return true;
    }
    if (e == K::Copy) { copy(); return true; }
    if (e == K::Cut) { cut(); return true; }
    if (e == K::Paste) { paste(); return true; }
    if (e == K::SelectAll) {
        select_all();
        // Selections made by key are also offered as the X11 selection, the one a middle click
        // pastes from.
        put_selection_on_x11();
        return true;
    }

    if (e == K::DeleteStartOfWord || e == K::DeleteEndOfWord) {
        if (has_selection()) {
            remove_selection();
        } else {
            const bool back = e == K::DeleteStartOfWord;
            const qint64 other = back ? boundaries::previous_word(*buffer_, cursor_) : boundaries::next_word(*buffer_, cursor_);
            // The other end lies before or after the cursor depending on the key, so the two are
            // put in order for edit().
            edit(qMin(cursor_, other), qMax(cursor_, other), {},
                 back ? TextBuffer::EditKind::backspace : TextBuffer::EditKind::delete_forward);
        }
        return true;
    }
    // Compared by key and not by standard sequence, so Shift+Backspace deletes too. A joined emoji
    // goes as a whole, since the range reaches back one cluster and not one code unit.
    if (e->key() == Qt::Key_Backspace && !ctrl) {
        if (has_selection())
            remove_selection();
        else if (cursor_ > 0)
            edit(boundaries::previous_cluster(*buffer_, cursor_), cursor_, {}, TextBuffer::EditKind::backspace);
        return true;
    }
    if (e == K::Delete) {
        if (has_selection())
            remove_selection();
        else if (cursor_ < buffer_->size())
            edit(cursor_, boundaries::next_cluster(*buffer_, cursor_), {}, TextBuffer::EditKind::delete_forward);
        return true;
    }
    // Both separators type the same line feed; the buffer gets no separate character for a soft
    // break.
    if (e == K::InsertParagraphSeparator || e == K::InsertLineSeparator) {
        type_text(u"\n");
        return true;
    }

    // Pairs the plain and the selecting form of one movement, so that both share the code that
    // finds the target.
    struct Move {
        K::StandardKey move;
        K::StandardKey select;
        int what;
    };
    enum { left, right, up, down, word_left, word_right, home, end, doc_home, doc_end, page_up, page_down };
    // The first matching entry wins. Line and block keys share a target, so the block keys also
    // stop at the display row's edge in a wrapped line.
    static const Move moves[] = {
        {K::MoveToPreviousChar, K::SelectPreviousChar, left},
        {K::MoveToNextChar, K::SelectNextChar, right},
        {K::MoveToPreviousLine, K::SelectPreviousLine, up},
        {K::MoveToNextLine, K::SelectNextLine, down},
        {K::MoveToPreviousWord, K::SelectPreviousWord, word_left},
        {K::MoveToNextWord, K::SelectNextWord, word_right},
        {K::MoveToStartOfLine, K::SelectStartOfLine, home},
        {K::MoveToEndOfLine, K::SelectEndOfLine, end},
        {K::MoveToStartOfBlock, K::SelectStartOfBlock, home},
        {K::MoveToEndOfBlock, K::SelectEndOfBlock, end},
        {K::MoveToStartOfDocument, K::SelectStartOfDocument, doc_home},
        {K::MoveToEndOfDocument, K::SelectEndOfDocument, doc_end},
        {K::MoveToPreviousPage, K::SelectPreviousPage, page_up},
        {K::MoveToNextPage, K::SelectNextPage, page_down},
    };
    for (const Move& m : moves) {
        const bool select = e == m.select;
        if (!select && e != m.move)
            continue;
        // Only the up, down and page moves set keep_x, because they aim for desired_x_ and the
        // next of them needs it again.
        qint64 target = cursor_;
        bool keep_x = false;
        switch (m.what) {
        case left:
        case right:
            if (!select && has_selection()) {
                // An arrow without Shift ends the selection at its side.
                const bool towards_end = (m.what == right) != block_is_right_to_left(cursor_);
                // With 5 to 9 selected in a left-to-right line, Right goes to 9 and Left to 5; in
                // a right-to-left line they change places.
                target = towards_end ? selection_end() : selection_start();
            } else {
                target = visual_step(cursor_, m.what == right);
            }
            break;
        case up:
        case down:
            if (const std::optional<qint64> row = vertical_target(cursor_, m.what == up ? -1 : 1)) {
                target = *row;
                keep_x = true;
            } else if (select) {
                // Past the first or the last display line a selection grows to the text's edge,
                // as in Qt's text edits; a plain Up or Down there changes nothing.
                target = m.what == up ? 0 : buffer_->size();
            } else {
                // Still reported as handled, or QAbstractScrollArea would get the key and could
                // scroll with it.
                return true;
            }
            break;
        case word_left:
        case word_right: {
            // In a right-to-left line the words before the cursor are on its right.
            const bool forward = (m.what == word_right) != block_is_right_to_left(cursor_);
            target = forward ? boundaries::next_word(*buffer_, cursor_) : boundaries::previous_word(*buffer_, cursor_);
            break;
        }
        case home: target = line_home(cursor_); break;
        case end: target = line_end_of_row(cursor_); break;
        case doc_home: target = 0; break;
        case doc_end: target = buffer_->size(); break;
        case page_up:
        case page_down:
            // The view has already been scrolled when this returns; move_cursor() then places the
            // cursor in the new page.
            target = page_target(m.what == page_down);
            keep_x = true;
            break;
        }
        move_cursor(target, select, keep_x);
        if (select)
            put_selection_on_x11();
        return true;
    }

    // Handled before the general text case, so that Tab does not depend on the text the key event
    // carries.
    if (e->key() == Qt::Key_Tab && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        type_text(u"\t");
        return true;
    }
    const QString text = e->text();
    // Ctrl alone marks a shortcut, so its text is not typed. Ctrl with Alt is let through, as that
    // is how AltGr arrives on Windows, where it types characters such as @.
    if (is_typeable(text) && !(ctrl && !(e->modifiers() & Qt::AltModifier))) {
        type_text(text);
        return true;
    }
    return false;
}

// Tells the direction of the whole layout window at the offset, not of the single character there:
// a Latin word within a Hebrew line still counts as right to left.
bool TextView::block_is_right_to_left(qint64 offset) const
{
    return spot_of(offset, false).right_to_left;
}

void TextView::keyPressEvent(QKeyEvent* event)
{
    // A key that is not handled leaves the clicked word or line remembered, so pressing Shift
    // alone before a Shift+click does not lose it.
    if (!handle_key(event)) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // A Shift+click after this extends from the cursor, no longer from what was clicked.
    word_from_ = word_to_ = -1;
    event->accept();
    ensure_cursor_visible();
    restart_blink();
}

bool TextView::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // The keys the text area answers itself win over shortcuts, as in Qt's own text edits.
        auto* e = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = e->modifiers();
        bool ours = false;
        if (mods == Qt::NoModifier || mods == Qt::ShiftModifier || mods == Qt::KeypadModifier) {
            // Qt's key codes below Key_Escape are characters, which are typed. From there on come
            // the function keys, so the ones that edit or move are listed singly.
            if (e->key() < Qt::Key_Escape) {
                ours = true;
            } else {
                switch (e->key()) {
                case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Delete: case Qt::Key_Home:
                case Qt::Key_End: case Qt::Key_Backspace: case Qt::Key_Left: case Qt::Key_Right:
                case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_Tab:
                    ours = true;
                    break;
                default:
                    break;
                }
            }
        } else {
            using K = QKeySequence;
            // With other modifiers a key is claimed only if it matches an editing command; the
            // rest stay free for the window's shortcuts.
            for (K::StandardKey key : {K::Copy, K::Paste, K::Cut, K::Redo, K::Undo, K::SelectAll,
                                       K::MoveToNextWord, K::MoveToPreviousWord, K::MoveToStartOfDocument,
                                       K::MoveToEndOfDocument, K::SelectNextWord, K::SelectPreviousWord,
                                       K::SelectStartOfLine, K::SelectEndOfLine, K::SelectStartOfBlock,
                                       K::SelectEndOfBlock, K::SelectStartOfDocument, K::SelectEndOfDocument,
                                       K::DeleteStartOfWord, K::DeleteEndOfWord}) {
                if (e->matches(key))
                    ours = true;
            }
        }
        if (ours) {
            // Accepting the override does no editing yet: Qt then sends the same key as an
            // ordinary KeyPress, which reaches handle_key().
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        // Tab types a tab here instead of moving the focus.
        auto* e = static_cast<QKeyEvent*>(event);
        // This has to happen before the base class, since QWidget::event() uses Tab to move the
        // focus. With Ctrl or Alt held the event goes on to it.
        if (e->key() == Qt::Key_Tab && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyPressEvent(e);
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// --- Input methods -----------------------------------------------------------------------------

void TextView::inputMethodEvent(QInputMethodEvent* event)
{
    // The preedit leaves the layout it was in; the one it goes to is made anew below.
    forget_layout_at(cursor_);
    const QString commit = with_lf_line_ends(event->commitString());
    // An event that only ends the preedit or sets a selection changes no text, and must not delete
    // what is selected.
    const bool changes = !commit.isEmpty() || event->replacementLength() > 0 || !event->preeditString().isEmpty();
    // The selection and what the commit replaces go in one undo step, as typing over a selection.
    const bool replaces_selection = changes && has_selection();
    // The group is opened and closed under the same flag, which keeps the two calls paired.
    if (replaces_selection) {
        buffer_->begin_undo_group();
        remove_selection();
    }
    if (!commit.isEmpty() || event->replacementLength() > 0) {
        const qint64 size = buffer_->size();
        // replacementStart() counts from the cursor, read after the selection is gone. Cursor 10,
        // start -3 and length 3 replace 7 to 10; the bounds keep a range that reaches outside the
        // text within it.
        const qint64 from = qBound<qint64>(0, cursor_ + event->replacementStart(), size);
        const qint64 to = qBound<qint64>(from, from + event->replacementLength(), size);
        edit(from, to, commit, TextBuffer::EditKind::typing);
    }
    if (replaces_selection)
        buffer_->end_undo_group();
    // The preedit is kept apart from the buffer and only shown by layout_of() at cursor_. It is
    // set after the commit, so it follows the committed text.
    preedit_ = event->preeditString();
    // Without a Cursor attribute the cursor stands at the preedit's end.
    preedit_cursor_ = int(preedit_.size());
    preedit_formats_.clear();
    for (const QInputMethodEvent::Attribute& a : event->attributes()) {
        if (a.type == QInputMethodEvent::Cursor)
            preedit_cursor_ = qBound(0, a.start, int(preedit_.size()));
        else if (a.type == QInputMethodEvent::TextFormat && !preedit_.isEmpty()) {
            const QTextCharFormat format = a.value.value<QTextFormat>().toCharFormat();
            // Ranges are cut to the preedit: with 4 units, start 2 and length 10 give 2 to 4.
            // Empty ranges are dropped below.
            const int from = qBound(0, a.start, int(preedit_.size()));
            const int to = qBound(from, a.start + a.length, int(preedit_.size()));
            if (format.isValid() && to > from)
                preedit_formats_.append({from, to - from, format});
        } else if (a.type == QInputMethodEvent::Selection && preedit_.isEmpty()) {
            // Relative to the text the input method was given around the cursor.
            const qint64 base = surrounding_start();
            // The cursor goes to the far end and the anchor to the start: base 100, start 5 and
            // length 3 give cursor 108 and anchor 105. A negative length puts the cursor before
            // the anchor.
            set_cursor(base + a.start + a.length, base + a.start);
        }
    }
    // Needed a second time, as the cursor may now be in another block, and a layout made there in
    // the meantime would lack the new preedit.
    forget_layout_at(cursor_);
    viewport()->update();
    painted_cursor_ = QRect();
    ensure_cursor_visible();
    restart_blink();
    tell_input_method();
    event->accept();
}

// Ends a composition before something else moves the cursor. Mouse presses call it first, so that
// the clicked point is looked up with the preedit gone.
void TextView::commit_preedit()
{
    if (preedit_.isEmpty())
        return;
    QGuiApplication::inputMethod()->commit();
    // A commit is answered through inputMethodEvent(), which replaces preedit_; if it is empty
    // now, the text has been taken and there is nothing to clear.
    if (preedit_.isEmpty())
        return;
    // No input method took it (none runs, or it does not commit on request): dropped, as Qt's
    // own text edits drop it.
    forget_layout_at(cursor_);
    preedit_.clear();
    preedit_formats_.clear();
    viewport()->update();
    painted_cursor_ = QRect();
    tell_input_method();
}

// First offset of the text shown to the input method. With the line starting at 1000 and the
// cursor at 1600 it is 1088; with the cursor at 1200 it is 1000.
qint64 TextView::surrounding_start() const
{
    const qint64 line = buffer_->line_at(cursor_);
    qint64 start = qMax(buffer_->line_start(line), cursor_ - surrounding_reach);
    // A cut between the halves of a surrogate pair moves forward by one, so the text does not
    // begin with half a character.
    if (buffer_->at(start).isLowSurrogate())
        ++start;
    return start;
}

qint64 TextView::surrounding_end() const
{
    const qint64 line = buffer_->line_at(cursor_);
    qint64 end = qMin(buffer_->line_end(line), cursor_ + surrounding_reach);
    // Here the cut moves outwards to take in the second half of a pair, but not past the line's
    // end.
    if (end > 0 && buffer_->at(end - 1).isHighSurrogate() && end < buffer_->line_end(line))
        ++end;
    return end;
}

QVariant TextView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // Rectangles are computed in viewport coordinates, but the input method expects those of the
    // widget.
    const QPoint origin = viewport()->pos();
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return QRectF(cursor_rect().translated(origin));
    case Qt::ImAnchorRectangle:
        return QRectF(rect_at(anchor_).translated(origin));
    case Qt::ImFont:
        return text_font_;
    // Counted from surrounding_start(), as is the text given for ImSurroundingText. The two must
    // share that base, or the input method would edit at the wrong place.
    case Qt::ImCursorPosition:
        return qint64(cursor_ - surrounding_start());
    // The anchor may be many lines away. It is brought to the nearest edge of the surrounding
    // text: with 1088 to 2112 shown, an anchor at 50 is reported as 0.
    case Qt::ImAnchorPosition:
        return qint64(qBound(surrounding_start(), anchor_, surrounding_end()) - surrounding_start());
    case Qt::ImAbsolutePosition:
        return cursor_;
    case Qt::ImSurroundingText:
        return buffer_->text(surrounding_start(), surrounding_end());
    case Qt::ImTextBeforeCursor:
        return buffer_->text(surrounding_start(), cursor_);
    case Qt::ImTextAfterCursor:
        return buffer_->text(cursor_, surrounding_end());
    // Cut to the surrounding text as well, so a selection of the whole document is not copied out
    // here.
    case Qt::ImCurrentSelection:
        return buffer_->text(qMax(selection_start(), surrounding_start()), qMin(selection_end(), surrounding_end()));
    case Qt::ImHints:
        return int(inputMethodHints());
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// --- Mouse ------------------------------------------------------------------------------------

void TextView::mousePressEvent(QMouseEvent* event)
{
    commit_preedit();
    const QPoint point = event->position().toPoint();
    const qint64 offset = offset_at(point);
    if (event->button() == Qt::MiddleButton) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection()) {
            const QString text = text_from_mime(clipboard->mimeData(QClipboard::Selection));
            if (!text.isEmpty()) {
                // Setting the cursor first drops the old selection, so the pasted text goes in at
                // the click instead of replacing what was selected.
                set_cursor(offset);
                buffer_->begin_undo_group();
                insert_text(text);
                buffer_->end_undo_group();
                ensure_cursor_visible();
            }
        }
        event->accept();
        return;
    }
    // The right button changes neither cursor nor selection here, so the context menu still acts
    // on what was selected.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Qt reports the second click as a double click, which sets click_count_ to 2, and the third
    // as an ordinary press. That press counts as triple only if it is soon enough and near enough
    // to the second.
    const bool triple = click_count_ == 2 && now - last_click_time_ < QGuiApplication::styleHints()->mouseDoubleClickInterval()
                        && (point - last_click_pos_).manhattanLength() < QGuiApplication::styleHints()->startDragDistance();
    selecting_ = true;
    drag_candidate_ = false;
    if (triple) {
        const qint64 line = buffer_->line_at(offset);
        // The line with its line end, as Qt's text edits select it: what a cut of it takes out.
        word_from_ = buffer_->line_start(line);
        // The last line has no following line to reach to, so there the selection stops at the
        // line's own end.
        word_to_ = line + 1 < buffer_->line_count() ? buffer_->line_start(line + 1) : buffer_->line_end(line);
        set_cursor(word_to_, word_from_);
        click_count_ = 3;
    } else if (event->modifiers() & Qt::ShiftModifier) {
        click_count_ = 1;
        if (word_from_ >= 0)
            extend_clicked_selection(offset);  // the word or line clicked last stays whole
        else
            move_cursor(offset, true);
    } else if (has_selection() && offset >= selection_start() && offset < selection_end()) {
        // Maybe the start of a drag of the selection: decided when the mouse moves or is released.
        click_count_ = 1;
        // The selection has to survive the press, or there would be nothing to drag. A press
        // exactly at its end does not count as inside and sets the cursor.
        drag_candidate_ = true;
        drag_start_ = point;
    } else {
        click_count_ = 1;
        // -1 means no word or line was clicked, so a drag from here selects by single positions.
        word_from_ = word_to_ = -1;
        set_cursor(offset);
    }
    last_click_pos_ = point;
    last_click_time_ = now;
    ensure_cursor_visible();
    event->accept();
}

void TextView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPoint point = event->position().toPoint();
    const boundaries::Range word = boundaries::word_at(*buffer_, offset_at(point));
    // The range is kept so that a later drag or Shift+click can grow the selection without cutting
    // into the word.
    word_from_ = word.from;
    word_to_ = word.to;
    set_cursor(word.to, word.from);
    click_count_ = 2;
    selecting_ = true;
    drag_candidate_ = false;
    last_click_pos_ = point;
    last_click_time_ = QDateTime::currentMSecsSinceEpoch();
    event->accept();
}

void TextView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    // Move events carry no single button, so the held ones are tested.
    if (!(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    if (drag_candidate_) {
        // Until the pointer has gone this far the press may still be a click, and the selection
        // stays as it is.
        if ((point - drag_start_).manhattanLength() >= QApplication::startDragDistance()) {
            // Both flags are cleared first because start_drag() does not return until the drop,
            // and the release that ends the drag may not come to this view.
            drag_candidate_ = false;
            selecting_ = false;
            start_drag();
        }
        return;
    }
    if (!selecting_)
        return;
    drag_point_ = point;
    // The height is limited to the viewport for the lookup, while drag_point_ keeps the true one,
    // from which auto_scroll_step() takes its speed.
    const QPoint inside(point.x(), qBound(0, point.y(), viewport_height() - 1));
    const qint64 offset = offset_at(inside);
    if (word_from_ >= 0)
        extend_clicked_selection(offset);
    else
        move_cursor(offset, true);
    // The timer goes on scrolling while the pointer rests outside. It is not restarted on each
    // move, which would keep putting off the next step.
    if (point.y() < 0 || point.y() >= viewport_height()) {
        if (!auto_scroll_.isActive())
            auto_scroll_.start(auto_scroll_interval, this);
    } else {
        auto_scroll_.stop();
    }
    event->accept();
}

void TextView::extend_clicked_selection(qint64 offset)
{
    // After a double or triple click the selection grows from what was clicked, kept whole.
    const qint64 from = qMin(word_from_, offset);
    const qint64 to = qMax(word_to_, offset);
    // With 10 to 15 clicked: offset 20 puts the cursor at 20 and the anchor at 10, offset 4 puts
    // them at 4 and 15, and offset 12 leaves the word as it was.
    set_positions(offset < word_from_ ? from : to, offset < word_from_ ? word_to_ : word_from_);
}

void TextView::auto_scroll_step()
{
    const int height = viewport_height();
    const qreal beyond = drag_point_.y() < 0 ? drag_point_.y() : drag_point_.y() - height + 1;
    if (beyond == 0) {
        auto_scroll_.stop();
        return;
    }
    // The farther out the pointer, the faster: at height 400, a y of 410 scrolls 11 pixels down a
    // step and -12 scrolls 12 up, with three rows as the limit.
    scroll_by(qBound(-3 * row_height_, beyond, 3 * row_height_));
    const QPoint inside(drag_point_.x(), qBound(0, drag_point_.y(), height - 1));
    move_cursor(offset_at(inside), true);
}

void TextView::mouseReleaseEvent(QMouseEvent* event)
{
    auto_scroll_.stop();
    // The press was inside the selection and no drag came of it, so it was a plain click after all
    // and the cursor goes there now.
    if (drag_candidate_) {
        drag_candidate_ = false;
        set_cursor(offset_at(event->position().toPoint()));
    }
    // Offered once, when the button is released, and not for each move on the way.
    if (selecting_)
        put_selection_on_x11();
    selecting_ = false;
    event->accept();
}

void TextView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == auto_scroll_.timerId()) {
        auto_scroll_step();
        return;
    }
    QAbstractScrollArea::timerEvent(event);
}

void TextView::wheelEvent(QWheelEvent* event)
{
    // Ignored so that the event goes on to the parent, which may use Ctrl and the wheel for
    // something else.
    if (event->modifiers() & Qt::ControlModifier) {
        event->ignore();
        return;
    }
    qreal pixels = 0;
    // Touchpads give exact pixels. Wheels give 120 for a notch: -120 with 3 lines and rows of 20
    // pixels makes 60. The sign is turned because a positive delta means towards the top.
    if (!event->pixelDelta().isNull())
        pixels = -event->pixelDelta().y();
    else
        pixels = -event->angleDelta().y() / 120.0 * QApplication::wheelScrollLines() * row_height_;
    if (pixels != 0)
        scroll_painted(pixels);
    event->accept();
}

// --- Drag and drop -------------------------------------------------------------------------------

void TextView::start_drag()
{
    // Read before the drag, since a drop into this same view changes the selection while exec() is
    // still running.
    const qint64 from = selection_start();
    const qint64 to = selection_end();
    auto* drag = new QDrag(this);
    drag->setMimeData(selection_mime());
    internal_move_done_ = false;
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    // A move to somewhere else leaves the removal to this side. If the drop came back to this
    // view, dropEvent() has already dealt with the text, and removing the range again would delete
    // other text.
    if (action == Qt::MoveAction && !internal_move_done_ && drag->target() != viewport() && drag->target() != this)
        edit(from, to, {}, TextBuffer::EditKind::other);
    internal_move_done_ = false;
}

void TextView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData() != nullptr && event->mimeData()->hasText())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TextView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData() == nullptr || !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    const qint64 at = offset_at(event->position().toPoint());
    // Repainted only when the drop mark goes to another offset, not for each pixel of movement; -1
    // means that no mark is shown.
    if (at != drop_position_) {
        drop_position_ = at;
        viewport()->update();
    }
    event->acceptProposedAction();
}

void TextView::dragLeaveEvent(QDragLeaveEvent* event)
{
    drop_position_ = -1;
    viewport()->update();
    event->accept();
}

void TextView::dropEvent(QDropEvent* event)
{
    drop_position_ = -1;
    viewport()->update();
    const QString text = text_from_mime(event->mimeData());
    if (text.isEmpty()) {
        event->ignore();
        return;
    }
    qint64 at = offset_at(event->position().toPoint());
    const bool ours = event->source() == this;
    const bool move = ours && event->dropAction() == Qt::MoveAction;
    const qint64 from = selection_start();
    const qint64 to = selection_end();
    // Both ends count as inside, since text moved to its own start or end would stay where it is.
    if (ours && at >= from && at <= to) {
        // Dropped onto itself: nothing moves.
        internal_move_done_ = true;
        event->acceptProposedAction();
        return;
    }
    // Removing and inserting form one undo step, so a single undo brings moved text back to its
    // old place.
    buffer_->begin_undo_group();
    if (move) {
        buffer_->remove(from, to);
        // Taking the text out shifts what follows: with 5 to 10 moved to 20, the insertion goes to
        // 15. A target before the selection keeps its offset.
        if (at > to)
            at -= to - from;
        internal_move_done_ = true;
    }
    buffer_->insert(at, text);
    buffer_->end_undo_group();
    // last_change_ now describes the insertion, so the dropped text ends up selected with the
    // cursor after it.
    set_cursor(last_change_.offset + last_change_.added, last_change_.offset);
    ensure_cursor_visible();
    setFocus(Qt::OtherFocusReason);
    event->acceptProposedAction();
}

// --- Context menu -----------------------------------------------------------------------------

QMenu* TextView::create_context_menu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const bool shortcuts = QGuiApplication::styleHints()->showShortcutsInContextMenus();
    auto add = [&](const char* label, QKeySequence::StandardKey key, const char* name, bool enabled, auto slot) {
        // Qt's own labels, so that Qt's translations name them.
        QString text = QCoreApplication::translate("QWidgetTextControl", label);
        // Text after a tab is drawn in the menu's shortcut column. No shortcut is set on the
        // action itself, so the keys stay with handle_key().
        if (shortcuts && key != QKeySequence::UnknownKey)
            text += u'\t' + QKeySequence(key).toString(QKeySequence::NativeText);
        QAction* action = menu->addAction(text);
        // The name is not translated, so an entry can be found by it in whatever language the
        // label is.
        action->setObjectName(QString::fromLatin1(name));
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, slot);
    };
    // The clipboard may have no data at all, hence the null test for Paste. Entries are enabled by
    // the state at this moment, which is why each request makes a new menu.
    const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
    add("&Undo", QKeySequence::Undo, "edit-undo", buffer_->can_undo(), [this] { undo(); });
    add("&Redo", QKeySequence::Redo, "edit-redo", buffer_->can_redo(), [this] { redo(); });
    menu->addSeparator();
    add("Cu&t", QKeySequence::Cut, "edit-cut", has_selection(), [this] { cut(); });
    add("&Copy", QKeySequence::Copy, "edit-copy", has_selection(), [this] { copy(); });
    add("&Paste", QKeySequence::Paste, "edit-paste", clipboard != nullptr && clipboard->hasText(), [this] { paste(); });
    add("Delete", QKeySequence::UnknownKey, "edit-delete", has_selection(), [this] { remove_selection(); });
    menu->addSeparator();
    add("Select All", QKeySequence::SelectAll, "select-all", !buffer_->empty(), [this] { select_all(); });
    return menu;
}

void TextView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = create_context_menu(this);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

}  // namespace vexlin::text
