#pragma once

#include "text/leaf_bytes.h"
#include "text/utf8.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// The tree under TextBuffer: a treap (a binary search tree by position, a heap by random priority)
// whose every node holds one leaf of UTF-8 and the counts of its whole subtree. Split and join are
// the primitives: an edit cuts the tree at its ends and joins the pieces again, and a removed
// subtree stays whole for the undo history.
namespace vexlin::text::tree {

using utf8::Counts;

/// Leaves hold at most this many bytes. Join fuses or evens out two leaves that meet at a seam, so
/// leaves made by editing stay above min_leaf wherever that is possible.
#ifndef VEXLIN_TEXT_MAX_LEAF
#define VEXLIN_TEXT_MAX_LEAF 4096  // the fuzzing build sets less, so that small inputs span many leaves
#endif
inline constexpr std::size_t max_leaf = VEXLIN_TEXT_MAX_LEAF;
inline constexpr std::size_t min_leaf = max_leaf / 4;

struct Node {
    std::unique_ptr<Node> left;
    std::unique_ptr<Node> right;
    LeafBytes text;    ///< never empty
    Counts own;        ///< counts of `text`
    Counts sum;        ///< counts of the subtree
    std::uint32_t priority = 0;

    // Iterative, so that destroying a tree of any shape cannot exhaust the stack.
    ~Node();
};

using Tree = std::unique_ptr<Node>;

inline Counts total(const Node* node)
{
    return node ? node->sum : Counts{};
}

/// A tree holding `bytes` (valid UTF-8), cut into leaves of at most max_leaf bytes.
Tree build(std::string_view bytes);
/// A tree holding the UTF-8 of `text`, encoded leaf by leaf (no copy of the whole text on the way).
Tree build(QStringView text);
/// Joins two trees, `a` before `b`, in O(log n); the leaves at the seam are fused or evened out.
Tree join(Tree a, Tree b);
/// Cuts the tree before UTF-16 unit `units` (a code point boundary, within the tree).
std::pair<Tree, Tree> split(Tree tree, std::int64_t units);

/// The first invariant the tree breaks, described, or empty when it keeps them all: every leaf
/// holds 1..max_leaf bytes of whole code points and their counts, every node the sum of its
/// subtree, and no node's priority is above its parent's. O(n): for tests. Debug builds check the
/// same node by node as edits touch them.
std::string invariant_fault(const Node* root);

/// What lies before a position given in one unit; a UTF-16 offset inside a surrogate pair snaps
/// back to the start of the pair. Values are clamped to the tree.
Counts prefix_units(const Node* root, std::int64_t units);
Counts prefix_points(const Node* root, std::int64_t points);
/// What lies before the start of line `line` (from 0, clamped to the lines there are).
Counts prefix_lines(const Node* root, std::int64_t line);

/// The UTF-16 unit at `units` (inside the tree).
char16_t unit_at(const Node* root, std::int64_t units);
/// The first or last code point of a non-empty tree.
char32_t first_point(const Node* root);
char32_t last_point(const Node* root);

/// Calls `sink` for the spans of the leaves that make up bytes [from, to), in order.
void visit_bytes(const Node* root, std::int64_t from, std::int64_t to,
                 const std::function<void(std::string_view)>& sink);
/// Calls `leaf` for the leaves that hold bytes [from, to), in order, with the part of each leaf
/// that lies in the range.
void visit_leaves(const Node* root, std::int64_t from, std::int64_t to,
                  const std::function<void(const LeafBytes&, std::size_t begin, std::size_t end)>& leaf);
/// Calls `leaf` for every leaf in order (or in reverse) until it returns false.
bool each_leaf(const Node* root, const std::function<bool(std::string_view)>& leaf);
bool each_leaf_reversed(const Node* root, const std::function<bool(std::string_view)>& leaf);

}  // namespace vexlin::text::tree
