#pragma once

#include <QObject>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace vexlin::text {

namespace tree {
class LeafBytes;
}

// The text engine's buffer: the whole text of a document, kept as UTF-8 in a balanced tree of
// leaves that also counts, for every subtree, its bytes, UTF-16 units, code points and line breaks.
//
// Units. Offsets and lengths in this interface are UTF-16 code units, the unit QString,
// QTextLayout and the view use; an offset never falls between the two halves of a surrogate pair
// (insert and remove snap such an offset back to the start of the pair). Lines are numbered from 0
// here; the one place that speaks the application's line-from-1, column-in-code-points positions is
// point_to_offset / offset_to_point. The text has LF line ends only; a text with k LFs has k + 1
// lines.

/// What one change did, for those who keep something that depends on the text (layouts, cursors).
struct Change {
    qint64 offset = 0;         ///< where the change starts, in UTF-16 units
    qint64 removed = 0;        ///< units removed at `offset`
    qint64 added = 0;          ///< units inserted at `offset` in their place
    qint64 line = 0;           ///< the line holding `offset` (before and after the change)
    qint64 removed_breaks = 0; ///< line breaks among the removed units
    qint64 added_breaks = 0;   ///< line breaks among the added units
};

/// Where a change left the text, for the view to put the cursor and the selection after an undo or
/// a redo: the inserted (or re-inserted) text spans [from, to); from == to after a removal.
struct EditRange {
    qint64 from = 0;
    qint64 to = 0;
};

/// A line and a column as the application counts them: line from 1, column in code points from 0.
struct Point {
    qint64 line = 1;
    qint64 column = 0;
};

/// A piece of text prepared for the buffer away from it: validated UTF-8, counted and cut into
/// leaves. Building one touches no buffer, so a loader builds them on a worker thread and hands
/// them to the interface thread, where TextBuffer::append takes them in O(log n).
class Fragment {
public:
    Fragment();
    Fragment(Fragment&&) noexcept;
    Fragment& operator=(Fragment&&) noexcept;
    ~Fragment();

    /// From bytes the caller has checked are valid UTF-8 with LF line ends only.
    static Fragment from_utf8(std::string_view bytes);
    static Fragment from_utf16(QStringView text);

    qint64 size() const;        ///< UTF-16 units
    qint64 byte_size() const;
    qint64 breaks() const;      ///< line breaks

private:
    friend class TextBuffer;
    struct Node;
    std::unique_ptr<Node> root_;
};

class TextBuffer : public QObject {
    Q_OBJECT
public:
    explicit TextBuffer(QObject* parent = nullptr);
    ~TextBuffer() override;

    // --- Reading --------------------------------------------------------------------------

    qint64 size() const;          ///< UTF-16 units
    qint64 byte_size() const;     ///< bytes of UTF-8
    qint64 line_count() const;    ///< line breaks + 1
    bool empty() const { return size() == 0; }

    qint64 line_start(qint64 line) const;    ///< offset of the first unit of `line` (clamped)
    qint64 line_length(qint64 line) const;   ///< units of `line`, its LF not counted
    qint64 line_end(qint64 line) const { return line_start(line) + line_length(line); }
    qint64 line_at(qint64 offset) const;     ///< the line holding `offset` (clamped to the text)

    /// The unit at `offset` (QChar() outside the text).
    QChar at(qint64 offset) const;
    /// The text of [from, to) as UTF-16 (clamped to the text).
    QString text(qint64 from, qint64 to) const;
    QString line_text(qint64 line) const { return text(line_start(line), line_end(line)); }
    QString all_text() const { return text(0, size()); }

    /// Hands the UTF-8 of [from, to) to `sink` as the buffer's own spans, without a copy: what a
    /// save writes. The spans stay valid until the next change.
    void read_utf8(qint64 from, qint64 to, const std::function<void(std::string_view)>& sink) const;
    /// The UTF-8 of [from, to) as leaves of its own that no later change touches: a loaded text's
    /// bytes are shared, not copied.
    std::vector<tree::LeafBytes> keep_utf8(qint64 from, qint64 to) const;
    /// [from, to) without the Unicode white space at both ends, the bounds QString::trimmed keeps.
    EditRange trimmed_bounds() const;
    /// The first invariant of the tree that does not hold (counts, priorities, leaf sizes), or an
    /// empty string; the undo history's subtrees are checked too. O(n), for tests: Debug builds
    /// check every node an edit touches as it goes.
    QString invariant_fault() const;

    /// The application's positions: line from 1, column in code points. Out-of-range values clamp
    /// to the last line and to the end of the line.
    qint64 point_to_offset(Point point) const;
    Point offset_to_point(qint64 offset) const;

    // --- Editing --------------------------------------------------------------------------
    // Every edit, append included, emits changed() once, after the text has changed; set_text and
    // clear emit reset() instead.

    /// What an edit is, for the undo history: typed text and runs of Backspace or Delete merge
    /// into words; anything else is a step of its own (or part of the open group).
    enum class EditKind { other, typing, backspace, delete_forward };

    void insert(qint64 offset, QStringView text, EditKind kind = EditKind::other);
    void remove(qint64 from, qint64 to, EditKind kind = EditKind::other);
    /// A fragment built away from the buffer, put in at `offset` as one undo step of its own in
    /// O(log n): a big paste, encoded on a worker thread.
    void insert(qint64 offset, Fragment&& fragment);
    /// One undo step, whatever its size.
    void replace(qint64 from, qint64 to, QStringView text);
    /// Replaces the whole text; the undo history is cleared.
    void set_text(QStringView text);
    void set_text(Fragment&& text);
    void clear();

    /// Appends a fragment at the end without touching the undo history: the loader's path.
    void append(Fragment&& fragment);

    // --- Undo ------------------------------------------------------------------------------
    // Typing merges into words: EditKind::typing inserts, each right after the last, are one step
    // until a new word starts (a character that is not white space typed after white space) or
    // something else happens in between; Backspace and Delete runs merge the same way. Everything between
    // begin_undo_group and end_undo_group (nested calls count) is one step: a paste, a command.
    // Removing a big range keeps the removed leaves themselves in the step, so undoing it costs
    // O(log n), not a copy.

    void begin_undo_group();
    void end_undo_group();
    /// Stops the current typing run from merging with what comes next (a cursor move, a click).
    void break_undo_merge();
    bool can_undo() const;
    bool can_redo() const;
    EditRange undo();
    EditRange redo();
    void clear_undo();
    void set_undo_enabled(bool enabled);
    bool undo_enabled() const;

signals:
    /// Before the text changes in any way (edits, undo and redo, set_text, clear, append) and
    /// before the buffer goes away: the last moment the text as it was can be read.
    void about_to_change();
    void changed(const vexlin::text::Change& change);
    /// The whole text was replaced (set_text, clear): anything kept per line is stale.
    void reset();
    void undo_available(bool available);
    void redo_available(bool available);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace vexlin::text
