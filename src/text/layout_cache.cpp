/*
 * Keeps laid-out windows in a list ordered by use, with a hash from key to list node beside it. A
 * lookup moves its node to the front, an insertion puts one there and evicts from the back, and an
 * edit drops or renumbers entries. The list, the hash and the unit count have to change together.
 */
#include "text/layout_cache.h"

#include "text/line_windows.h"

namespace vexlin::text {

LayoutCache::LayoutCache(qsizetype max_entries, qint64 max_units)
    : max_entries_(max_entries), max_units_(max_units)
{
}

LaidOutWindow* LayoutCache::find(const Key& key)
{
    const auto found = index_.constFind(key);
    if (found == index_.cend())
        return nullptr;
    // splice relinks the node without moving it, so the iterator in index_ and pointers to the
    // window stay valid.
    order_.splice(order_.begin(), order_, found.value());
    return &order_.front().window;
}

LaidOutWindow& LayoutCache::insert(const Key& key, LaidOutWindow window)
{
    // An entry already under this key goes first, and its units with it, or they would be counted
    // twice.
    if (const auto found = index_.constFind(key); found != index_.cend()) {
        units_ -= found.value()->window.to - found.value()->window.from;
        order_.erase(found.value());
        index_.erase(found);
    }
    units_ += window.to - window.from;
    order_.push_front(Slot{key, std::move(window)});
    index_.insert(key, order_.begin());
    evict();
    return order_.front().window;
}

void LayoutCache::evict()
{
    // One entry stays even with nothing pinned, so the window insert() has just put in front
    // survives.
    while (qsizetype(order_.size()) > qMax<qsizetype>(1, pinned_)
           && (qsizetype(order_.size()) > max_entries_ || units_ > max_units_)) {
        Slot& last = order_.back();
        units_ -= last.window.to - last.window.from;
        index_.remove(last.key);
        order_.pop_back();
    }
    // Over the budget only by what may not be evicted.
    Q_ASSERT(qsizetype(order_.size()) <= qMax<qsizetype>(1, pinned_) ||
             (qsizetype(order_.size()) <= max_entries_ && units_ <= max_units_));
    Q_ASSERT(qsizetype(index_.size()) == qsizetype(order_.size()));
}

void LayoutCache::lines_changed(qint64 line, qint64 column, qint64 removed_breaks, qint64 added_breaks)
{
    const qint64 last_touched = line + removed_breaks;
    const qint64 shift = added_breaks - removed_breaks;
    // The hash is rebuilt during the walk because renumbering changes keys; the list keeps its
    // order of use.
    index_.clear();
    for (auto it = order_.begin(); it != order_.end();) {
        // With an edit at column 5000, window 1 stays, as 2 × 2048 + 64 = 4160, and window 2 goes,
        // as 6208 is past the edit.
        const bool before_edit = it->key.line == line && (it->key.window + 1) * windows::size + windows::cut_reach <= column;
        if (it->key.line >= line && it->key.line <= last_touched && !before_edit) {
            units_ -= it->window.to - it->window.from;
            it = order_.erase(it);
            continue;
        }
        if (it->key.line > last_touched)
            it->key.line += shift;
        index_.insert(it->key, it);
        ++it;
    }
}

void LayoutCache::remove_line(qint64 line)
{
    // At column 0 no window counts as before the edit, so the whole line is dropped.
    lines_changed(line, 0, 0, 0);
}

void LayoutCache::remove(const Key& key)
{
    const auto found = index_.constFind(key);
    if (found == index_.cend())
        return;
    units_ -= found.value()->window.to - found.value()->window.from;
    order_.erase(found.value());
    index_.erase(found);
}

void LayoutCache::clear()
{
    order_.clear();
    index_.clear();
    units_ = 0;
}

}  // namespace vexlin::text
