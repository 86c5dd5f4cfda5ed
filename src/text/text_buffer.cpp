/*
 * Keeps a text as a tree of UTF-8 leaves that callers address in UTF-16 units, together with its
 * undo and redo history. Reads turn an offset or a line into counts of bytes, units, code points
 * and line breaks, then visit just the bytes they need. Inserting and removing round offsets to
 * code point boundaries, change the tree through paste() and cut(), record an operation and then
 * emit changed. Undo and redo move subtrees between history and text. Recorded offsets fit only
 * the text state they were taken from, so a recorded edit drops the redo steps and setting a new
 * text drops both lists.
 */
#include "text/text_buffer.h"

#include "text/text_tree.h"
#include "text/utf8.h"

#include <algorithm>
#include <vector>

namespace vexlin::text {

using tree::Tree;
using utf8::Counts;

// ---- Fragment ------------------------------------------------------------------------------

struct Fragment::Node {
    Tree tree;
};

// These are defined here, where Node is complete, because destroying the owned node needs its full
// type.
Fragment::Fragment() = default;
Fragment::Fragment(Fragment&&) noexcept = default;
Fragment& Fragment::operator=(Fragment&&) noexcept = default;
Fragment::~Fragment() = default;

Fragment Fragment::from_utf8(std::string_view bytes)
{
    Fragment fragment;
    // Empty input leaves root_ null, which the size functions below count as zero.
    if (!bytes.empty())
        fragment.root_ = std::make_unique<Node>(Node{tree::build(bytes)});
    return fragment;
}

Fragment Fragment::from_utf16(QStringView text)
{
    Fragment fragment;
    if (!text.isEmpty())
        fragment.root_ = std::make_unique<Node>(Node{tree::build(text)});
    return fragment;
}

qint64 Fragment::size() const
{
    return root_ ? tree::total(root_->tree.get()).units : 0;
}

qint64 Fragment::byte_size() const
{
    return root_ ? tree::total(root_->tree.get()).bytes : 0;
}

qint64 Fragment::breaks() const
{
    return root_ ? tree::total(root_->tree.get()).breaks : 0;
}

// ---- TextBuffer ----------------------------------------------------------------------------

namespace {

/// One primitive change in the history. While the change is done, an insertion's text is in the
/// buffer and a removal's text is held here; undoing it swaps the two.
struct Op {
    qint64 offset = 0;
    qint64 length = 0;
    bool insertion = false;
    Tree held;
};

struct Step {
    // In the order they were made: redo() runs them forwards and undo() backwards, as each offset
    // refers to the text its predecessors left.
    std::vector<Op> ops;
    TextBuffer::EditKind kind = TextBuffer::EditKind::other;
};

bool is_space(char32_t c)
{
    return QChar::isSpace(c);
}

}  // namespace

struct TextBuffer::Impl {
    // The owner is kept so that notify_history() can emit its signals.
    explicit Impl(TextBuffer* owner) : q(owner) {}

    TextBuffer* q;
    Tree root;
    std::vector<Step> undo;
    std::vector<Step> redo;
    int group_depth = 0;
    bool group_step_open = false;  ///< the open group already has its step on top of `undo`
    // While true, the next edit starts a step of its own. It is set at the end of a group, by undo
    // and redo, and when the caller asks for a break.
    bool merge_broken = true;
    bool undo_enabled = true;
    bool undo_shown = false;
    bool redo_shown = false;

    /// Tells whether undo and redo became possible or impossible.
    void notify_history()
    {
        // The shown flag is updated as the argument is evaluated, before any slot runs, so a slot
        // that edits the buffer again compares with the current state.
        if (const bool u = !undo.empty(); u != undo_shown)
            emit q->undo_available(undo_shown = u);
        if (const bool r = !redo.empty(); r != redo_shown)
            emit q->redo_available(redo_shown = r);
    }

    Counts totals() const { return tree::total(root.get()); }

    /// Puts `piece` in at `offset` (a code point boundary).
    Change paste(qint64 offset, Tree piece)
    {
        // Counted before the split, which takes the tree out of root. The breaks before the offset
        // are the zero-based line where the change starts.
        const Counts before = tree::prefix_units(root.get(), offset);
        const Counts added = tree::total(piece.get());
        auto [head, tail] = tree::split(std::move(root), offset);
        root = tree::join(tree::join(std::move(head), std::move(piece)), std::move(tail));
        return Change{offset, 0, added.units, before.breaks, 0, added.breaks};
    }

    /// Takes [from, to) (code point boundaries) out of the text, whole.
    Tree cut(qint64 from, qint64 to, Change& change)
    {
        const Counts before = tree::prefix_units(root.get(), from);
        // The split at the far end comes first, so that `from` still holds in the left part; the
        // other order would need `to` shifted.
        auto [rest, tail] = tree::split(std::move(root), to);
        auto [head, middle] = tree::split(std::move(rest), from);
        root = tree::join(std::move(head), std::move(tail));
        const Counts removed = tree::total(middle.get());
        change = Change{from, removed.units, 0, before.breaks, removed.breaks, 0};
        return std::move(middle);
    }

    /// The undo step a new edit goes to, or null when it should start one of its own.
    Step* open_group_step()
    {
        if (group_depth == 0)
            return nullptr;
        // The step is made at the first edit, so a group in which nothing changed leaves no empty
        // step to undo.
        if (!group_step_open) {
            undo.push_back(Step{});
            group_step_open = true;
        }
        return &undo.back();
    }

    /// The step on top when the next edit of `kind` may merge into it.
    Op* mergeable(EditKind kind)
    {
        // A step made by a group has kind other, so nothing merges into it, and a step with
        // several operations is never extended.
        if (merge_broken || kind == EditKind::other || undo.empty() || undo.back().kind != kind
            || undo.back().ops.size() != 1)
            return nullptr;
        return &undo.back().ops.front();
    }

    void record(Op op, EditKind kind)
    {
        // The redo steps hold offsets into a text that this edit has just changed, so they could
        // no longer be replayed.
        redo.clear();
        if (Step* group = open_group_step()) {
            group->ops.push_back(std::move(op));
            return;
        }
        Step step;
        step.kind = kind;
        step.ops.push_back(std::move(op));
        undo.push_back(std::move(step));
        merge_broken = false;
    }
};

TextBuffer::TextBuffer(QObject* parent)
    : QObject(parent), d_(std::make_unique<Impl>(this))
{
}

TextBuffer::~TextBuffer()
{
    // Sent while d_ still exists, so slots can read the text a last time.
    emit about_to_change();
}

qint64 TextBuffer::size() const
{
    return d_->totals().units;
}

qint64 TextBuffer::byte_size() const
{
    return d_->totals().bytes;
}

qint64 TextBuffer::line_count() const
{
    // An empty text therefore has one line, and a text that ends in a line break has an empty last
    // line.
    return d_->totals().breaks + 1;
}

qint64 TextBuffer::line_start(qint64 line) const
{
    return tree::prefix_lines(d_->root.get(), line).units;
}

qint64 TextBuffer::line_length(qint64 line) const
{
    const qint64 breaks = d_->totals().breaks;
    line = std::clamp<qint64>(line, 0, breaks);
    const qint64 start = tree::prefix_lines(d_->root.get(), line).units;
    if (line == breaks)
        return size() - start;
    return tree::prefix_lines(d_->root.get(), line + 1).units - 1 - start;
}

qint64 TextBuffer::line_at(qint64 offset) const
{
    return tree::prefix_units(d_->root.get(), offset).breaks;
}

QChar TextBuffer::at(qint64 offset) const
{
    if (offset < 0 || offset >= size())
        return QChar();
    return QChar(tree::unit_at(d_->root.get(), offset));
}

QString TextBuffer::text(qint64 from, qint64 to) const
{
    // The range is clamped to the text, and a reversed one becomes empty. Either end may fall
    // inside a surrogate pair: for "a", an emoji and "b", the range [2, 4) decodes from unit 1,
    // giving three units, and then drops the first.
    const qint64 length = size();
    from = std::clamp<qint64>(from, 0, length);
    to = std::clamp<qint64>(to, from, length);
    if (from == to)
        return {};
    const Counts start = tree::prefix_units(d_->root.get(), from);
    Counts end = tree::prefix_units(d_->root.get(), to);
    // An end inside a surrogate pair decodes the whole pair; its low half is dropped below.
    if (end.units < to)
        end = tree::prefix_units(d_->root.get(), to + 1);
    QString out(end.units - start.units, Qt::Uninitialized);
    QChar* write = out.data();
    tree::visit_bytes(d_->root.get(), start.bytes, end.bytes,
                      [&](std::string_view span) { write += utf8::to_utf16(span, write); });
    if (end.units > to)
        out.chop(end.units - to);
    if (start.units < from)
        out.remove(0, from - start.units);
    return out;
}

void TextBuffer::read_utf8(qint64 from, qint64 to, const std::function<void(std::string_view)>& sink) const
{
    const Counts start = tree::prefix_units(d_->root.get(), from);
    // A reversed range is read as empty. Unlike text(), this cannot return half a surrogate pair,
    // so both ends go to code point boundaries.
    const Counts end = tree::prefix_units(d_->root.get(), std::max(from, to));
    tree::visit_bytes(d_->root.get(), start.bytes, end.bytes, sink);
}

std::vector<tree::LeafBytes> TextBuffer::keep_utf8(qint64 from, qint64 to) const
{
    const Counts start = tree::prefix_units(d_->root.get(), from);
    const Counts end = tree::prefix_units(d_->root.get(), std::max(from, to));
    std::vector<tree::LeafBytes> kept;
    tree::visit_leaves(d_->root.get(), start.bytes, end.bytes,
                       [&kept](const tree::LeafBytes& leaf, std::size_t begin, std::size_t end) {
                           // share() makes the pieces independent of later edits: slab bytes are
                           // kept by reference, heap bytes are copied.
                           kept.push_back(leaf.share(begin, end));
                       });
    return kept;
}

EditRange TextBuffer::trimmed_bounds() const
{
    // Only the white space at the two ends is read, whatever the length of the text.
    qint64 lead = 0;
    bool found = false;
    tree::each_leaf(d_->root.get(), [&](std::string_view leaf) {
        for (std::size_t i = 0; i < leaf.size(); i += std::size_t(utf8::sequence_length(leaf[i]))) {
            const char32_t c = utf8::decode_at(leaf, i);
            if (!is_space(c)) {
                found = true;
                return false;
            }
            // Code points from U+10000 on take two UTF-16 units, and the result is in units.
            lead += c >= 0x10000 ? 2 : 1;
        }
        return true;
    });
    // A text of white space alone, or none, gives an empty range at 0. Without this return both
    // walks would count the same characters.
    if (!found)
        return {0, 0};
    qint64 trail = 0;
    tree::each_leaf_reversed(d_->root.get(), [&](std::string_view leaf) {
        for (std::size_t end = leaf.size(); end > 0;) {
            // Going backwards, the start of the last character is found from its final byte, since
            // a sequence may be up to four bytes long.
            const std::size_t start = utf8::floor_boundary(leaf, end - 1);
            const char32_t c = utf8::decode_at(leaf, start);
            if (!is_space(c))
                return false;
            trail += c >= 0x10000 ? 2 : 1;
            end = start;
        }
        return true;
    });
    // For two spaces, "ab" and one space, lead is 2 and trail 1, so the range is [2, 4).
    return {lead, size() - trail};
}

QString TextBuffer::invariant_fault() const
{
    if (const std::string fault = tree::invariant_fault(d_->root.get()); !fault.empty())
        return QStringLiteral("text: ") + QString::fromStdString(fault);
    // Held trees are checked as well, because undo and redo join them into the text as they are.
    for (const auto* history : {&d_->undo, &d_->redo}) {
        for (const Step& step : *history) {
            for (const Op& op : step.ops) {
                if (const std::string fault = tree::invariant_fault(op.held.get()); !fault.empty())
                    return QStringLiteral("history: ") + QString::fromStdString(fault);
            }
        }
    }
    return {};
}

qint64 TextBuffer::point_to_offset(Point point) const
{
    const Tree& root = d_->root;
    const Counts all = d_->totals();
    // Lines in a Point count from 1, columns from 0. Both are clamped, so a column past the end of
    // its line lands at that end, before the LF.
    const qint64 line = std::clamp<qint64>(point.line, 1, all.breaks + 1) - 1;
    const Counts start = tree::prefix_lines(root.get(), line);
    const qint64 end_points = line == all.breaks ? all.points : tree::prefix_lines(root.get(), line + 1).points - 1;
    const qint64 column = std::clamp<qint64>(point.column, 0, end_points - start.points);
    // Columns count code points, not units: in a line of "a", an emoji and "b", column 2 is offset
    // 3.
    return tree::prefix_points(root.get(), start.points + column).units;
}

Point TextBuffer::offset_to_point(qint64 offset) const
{
    const Counts at = tree::prefix_units(d_->root.get(), offset);
    const Counts start = tree::prefix_lines(d_->root.get(), at.breaks);
    // Both counts run from the start of the text, so their difference is the column within the
    // line.
    return Point{at.breaks + 1, at.points - start.points};
}

void TextBuffer::insert(qint64 offset, QStringView text, EditKind kind)
{
    if (text.isEmpty())
        return;
    if (kind != EditKind::typing)
        kind = EditKind::other;  // only typing merges into an insertion
    emit about_to_change();
    Impl& d = *d_;
    // An offset inside a surrogate pair moves back to the start of the pair, as the tree is split
    // between code points.
    offset = tree::prefix_units(d.root.get(), offset).units;

    // A typed word goes on growing the step of the word before it.
    Op* run = nullptr;
    if (d.undo_enabled && d.group_depth == 0 && kind == EditKind::typing) {
        run = d.mergeable(kind);
        // The text must continue exactly where the run ends, and a word after a space starts a new
        // step. Typing "ab cd" gives the steps "ab " and "cd", so the first undo takes away "cd".
        if (run && (!run->insertion || offset != run->offset + run->length
                    || (at(offset - 1).isSpace() && !text.front().isSpace())))
            run = nullptr;
    }

    const Change change = d.paste(offset, tree::build(text));
    if (d.undo_enabled) {
        if (run) {
            // Growing the length is enough, as an insertion that is done holds no text. record()
            // is not called here, so the redo steps are dropped separately.
            run->length += change.added;
            d.redo.clear();
        } else {
            d.record(Op{offset, change.added, true, nullptr}, kind);
        }
    }
    emit changed(change);
    d.notify_history();
}

void TextBuffer::insert(qint64 offset, Fragment&& fragment)
{
    if (!fragment.root_ || !fragment.root_->tree)
        return;
    emit about_to_change();
    Impl& d = *d_;
    offset = tree::prefix_units(d.root.get(), offset).units;
    // The tree is moved out, which leaves the caller's fragment empty.
    Tree piece = std::move(fragment.root_->tree);
    fragment.root_.reset();
    const Change change = d.paste(offset, std::move(piece));
    // Kind other keeps later typing from merging into a pasted fragment.
    if (d.undo_enabled)
        d.record(Op{offset, change.added, true, nullptr}, EditKind::other);
    emit changed(change);
    d.notify_history();
}

void TextBuffer::remove(qint64 from, qint64 to, EditKind kind)
{
    Impl& d = *d_;
    from = tree::prefix_units(d.root.get(), from).units;
    // Both ends round down, so a range that ends inside a surrogate pair leaves that pair in the
    // text, and one that starts inside it takes the whole pair.
    to = tree::prefix_units(d.root.get(), to).units;
    if (from >= to)
        return;
    if (kind == EditKind::typing)
        kind = EditKind::other;  // only Backspace and Delete merge into a removal
    emit about_to_change();
    Change change;
    Tree removed = d.cut(from, to, change);
    if (d.undo_enabled) {
        Op* run = d.group_depth == 0 ? d.mergeable(kind) : nullptr;
        if (run && !run->insertion) {
            // Backspace removes text in front of the run, so the new piece is joined before the
            // held one and the offset moves back. Deleting backwards through "ab cd" collects "
            // cd"; the "b" then starts a new step, because the held text begins with a space.
            if (kind == EditKind::backspace && to == run->offset
                && !(is_space(tree::first_point(run->held.get())) && !is_space(tree::last_point(removed.get())))) {
                run->offset = from;
                run->length += change.removed;
                run->held = tree::join(std::move(removed), std::move(run->held));
                d.redo.clear();
            } else if (kind == EditKind::delete_forward && from == run->offset
                       && !(is_space(tree::last_point(run->held.get())) && !is_space(tree::first_point(removed.get())))) {
                // Delete leaves the offset where it is and the new piece goes after the held text.
                // From the start of "ab cd" it collects "ab ", and "c" starts a new step.
                run->length += change.removed;
                run->held = tree::join(std::move(run->held), std::move(removed));
                d.redo.clear();
            } else {
                run = nullptr;
            }
        } else {
            run = nullptr;
        }
        // `removed` is still whole here: it was moved away only where a run took it, and then
        // nothing new is recorded.
        if (!run)
            d.record(Op{from, change.removed, false, std::move(removed)}, kind);
    }
    emit changed(change);
    d.notify_history();
}

void TextBuffer::replace(qint64 from, qint64 to, QStringView text)
{
    if (to < from)
        std::swap(from, to);
    // Rounded before the removal, which would itself start at the rounded place; an unrounded
    // offset would then put the new text one unit too far on.
    from = tree::prefix_units(d_->root.get(), from).units;
    // The group makes removal and insertion one undo step. Listeners still get a change for each
    // of them.
    begin_undo_group();
    remove(from, to);
    insert(from, text);
    end_undo_group();
}

void TextBuffer::set_text(QStringView text)
{
    emit about_to_change();
    d_->root = tree::build(text);
    // The recorded offsets belong to the old text and mean nothing in the new one.
    clear_undo();
    emit reset();
}

void TextBuffer::set_text(Fragment&& text)
{
    d_->root = text.root_ ? std::move(text.root_->tree) : Tree();
    text.root_.reset();
    clear_undo();
    emit reset();
}

void TextBuffer::clear()
{
    set_text(QStringView());
}

void TextBuffer::append(Fragment&& fragment)
{
    if (!fragment.root_ || !fragment.root_->tree)
        return;
    emit about_to_change();
    Impl& d = *d_;
    const Counts before = d.totals();
    const Counts added = tree::total(fragment.root_->tree.get());
    d.root = tree::join(std::move(d.root), std::move(fragment.root_->tree));
    fragment.root_.reset();
    // Not recorded in the history: text added at the end shifts none of the offsets that the
    // recorded steps hold.
    emit changed(Change{before.units, 0, added.units, before.breaks, 0, added.breaks});
}

void TextBuffer::begin_undo_group()
{
    ++d_->group_depth;
}

void TextBuffer::end_undo_group()
{
    if (d_->group_depth == 0)
        return;
    // Groups nest, and only the outermost end closes the step. Breaking the merge keeps the next
    // typed character out of it.
    if (--d_->group_depth == 0) {
        d_->group_step_open = false;
        d_->merge_broken = true;
    }
}

void TextBuffer::break_undo_merge()
{
    d_->merge_broken = true;
}

bool TextBuffer::can_undo() const
{
    return !d_->undo.empty();
}

bool TextBuffer::can_redo() const
{
    return !d_->redo.empty();
}

EditRange TextBuffer::undo()
{
    Impl& d = *d_;
    if (d.undo.empty())
        return {};
    emit about_to_change();
    Step step = std::move(d.undo.back());
    d.undo.pop_back();
    // If a group is still open, its step may be the one just taken off, so its next edit must
    // start a new step instead of adding to the one now on top.
    d.group_step_open = false;
    d.merge_broken = true;
    EditRange range;
    // Backwards, because each offset is right only once the operations after it are undone.
    for (auto op = step.ops.rbegin(); op != step.ops.rend(); ++op) {
        Change change;
        if (op->insertion) {
            // The text taken out is kept in the operation, ready for redo() to put back.
            op->held = d.cut(op->offset, op->offset + op->length, change);
            range = {op->offset, op->offset};
        } else {
            change = d.paste(op->offset, std::move(op->held));
            range = {op->offset, op->offset + op->length};
        }
        // Sent once per operation, while the text is in exactly the state that change describes.
        emit changed(change);
    }
    d.redo.push_back(std::move(step));
    d.notify_history();
    // The range of the operation undone last: the text put back, or an empty range where an
    // insertion was taken out.
    return range;
}

EditRange TextBuffer::redo()
{
    Impl& d = *d_;
    if (d.redo.empty())
        return {};
    emit about_to_change();
    Step step = std::move(d.redo.back());
    d.redo.pop_back();
    d.group_step_open = false;
    d.merge_broken = true;
    EditRange range;
    for (Op& op : step.ops) {
        Change change;
        if (op.insertion) {
            change = d.paste(op.offset, std::move(op.held));
            range = {op.offset, op.offset + op.length};
        } else {
            // Redoing a removal takes the text into the operation again, so the step is ready for
            // another undo().
            op.held = d.cut(op.offset, op.offset + op.length, change);
            range = {op.offset, op.offset};
        }
        emit changed(change);
    }
    d.undo.push_back(std::move(step));
    d.notify_history();
    return range;
}

void TextBuffer::clear_undo()
{
    Impl& d = *d_;
    d.undo.clear();
    d.redo.clear();
    d.group_step_open = false;
    d.merge_broken = true;
    d.notify_history();
}

void TextBuffer::set_undo_enabled(bool enabled)
{
    // Edits made while recording is off would shift the text under the recorded offsets, so the
    // old steps cannot be kept.
    if (!enabled)
        clear_undo();
    d_->undo_enabled = enabled;
}

bool TextBuffer::undo_enabled() const
{
    return d_->undo_enabled;
}

}  // namespace vexlin::text
