#include "app/text_area.h"

#include "app/emoji_font.h"

#include <QApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

// The layout's data begins after its base's data.
#include <QAbstractTextDocumentLayout>
#include <QTextObjectInterface>
#include <QtGui/private/qabstracttextdocumentlayout_p.h>
// The document's own text and its pieces, which the trim of a save scans and a fill reserves and appends to.
#include <QtGui/private/qtextdocument_p.h>
// A block's layout, told that its text has changed.
#include <QtGui/private/qtextengine_p.h>

namespace {

// The document's text buffer and its two piece maps (the text's fragments and its blocks) are
// private members. A fill reserves them once up front (growing piece by piece, they would move
// whole again and again, and memory moved that way is slow to read the first time on some
// machines), appends the lines' text to the buffer, as QTextCursor does as a friend, and puts the
// pieces into the maps. An explicit instantiation may name a private member, which this standard
// idiom uses to reach them.
struct DocumentText {
    using type = QString QTextDocumentPrivate::*;
    friend type member_of(DocumentText);
};

struct FragmentMapData {
    using type = QFragmentMapData<QTextFragmentData> QFragmentMap<QTextFragmentData>::*;
    friend type member_of(FragmentMapData);
};

struct BlockMapData {
    using type = QFragmentMapData<QTextBlockData> QFragmentMap<QTextBlockData>::*;
    friend type member_of(BlockMapData);
};

// The document's own way to tell its cursors and its layout of an insertion, once for many lines.
struct AdjustChanges {
    using type = void (QTextDocumentPrivate::*)(int, int, QTextUndoCommand::Operation);
    friend type member_of(AdjustChanges);
};

// A fill puts every piece where it knows the place to be, next to the maps' last pieces, through
// the maps' own private steps: taking a free slot and restoring the balance of the tree.
struct CreateFragment {
    using type = uint (QFragmentMapData<QTextFragmentData>::*)();
    friend type member_of(CreateFragment);
};

struct RebalanceFragments {
    using type = void (QFragmentMapData<QTextFragmentData>::*)(uint);
    friend type member_of(RebalanceFragments);
};

struct CreateBlock {
    using type = uint (QFragmentMapData<QTextBlockData>::*)();
    friend type member_of(CreateBlock);
};

struct RebalanceBlocks {
    using type = void (QFragmentMapData<QTextBlockData>::*)(uint);
    friend type member_of(RebalanceBlocks);
};

// QPlainTextEdit's own way to set the width its document's lines wrap at, and the layout's data.
struct SetTextWidth {
    using type = void (QPlainTextDocumentLayout::*)(qreal);
    friend type member_of(SetTextWidth);
};

struct PlainLayoutData {
    using type = QPlainTextDocumentLayoutPrivate* (QPlainTextDocumentLayout::*)() const;
    friend type member_of(PlainLayoutData);
};

template <typename Tag, typename Tag::type member>
struct ExposedMember {
    friend typename Tag::type member_of(Tag) { return member; }
};

template struct ExposedMember<DocumentText, &QTextDocumentPrivate::text>;
template struct ExposedMember<AdjustChanges, &QTextDocumentPrivate::adjustDocumentChangesAndCursors>;
template struct ExposedMember<CreateFragment, &QFragmentMapData<QTextFragmentData>::createFragment>;
template struct ExposedMember<RebalanceFragments, &QFragmentMapData<QTextFragmentData>::rebalance>;
template struct ExposedMember<CreateBlock, &QFragmentMapData<QTextBlockData>::createFragment>;
template struct ExposedMember<RebalanceBlocks, &QFragmentMapData<QTextBlockData>::rebalance>;
template struct ExposedMember<FragmentMapData, &QFragmentMap<QTextFragmentData>::data>;
template struct ExposedMember<BlockMapData, &QFragmentMap<QTextBlockData>::data>;
template struct ExposedMember<SetTextWidth, &QPlainTextDocumentLayout::setTextWidth>;
template struct ExposedMember<PlainLayoutData, &QPlainTextDocumentLayout::priv>;

/// A new piece of `size` in a free slot of `map`, not yet in its tree, as the map's insert_single makes it.
template <typename Piece, typename Create>
uint new_piece(QFragmentMapData<Piece>& map, uint size)
{
    const uint piece = (map.*member_of(Create{}))();
    Piece& p = map.fragments[piece];
    p.left = 0;
    p.right = 0;
    p.size_array[0] = size;
    for (uint field = 1; field < Piece::size_array_max; ++field)
        p.size_array[field] = 1;
    for (uint field = 0; field < Piece::size_array_max; ++field)
        p.size_left_array[field] = 0;
    p.initialize();
    return piece;
}

/// Puts a new text piece of `size` right before `last`, the last piece of the map (the document's
/// final paragraph separator), where a fill puts every piece: what the map's insert_single does
/// there, without looking the place up from the root and walking back up to it. `before` is the
/// piece put there the last time, or 0. The path from the root to `last` goes right all the way,
/// so `last` is the only piece whose left side grows.
uint insert_before_last(QFragmentMapData<QTextFragmentData>& map, uint last, uint& before, uint size)
{
    const uint piece = new_piece<QTextFragmentData, CreateFragment>(map, size);  // may move the map
    QTextFragmentData* f = map.fragments;
    if (!f[last].left) {
        f[last].left = piece;
        f[piece].parent = last;
    } else {
        // The piece just before `last` is the rightmost of its left side.
        const uint parent = before ? before : map.maximum(f[last].left);
        f[parent].right = piece;
        f[piece].parent = parent;
    }
    f[last].size_left_array[0] += size;
    (map.*member_of(RebalanceFragments{}))(piece);
    before = piece;
    return piece;
}

/// Puts a new block of `size` after `last`, the last block: the new rightmost piece of the tree.
uint append_after_last(QFragmentMapData<QTextBlockData>& map, uint last, uint size)
{
    const uint block = new_piece<QTextBlockData, CreateBlock>(map, size);  // may move the map
    map.fragments[last].right = block;
    map.fragments[block].parent = last;
    (map.*member_of(RebalanceBlocks{}))(block);
    return block;
}

/// What QPlainTextDocumentLayout keeps of its lines' widths: the first fields of its data, right
/// after its base's, as Qt 6.4 declares them in qplaintextedit.cpp (no header declares them).
struct PlainLayoutWidths {
    qreal width;                  ///< the width lines wrap at
    qreal maximumWidth;           ///< the width of the widest line laid out, margins included
    int maximumWidthBlockNumber;  ///< the block of that line
    int blockCount;               ///< the document's blocks, as the layout last counted them
};

char* widths_address(const QPlainTextDocumentLayout& layout)
{
    return reinterpret_cast<char*>((layout.*member_of(PlainLayoutData{}))()) +
           sizeof(QAbstractTextDocumentLayoutPrivate);
}

PlainLayoutWidths widths_of(const QPlainTextDocumentLayout& layout)
{
    PlainLayoutWidths widths;
    std::memcpy(&widths, widths_address(layout), sizeof widths);
    return widths;
}

void set_widths(QPlainTextDocumentLayout& layout, const PlainLayoutWidths& widths)
{
    std::memcpy(widths_address(layout), &widths, sizeof widths);
}

/// Lines wrap, so the widest a line can be is the width: that is remembered as the widest, with
/// no block for it (see forget_widest_block).
void take_width_as_widest(PlainLayoutWidths& widths)
{
    widths.maximumWidth = widths.width;
    widths.maximumWidthBlockNumber = -1;
}

/// Counts each block under `node` in the block tree as one line (a hidden one as none) and clears
/// the lines of those laid out, as the layout's relayout does; returns the lines counted. The
/// relayout tells each block's count to the tree, from the block up to the root: 20 steps for each
/// of the 730,000 blocks of a 100 MB text, 0.1 s. Here each node's sum is made once, on the way
/// back up (the tree is balanced: the recursion goes as deep as the tree, about 40 for a million).
quint32 one_line_each(QFragmentMapData<QTextBlockData>& tree, quint32 node)
{
    // A block's sizes: its length, 1 (the tree counts blocks by it), its lines (QTextBlock::setLineCount's).
    constexpr int lines = 2;
    if (!node)
        return 0;
    QTextBlockData& block = tree.fragments[node];
    const quint32 left = one_line_each(tree, block.left);
    block.size_left_array[lines] = left;
    block.size_array[lines] = block.hidden ? 0 : 1;
    if (block.layout)
        block.layout->clearLayout();
    return left + block.size_array[lines] + one_line_each(tree, block.right);
}

/// A block's new size, as the map's own setSize sets it; that one calls a function Qt does not export.
void set_block_size(QTextDocumentPrivate::BlockMap& blocks, uint block, int size)
{
    (blocks.*member_of(BlockMapData{})).setSize(block, size);
    if (const QTextLayout* layout = blocks.fragment(block)->layout)
        layout->engine()->invalidate();
}

bool is_block_separator(QChar c)
{
    return c == QChar::ParagraphSeparator || c == QTextBeginningOfFrame || c == QTextEndOfFrame;
}

QString& document_text(QTextDocumentPrivate& doc)
{
    return doc.*member_of(DocumentText{});
}

/// Gives a piece map room for `count` pieces in all (its slot 0 included), as it would grow
/// itself, only at once. Where the room cannot be had, the map grows as it needs.
template <typename Piece>
void reserve_pieces(QFragmentMapData<Piece>& map, qsizetype count)
{
    const quint32 allocated = map.head->allocated;
    if (count <= qsizetype(allocated) || count > qsizetype(std::numeric_limits<quint32>::max() / 2))
        return;
    auto* grown = static_cast<Piece*>(std::realloc(map.fragments, std::size_t(count) * sizeof(Piece)));
    if (!grown)
        return;
    map.fragments = grown;
    map.head->allocated = quint32(count);
    // The map takes a free slot whose link is 0 as followed by slots never used; the first slot
    // past the old end is now one of those.
    map.fragments[allocated].right = 0;
}

}  // namespace

namespace vexlin {

ParagraphSpacingLayout::ParagraphSpacingLayout(QTextDocument* document, int spacing)
    : QPlainTextDocumentLayout(document), spacing_(spacing)
{
    // Whether the layout's data is where this Qt is known to keep it: a width set the layout's own
    // way must be found there, as the widest line's too, with the number of blocks and the block
    // of the widest line a new layout has. Then the width goes back to none, as it was.
    constexpr qreal probe = 12345.5;
    (this->*member_of(SetTextWidth{}))(probe);
    const PlainLayoutWidths widths = widths_of(*this);
    knows_widths_ = widths.width == probe && widths.maximumWidth == probe && widths.maximumWidthBlockNumber == 0 &&
                    widths.blockCount == document->blockCount();
    (this->*member_of(SetTextWidth{}))(0);
}

QRectF ParagraphSpacingLayout::blockBoundingRect(const QTextBlock& block) const
{
    QRectF rect = QPlainTextDocumentLayout::blockBoundingRect(block);
    if (rect.isValid())
        rect.setHeight(rect.height() + spacing_);
    return rect;
}

void ParagraphSpacingLayout::set_wrap_width(qreal width)
{
    if (!knows_widths_) {
        (this->*member_of(SetTextWidth{}))(width);
        return;
    }
    // What the layout's own setTextWidth does: every line cleared and counted as one until it is
    // laid out again, and a repaint asked for. Its relayout also asks every block for its layout in
    // order to clear it, which makes one for each block that has none: 230 MiB for the 730,000
    // lines of a 100 MB text, kept until the text goes.
    QFragmentMapData<QTextBlockData>& tree =
        QTextDocumentPrivate::get(document())->blockMap().*member_of(BlockMapData{});
    one_line_each(tree, tree.root());
    PlainLayoutWidths widths = widths_of(*this);
    widths.width = width;
    take_width_as_widest(widths);
    set_widths(*this, widths);
    emit update();
}

void ParagraphSpacingLayout::documentChanged(int from, int removed, int added)
{
    QPlainTextDocumentLayout::documentChanged(from, removed, added);
    forget_widest_block();
}

void ParagraphSpacingLayout::forget_widest_block()
{
    // The layout remembers which block has its widest line, for a horizontal scroll bar. When that
    // block is laid out narrower than the width remembered, as it is after each change of the
    // width, the layout measures every block of the document anew and gives each one a layout to
    // do it: 230 MiB for the 730,000 lines of a 100 MB text, on a resize or a keystroke in that
    // block. Lines wrap here, so the widest line there can be is the width: remembered as the
    // widest, it is never laid out narrower, and no block is remembered. A line that cannot wrap
    // (one character wider than the window) still makes its block the widest, as before.
    if (!knows_widths_)
        return;
    PlainLayoutWidths widths = widths_of(*this);
    if (widths.width <= 0 || widths.maximumWidth > widths.width)
        return;
    take_width_as_widest(widths);
    set_widths(*this, widths);
}

TextArea::TextArea(QWidget* parent) : PlainTextEdit(parent)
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
    return text_between(0, document()->characterCount());
}

std::pair<qsizetype, qsizetype> TextArea::trimmed_bounds() const
{
    const QTextDocumentPrivate& doc = *QTextDocumentPrivate::get(document());
    const QString buffer = doc.buffer();
    const QChar* text = buffer.constData();
    // The document ends with a paragraph separator that is not part of the content.
    const qsizetype length = doc.length() - 1;
    qsizetype from = 0;
    for (auto it = doc.begin(); !it.atEnd() && from < length; ++it) {
        const QChar* s = text + it->stringPosition;
        const qsizetype size = it->size_array[0];
        qsizetype i = 0;
        while (i < size && s[i].isSpace())
            ++i;
        from += i;
        if (i < size)
            break;
    }
    if (from >= length)
        return {0, 0};
    qsizetype to = length;
    for (auto it = doc.find(int(length - 1));; --it) {
        const qsizetype start = it.position();
        const QChar* s = text + it->stringPosition;
        while (to > start && s[to - 1 - start].isSpace())
            --to;
        if (to > start || start == 0)
            break;
    }
    return {from, to};
}

void TextArea::set_content(const QString& text)
{
    // The way a file fills the area, in one go: setPlainText inserts the same paragraphs more
    // slowly and then sets the character format of the whole text once more (100,000 paragraphs
    // of a .docx: 187-289 ms against 158-238).
    begin_fill(text.size());
    append_fill(text);
    end_fill(true);
}

void TextArea::cursor_to_end_view_to_top()
{
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    setTextCursor(end);
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}

void TextArea::begin_fill(qsizetype expected_units)
{
    clear();
    expected_units_ = 0;
    document()->setUndoRedoEnabled(false);
    // The layout still lays out every block it is given; only its signals to the view wait.
    document()->documentLayout()->blockSignals(true);
    fill_cursor_ = QTextCursor(document());
    filling_ = true;
    expect_fill(expected_units);
}

void TextArea::expect_fill(qsizetype units)
{
    if (!filling_ || units <= 0 || !document()->isEmpty())
        return;
    QString& text = document_text(*QTextDocumentPrivate::get(document()));
    text.reserve(text.size() + units);
    expected_units_ = units;
}

void TextArea::append_fill(const QString& text)
{
    if (text.isEmpty())
        return;  // not even an edit block, as typing nothing makes none
    const bool first = document()->isEmpty();
    if (first)
        reserve_lines(text);
    // Inside an edit block the cursor does not lay out its block to remember its x position.
    fill_cursor_.beginEditBlock();
    insert_lines(text);
    fill_cursor_.endEditBlock();
    if (first) {
        // The user's cursor waits at the start, where later pieces do not move it: following the
        // insertion point would lay out the last block after every piece to place and paint it.
        setTextCursor(QTextCursor(document()));
    }
}

void TextArea::reserve_lines(QStringView first)
{
    if (expected_units_ <= 0 || first.isEmpty())
        return;
    // The whole fill is judged by its first piece, with a quarter to spare. A line is a block and
    // at most two fragments (its text and its end). Room that is never used is never touched, but
    // a first piece of nothing but line ends (a file the loader may yet refuse as too big to show)
    // gets no more room than the text itself: beyond that the maps grow as they need.
    constexpr qsizetype line_bytes = 2 * sizeof(QTextFragmentData) + sizeof(QTextBlockData);
    const double lines_per_unit = double(first.count(u'\n') + 1) / double(first.size());
    const qsizetype lines = qMin(expected_units_ * qsizetype(sizeof(QChar)) / line_bytes,
                                 qsizetype(lines_per_unit * double(expected_units_) * 1.25) + 1);
    QTextDocumentPrivate* doc = QTextDocumentPrivate::get(document());
    reserve_pieces(doc->fragmentMap().*member_of(FragmentMapData{}), 2 * lines + 2);
    reserve_pieces(doc->blockMap().*member_of(BlockMapData{}), lines + 2);
}

void TextArea::insert_lines(QStringView text)
{
    // What QTextCursor::insertText does with plain text at the end of the document, with the pieces
    // put straight into the document's two maps: its own inserts look each line's place up again in
    // both maps several times over, from the root, though the text always goes in right before the
    // final paragraph separator; they check for frames and lists, and tell the cursors and the
    // layout of every piece. The same characters break the line as they do there, so none of them
    // sits inside a line's text: LF, CR (CR LF is one break), and the characters the document takes
    // for paragraph and frame bounds.
    QTextDocumentPrivate* doc = QTextDocumentPrivate::get(document());
    QTextCharFormat char_format = fill_cursor_.charFormat();
    char_format.clearProperty(QTextFormat::ObjectType);
    char_format.clearProperty(QTextFormat::ObjectIndex);
    const QTextBlockFormat block_format = fill_cursor_.blockFormat();
    const int start = fill_cursor_.position();
    if (start != doc->length() - 1 || block_format.objectIndex() != -1) {
        // Not at the end (never in a fill), or a block of a list: the document's own way.
        fill_cursor_.insertText(text.toString());
        return;
    }
    QTextFormatCollection* formats = doc->formatCollection();
    const int char_index = formats->indexForFormat(char_format);
    const int block_index = formats->indexForFormat(block_format);
    QString& buffer = document_text(*doc);
    QTextDocumentPrivate::FragmentMap& pieces = doc->fragmentMap();
    QTextDocumentPrivate::BlockMap& blocks = doc->blockMap();
    QFragmentMapData<QTextFragmentData>& piece_tree = pieces.*member_of(FragmentMapData{});
    QFragmentMapData<QTextBlockData>& block_tree = blocks.*member_of(BlockMapData{});
    const uint final_separator = pieces.findNode(start);
    uint before_final = 0;
    const int revision = document()->revision();
    const uint first_block = blocks.findNode(start);
    uint last_block = first_block;
    int block_start = int(blocks.position(last_block));
    int position = start;
    // The text before may be a line that the last piece left open: new text continuing it in the
    // buffer joins its piece, as the document's own insert does.
    bool may_join = start > 0;

    // A new piece of the buffer's text from `at`, right before the final separator.
    const auto put_piece = [&](int at, int size) {
        const uint piece = insert_before_last(piece_tree, final_separator, before_final, uint(size));
        pieces.fragment(piece)->format = char_index;
        pieces.fragment(piece)->stringPosition = at;
        position += size;
    };
    const auto add_text = [&](QStringView line) {
        if (line.isEmpty())
            return;
        const int at = int(buffer.size());
        const int size = int(line.size());
        buffer.append(line);
        if (std::exchange(may_join, false)) {
            const uint before = pieces.findNode(position - 1);
            const QTextFragmentData* piece = pieces.fragment(before);
            if (piece->format == char_index && piece->stringPosition + int(piece->size_array[0]) == at &&
                !is_block_separator(buffer.at(piece->stringPosition))) {
                pieces.setSize(before, int(piece->size_array[0]) + size);
                position += size;
                return;
            }
        }
        put_piece(at, size);
    };
    // The last block grows by the text added to it once its line ends, or at the end.
    const auto end_line = [&] {
        may_join = false;
        // The last block now ends with this separator, and a new last block holds the final one.
        // Revisions as the document's insertBlock gives them at the end of a block.
        const bool empty_line = position == block_start;
        buffer.append(QChar::ParagraphSeparator);
        put_piece(int(buffer.size()) - 1, 1);
        const int old_revision = blocks.fragment(last_block)->revision;
        set_block_size(blocks, last_block, position - block_start);
        const uint next = append_after_last(block_tree, last_block, 1);  // may move the map: no pointers kept
        blocks.fragment(last_block)->revision = empty_line ? revision : old_revision;
        blocks.fragment(next)->format = block_index;
        blocks.fragment(next)->revision = empty_line ? old_revision : revision;
        last_block = next;
        block_start = position;
    };

    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\n' || c == u'\r' || is_block_separator(QChar(c))) {
            add_text(text.sliced(from, i - from));
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            end_line();
            from = i + 1;
        }
    }
    add_text(text.sliced(from));
    if (position == start)
        return;
    set_block_size(blocks, last_block, position + 1 - block_start);
    // Cursors and the layout learn of it all at once, as of one insertion.
    (doc->*member_of(AdjustChanges{}))(start, position - start, QTextUndoCommand::MoveCursor);
    if (last_block != first_block)
        doc->needsEnsureMaximumBlockCount = true;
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
    PlainTextEdit::paintEvent(event);
    if (!cursor_shown())
        return;
    QPainter painter(viewport());
    const QRect rect = painted_cursor_rect();
    painter.fillRect(rect, cursor_color_);
    last_cursor_rect_ = rect;
}

void TextArea::resizeEvent(QResizeEvent* event)
{
    auto* layout = qobject_cast<ParagraphSpacingLayout*>(document()->documentLayout());
    const int width = event->size().width();
    if (!layout || event->oldSize().width() == width) {
        PlainTextEdit::resizeEvent(event);
        return;
    }
    // QPlainTextEdit rewraps at the new width in the costly way, then fits the scroll bar to the
    // text. The text is rewrapped here; Qt is told of a resize that kept the width and so only
    // fits the scroll bar. This area is the only view of its document, which Qt's own rewrap checks
    // before it sets the width.
    layout->set_wrap_width(viewport()->width());
    QResizeEvent same_width(event->size(), QSize(width, event->oldSize().height()));
    PlainTextEdit::resizeEvent(&same_width);
}

void TextArea::focusInEvent(QFocusEvent* event)
{
    PlainTextEdit::focusInEvent(event);
    restart_blink();
}

void TextArea::focusOutEvent(QFocusEvent* event)
{
    PlainTextEdit::focusOutEvent(event);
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
