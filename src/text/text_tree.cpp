#include "text/text_tree.h"

#include <QChar>

#include <algorithm>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vexlin::text::tree {

namespace {

// Priorities need only be independent of the text and of each other; each thread draws its own
// sequence (started apart by the address of its state), so fragments can be built on a worker.
std::uint32_t random_priority()
{
    // The state is local to the thread, so drawing a number needs no lock, and two threads alive
    // together have different addresses and so different starting points.
    thread_local std::uint64_t state = 0x9E3779B97F4A7C15ULL ^ std::uint64_t(reinterpret_cast<std::uintptr_t>(&state));
    // The step is odd, so the state runs through all 64-bit values before it repeats; the shifts
    // and multiplications below spread its bits, and the upper half becomes the priority.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return std::uint32_t((z ^ (z >> 31)) >> 32);
}

/// The largest leaf: max_leaf, or one code point where max_leaf is smaller (a fuzzing build).
constexpr std::size_t largest_leaf = std::max<std::size_t>(max_leaf, 4);

/// A leaf whose bytes were just written: its counts are those of its bytes. Debug builds only, as
/// it reads the leaf.
void check_leaf([[maybe_unused]] const Node& n)
{
    Q_ASSERT(!n.text.empty() && n.text.size() <= largest_leaf);
    Q_ASSERT(!utf8::is_continuation(n.text[0]));
    Q_ASSERT(n.own == utf8::count(n.text));
}

/// Brings a node's totals up to date from its leaf and its children, which must be up to date:
/// every node an edit touches passes here, so the tree's invariants are checked where it changes.
void update(Node& n)
{
    const Node* left = n.left.get();
    const Node* right = n.right.get();
    Q_ASSERT(!n.text.empty() && n.text.size() <= largest_leaf && n.own.bytes == std::int64_t(n.text.size()));
    Q_ASSERT(!left || (left->priority <= n.priority && left->sum == left->own + total(left->left.get()) +
                                                                       total(left->right.get())));
    Q_ASSERT(!right || (right->priority <= n.priority && right->sum == right->own + total(right->left.get()) +
                                                                          total(right->right.get())));
    n.sum = n.own + total(left) + total(right);
}

Tree make_leaf(LeafBytes text, const Counts& counts)
{
    auto node = std::make_unique<Node>();
    node->text = std::move(text);
    node->own = counts;
    node->sum = counts;
    node->priority = random_priority();
    check_leaf(*node);
    return node;
}

// Everything in `a` comes before everything in `b`. The root with the higher priority stays on top
// and the other tree sinks into its inner side: with 9 over `a` and 5 over `b`, `b` is merged into
// the right subtree of `a`. The recursion follows one inner spine of each tree, so its expected
// depth is logarithmic.
Tree merge(Tree a, Tree b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    if (a->priority > b->priority) {
        a->right = merge(std::move(a->right), std::move(b));
        update(*a);
        return a;
    }
    b->left = merge(std::move(a), std::move(b->left));
    update(*b);
    return b;
}

Node& first_leaf(Node& n)
{
    Node* at = &n;
    while (at->left)
        at = at->left.get();
    return *at;
}

Node& last_leaf(Node& n)
{
    Node* at = &n;
    while (at->right)
        at = at->right.get();
    return *at;
}

// Edits of the first or last leaf, with the sums on the way down brought up to date.
void add_to_last(Node& n, std::string_view bytes, const Counts& counts)
{
    if (n.right) {
        add_to_last(*n.right, bytes, counts);
    } else {
        n.text.append(bytes);
        n.own += counts;
        check_leaf(n);
    }
    update(n);
}

void add_to_first(Node& n, std::string_view bytes, const Counts& counts)
{
    if (n.left) {
        add_to_first(*n.left, bytes, counts);
    } else {
        n.text.prepend(bytes);
        n.own += counts;
        check_leaf(n);
    }
    update(n);
}

std::string take_head_of_first(Node& n, std::size_t bytes, Counts& counts)
{
    std::string head;
    if (n.left) {
        head = take_head_of_first(*n.left, bytes, counts);
    } else {
        head = std::string(std::string_view(n.text).substr(0, bytes));
        n.text.drop_front(bytes);
        counts = utf8::count(head);
        n.own -= counts;
        check_leaf(n);
    }
    update(n);
    return head;
}

std::string take_tail_of_last(Node& n, std::size_t from, Counts& counts)
{
    std::string tail;
    if (n.right) {
        tail = take_tail_of_last(*n.right, from, counts);
    } else {
        tail = std::string(std::string_view(n.text).substr(from));
        n.text.truncate(from);
        counts = utf8::count(tail);
        n.own -= counts;
        check_leaf(n);
    }
    update(n);
    return tail;
}

/// Removes the first leaf and returns what is left of the tree; its text goes to `text`.
Tree remove_first(Tree t, LeafBytes& text, Counts& counts)
{
    if (t->left) {
        t->left = remove_first(std::move(t->left), text, counts);
        update(*t);
        return t;
    }
    // A first leaf has no left child, so its right subtree can take its place. The priorities
    // there are no higher than the leaf's own, hence no higher than its parent's, and the heap
    // order holds.
    text = std::move(t->text);
    counts = t->own;
    return std::move(t->right);
}

/// Gathers the leaves at the seam of `a` and `b` into one, or evens them out when one is small.
void mend_seam(Tree& a, Tree& b)
{
    Node& last = last_leaf(*a);
    Node& first = first_leaf(*b);
    const std::size_t left = last.text.size();
    const std::size_t right = first.text.size();
    if (left + right <= max_leaf) {
        LeafBytes text;
        Counts counts;
        // This can leave `b` null, when it held a single leaf; merge then simply returns `a`. The
        // leaf is taken out before its text is appended, so the text exists in one tree at a time.
        b = remove_first(std::move(b), text, counts);
        add_to_last(*a, text, counts);
    } else if (left < min_leaf) {
        // Half the difference moves over. With 200 bytes on the left and 4000 on the right, 1900
        // move and both leaves hold 2100, or slightly different sizes if the cut had to step back
        // to a code point boundary.
        std::size_t cut = utf8::floor_boundary(first.text, (right - left) / 2);
        // With a tiny max_leaf the half can lie inside the first code point. One whole code point
        // is moved then, so that the short leaf still grows.
        if (cut == 0)
            cut = std::size_t(utf8::sequence_length(first.text[0]));
        Counts counts;
        const std::string head = take_head_of_first(*b, cut, counts);
        add_to_last(*a, head, counts);
    } else if (right < min_leaf) {
        // The mirrored case, with the cut measured from the leaf's start: 4000 on the left and 200
        // on the right give 4000 - 1900 = 2100, and the bytes from there on move right.
        std::size_t cut = utf8::floor_boundary(last.text, left - (left - right) / 2);
        if (cut == 0)
            cut = std::size_t(utf8::sequence_length(last.text[0]));
        Counts counts;
        const std::string tail = take_tail_of_last(*a, cut, counts);
        add_to_first(*b, tail, counts);
    }
}

// Finds the leaf where the running total of `metric` reaches `value` (1 <= value <= the total).
struct Found {
    const Node* node = nullptr;
    Counts before;           ///< counts of everything before the leaf
    std::int64_t within = 0;  ///< `value` counted from the leaf's start
};

// Suppose leaves of 10, 20 and 5 units with the middle one at the root, and a value of 25. The
// left subtree accounts for 10, the remaining 15 fit into the root's 20, so the root is found with
// `before` at 10 and `within` at 15.
Found locate(const Node* n, std::int64_t Counts::*metric, std::int64_t value)
{
    Found found;
    while (n) {
        const Counts left = total(n->left.get());
        // Equality goes left: a value of 10 in that example ends in the first leaf with `within`
        // at 10, its very end, not at the start of the second.
        if (value <= left.*metric) {
            n = n->left.get();
            continue;
        }
        value -= left.*metric;
        found.before += left;
        if (value <= n->own.*metric || !n->right) {
            found.node = n;
            found.within = value;
            return found;
        }
        value -= n->own.*metric;
        found.before += n->own;
        n = n->right.get();
    }
    return found;
}

void build_sums(Node& n)
{
    if (n.left)
        build_sums(*n.left);
    if (n.right)
        build_sums(*n.right);
    update(n);
}

}  // namespace

namespace {

/// Subtrees of at least this many nodes give the memory freed with them back to the system.
constexpr std::size_t big_tree_nodes = 16384;

/// The nodes of a loaded text were allocated on the loader's workers, in the heaps (arenas) glibc
/// keeps per thread; freed, they stay in those heaps, resident, until trimmed: a big text that goes
/// (replaced, cleared, a cancelled open) would leave tens of MiB behind.
void give_back_free_memory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace

Node::~Node()
{
    std::vector<Tree> pending;
    if (left)
        pending.push_back(std::move(left));
    if (right)
        pending.push_back(std::move(right));
    std::size_t freed = 0;
    while (!pending.empty()) {
        Tree n = std::move(pending.back());
        pending.pop_back();
        if (n->left)
            pending.push_back(std::move(n->left));
        if (n->right)
            pending.push_back(std::move(n->right));
        ++freed;
    }
    if (freed >= big_tree_nodes) {
        std::vector<Tree>().swap(pending);
        give_back_free_memory();
    }
}

namespace {

/// Builds a Cartesian tree over leaves handed over in order: the right spine on a stack, O(leaves).
class Builder {
public:
    // The stack holds the right spine, priorities falling from the root down. A new leaf pops the
    // nodes it outranks, adopts them as its left subtree and takes their place. Priorities 5, 3,
    // 4: 3 hangs to the right of 5, then 4 pops 3, takes it as left child and becomes the right
    // child of 5.
    void add(LeafBytes text, const Counts& counts)
    {
        Tree leaf = make_leaf(std::move(text), counts);
        Node* popped = nullptr;
        while (!spine_.empty() && spine_.back()->priority < leaf->priority) {
            popped = spine_.back();
            spine_.pop_back();
        }
        // Taken before the move below empties `leaf`; the stack needs the address while the tree
        // owns the node.
        Node* raw = leaf.get();
        if (spine_.empty()) {
            if (popped)
                leaf->left = std::move(root_);
            root_ = std::move(leaf);
        } else {
            leaf->left = std::move(spine_.back()->right);
            spine_.back()->right = std::move(leaf);
        }
        spine_.push_back(raw);
    }

    // Adding leaves moves whole subtrees about without touching sums, so they are computed once
    // here, children first. Before this call the tree must not be searched.
    Tree finish()
    {
        if (root_)
            build_sums(*root_);
        return std::move(root_);
    }

private:
    Tree root_;
    std::vector<Node*> spine_;
};

}  // namespace

Tree build(std::string_view bytes)
{
    Builder builder;
    const bool slab = bytes.size() >= slab_worthy;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = utf8::floor_boundary(bytes, at + max_leaf);
        // A code point longer than max_leaf would leave the piece empty and the loop standing
        // still, so it is taken whole, even though the leaf then exceeds the limit.
        if (end == at)
            end = at + std::size_t(utf8::sequence_length(bytes[at]));
        const std::string_view piece = bytes.substr(at, end - at);
        builder.add(slab ? LeafBytes::in_slab(piece) : LeafBytes(piece), utf8::count(piece));
        at = end;
    }
    return builder.finish();
}

Tree build(QStringView text)
{
    Builder builder;
    const bool slab = std::size_t(text.size()) >= slab_worthy;
    while (!text.isEmpty()) {
        // Encoded straight into the leaf's slab, whose unused room is given back; or through a
        // scratch buffer, so a heap leaf takes only what it needs.
        LeafBytes leaf;
        Counts counts;
        if (slab) {
            leaf = LeafBytes::uninitialized(max_leaf, true);
            counts = utf8::encode_utf16(text, leaf.data(), max_leaf);
            leaf.fit(std::size_t(counts.bytes));
        } else {
            char scratch[max_leaf];
            counts = utf8::encode_utf16(text, scratch, max_leaf);
            leaf = LeafBytes(std::string_view(scratch, std::size_t(counts.bytes)));
        }
        builder.add(std::move(leaf), counts);
        // The encoder may stop before the end of the text, when the leaf is full; `counts.units`
        // tells how much of the UTF-16 input it used up.
        text = text.sliced(counts.units);
    }
    return builder.finish();
}

Tree join(Tree a, Tree b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    // Mending changes leaf contents and may remove a node, but no priorities, so merge still finds
    // two proper heaps.
    mend_seam(a, b);
    return merge(std::move(a), std::move(b));
}

std::pair<Tree, Tree> split(Tree t, std::int64_t units)
{
    if (!t)
        return {};
    const std::int64_t left = total(t->left.get()).units;
    if (units <= left) {
        auto [a, b] = split(std::move(t->left), units);
        t->left = std::move(b);
        update(*t);
        return {std::move(a), std::move(t)};
    }
    if (units >= left + t->own.units) {
        auto [a, b] = split(std::move(t->right), units - left - t->own.units);
        t->right = std::move(a);
        update(*t);
        return {std::move(t), std::move(b)};
    }
    // The cut falls inside this node's leaf: the head stays here, the tail becomes a leaf of its
    // own at the front of the right part.
    const utf8::Position cut = utf8::seek_units(t->text, t->own, units - left);
    Q_ASSERT(cut.bytes > 0 && cut.bytes < t->own.bytes);  // a boundary strictly inside the leaf
    LeafBytes tail(std::string_view(t->text).substr(std::size_t(cut.bytes)));
    Tree tail_leaf = make_leaf(std::move(tail), t->own - cut);
    // The tail takes the place of a part of this node: with its priority, it can rise no higher
    // than the node did wherever the right part is put (a fresh one could put it above its parent).
    tail_leaf->priority = t->priority;
    t->text.truncate(std::size_t(cut.bytes));
    t->own = cut;
    check_leaf(*t);
    Tree right = merge(std::move(tail_leaf), std::move(t->right));
    update(*t);
    return {std::move(t), std::move(right)};
}

namespace {

/// Whether the last sequence of `bytes` (valid UTF-8 but perhaps cut short) is whole.
bool ends_whole(std::string_view bytes)
{
    const std::size_t last = utf8::floor_boundary(bytes, bytes.size() - 1);
    return last + std::size_t(utf8::sequence_length(bytes[last])) == bytes.size();
}

}  // namespace

std::string invariant_fault(const Node* root)
{
    std::string fault;
    std::int64_t index = 0;  // of the node in the order of the text
    // Checks the subtree of `n`, whose priority is at most `ceiling`, and returns its counts.
    const std::function<Counts(const Node*, std::uint32_t)> check = [&](const Node* n, std::uint32_t ceiling) {
        if (!n || !fault.empty())
            return Counts{};
        const Counts left = check(n->left.get(), n->priority);
        const std::string at = "leaf " + std::to_string(index++) + ": ";
        if (!fault.empty())
            return Counts{};
        if (n->priority > ceiling)
            fault = at + "priority above its parent's";
        else if (n->text.empty() || n->text.size() > largest_leaf)
            fault = at + std::to_string(n->text.size()) + " bytes";
        else if (utf8::is_continuation(n->text[0]) || !ends_whole(n->text))
            fault = at + "starts or ends inside a sequence";
        else if (n->own != utf8::count(n->text))
            fault = at + "its counts are not those of its bytes";
        const Counts right = check(n->right.get(), n->priority);
        if (fault.empty() && n->sum != left + n->own + right)
            fault = at + "the counts of its subtree are not the sum of its parts";
        return n->sum;
    };
    check(root, root ? root->priority : 0);
    return fault;
}

Counts prefix_units(const Node* root, std::int64_t units)
{
    // Values at or beyond either end are answered here, which leaves locate a non-empty tree and a
    // value within its range.
    if (!root || units <= 0)
        return {};
    if (units >= root->sum.units)
        return root->sum;
    const Found f = locate(root, &Counts::units, units);
    return f.before + utf8::seek_units(f.node->text, f.node->own, f.within);
}

Counts prefix_points(const Node* root, std::int64_t points)
{
    if (!root || points <= 0)
        return {};
    if (points >= root->sum.points)
        return root->sum;
    const Found f = locate(root, &Counts::points, points);
    return f.before + utf8::seek_points(f.node->text, f.node->own, f.within);
}

Counts prefix_lines(const Node* root, std::int64_t line)
{
    if (!root || line <= 0)
        return {};
    line = std::min(line, root->sum.breaks);
    if (line == 0)
        return {};
    const Found f = locate(root, &Counts::breaks, line);
    return f.before + utf8::seek_breaks(f.node->text, f.within);
}

char16_t unit_at(const Node* root, std::int64_t units)
{
    // The unit at index i is reached when the running total is i + 1. Searching for i itself would
    // end in the previous leaf when the unit is the first of its leaf.
    const Found f = locate(root, &Counts::units, units + 1);
    const std::int64_t within = units - f.before.units;
    const utf8::Position at = utf8::seek_units(f.node->text, f.node->own, within);
    const char32_t c = utf8::decode_at(f.node->text, std::size_t(at.bytes));
    if (c < 0x10000)
        return char16_t(c);
    // The seek snaps back to the start of a surrogate pair, so landing exactly on `within` means
    // the high half was asked for, and landing one short means the low half.
    return at.units == within ? QChar::highSurrogate(c) : QChar::lowSurrogate(c);
}

char32_t first_point(const Node* root)
{
    const Node* n = root;
    while (n->left)
        n = n->left.get();
    return utf8::decode_at(n->text, 0);
}

char32_t last_point(const Node* root)
{
    const Node* n = root;
    while (n->right)
        n = n->right.get();
    return utf8::decode_before(n->text, n->text.size());
}

void visit_bytes(const Node* n, std::int64_t from, std::int64_t to,
                 const std::function<void(std::string_view)>& sink)
{
    visit_leaves(n, from, to, [&sink](const LeafBytes& leaf, std::size_t begin, std::size_t end) {
        sink(std::string_view(leaf).substr(begin, end - begin));
    });
}

void visit_leaves(const Node* n, std::int64_t from, std::int64_t to,
                  const std::function<void(const LeafBytes&, std::size_t, std::size_t)>& leaf)
{
    // Positions are relative to the start of `n`'s subtree.
    while (n && from < to) {
        const std::int64_t left = total(n->left.get()).bytes;
        const std::int64_t own_end = left + n->own.bytes;
        if (from < left)
            visit_leaves(n->left.get(), from, std::min(to, left), leaf);
        const std::int64_t s = std::max(from, left);
        const std::int64_t e = std::min(to, own_end);
        if (s < e)
            leaf(n->text, std::size_t(s - left), std::size_t(e - left));
        if (to <= own_end)
            return;
        from = std::max<std::int64_t>(from - own_end, 0);
        to -= own_end;
        n = n->right.get();
    }
}

bool each_leaf(const Node* n, const std::function<bool(std::string_view)>& leaf)
{
    while (n) {
        // A false from the left subtree is passed up at once, so a stop requested deep down ends
        // the whole walk. Right children are handled by the loop, without recursion.
        if (n->left && !each_leaf(n->left.get(), leaf))
            return false;
        if (!leaf(n->text))
            return false;
        n = n->right.get();
    }
    return true;
}

bool each_leaf_reversed(const Node* n, const std::function<bool(std::string_view)>& leaf)
{
    while (n) {
        if (n->right && !each_leaf_reversed(n->right.get(), leaf))
            return false;
        if (!leaf(n->text))
            return false;
        n = n->left.get();
    }
    return true;
}

}  // namespace vexlin::text::tree
