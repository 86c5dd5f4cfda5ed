#pragma once

#include <QHash>
#include <QTextLayout>

#include <list>
#include <memory>

namespace vexlin::text {

/// One window of one line, laid out.
struct LaidOutWindow {
    std::unique_ptr<QTextLayout> layout;
    qint64 from = 0;      ///< first column of the line in the layout
    qint64 to = 0;        ///< column after the last
    qreal height = 0;     ///< of its display lines, without any spacing
    bool right_to_left = false;
    int preedit_at = -1;  ///< where the input method's preedit text sits in the layout, if there
    int preedit_length = 0;
};

/// The layouts the view keeps, least recently used first out: bounded in entries and in the
/// units of text they hold, so scrolling through a big text never grows memory.
class LayoutCache {
public:
    struct Key {
        qint64 line = 0;
        qint64 window = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };

    LayoutCache(qsizetype max_entries, qint64 max_units);

    /// The entry for `key`, now the most recently used; nullptr when it is not kept.
    LaidOutWindow* find(const Key& key);
    LaidOutWindow& insert(const Key& key, LaidOutWindow window);

    /// After an edit at `column` of `line` that removed `removed_breaks` and added `added_breaks`
    /// line breaks: drops the layouts of the lines it touched, but for the windows of `line` that
    /// end well before the edit, and renumbers the lines after it.
    void lines_changed(qint64 line, qint64 column, qint64 removed_breaks, qint64 added_breaks);
    void remove_line(qint64 line);
    void remove(const Key& key);
    void clear();

    qsizetype entries() const { return qsizetype(order_.size()); }
    qint64 units() const { return units_; }
    /// Entries the oldest-first eviction may not drop: the ones the view is painting.
    void set_pinned(qsizetype pinned) { pinned_ = pinned; }

private:
    struct Slot {
        Key key;
        LaidOutWindow window;
    };
    void evict();

    qsizetype max_entries_;
    qint64 max_units_;
    qsizetype pinned_ = 0;
    qint64 units_ = 0;
    std::list<Slot> order_;  // most recent first
    QHash<Key, std::list<Slot>::iterator> index_;
};

inline size_t qHash(const LayoutCache::Key& key, size_t base = 0)
{
    return qHashMulti(base, key.line, key.window);
}

}  // namespace vexlin::text
