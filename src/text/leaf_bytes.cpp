/*
 * Stores the bytes of text leaves either in heap blocks of their own or packed one after another
 * in 2 MiB mappings. Each thread fills a current slab by moving a mark forward, and a count of
 * references, one per leaf plus one for that thread, decides when the mapping is released. A leaf
 * in a slab can shrink by changing its pointer or size, but growing copies it to the heap, because
 * its neighbours and leaves that share its bytes must not see them change.
 */
#include "text/leaf_bytes.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <new>

namespace vexlin::text::tree {

namespace {

constexpr std::size_t slab_size = std::size_t(2) << 20;  // one huge page

}  // namespace

struct Slab {
    char* base = nullptr;
    // Not atomic: it is changed just through the thread's own current slab, in slab_alloc() and
    // fit().
    std::size_t used = 0;
    std::atomic<std::int64_t> refs{1};  ///< its leaves, and the thread while it is current
};

namespace {

Slab* new_slab()
{
    // Twice the size, then the ends cut off: a slab starts on a huge page boundary.
    void* mapped = mmap(nullptr, 2 * slab_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    // Rounds up to the next multiple of 2 MiB. A mapping at 3 MiB gives 4 MiB: 1 MiB is cut off in
    // front, and the tail is 3 + 4 - (4 + 2) = 1 MiB.
    const std::uintptr_t aligned = (start + slab_size - 1) & ~(std::uintptr_t(slab_size) - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    if (const std::uintptr_t tail = start + 2 * slab_size - (aligned + slab_size); tail > 0)
        munmap(reinterpret_cast<void*>(aligned + slab_size), tail);
#ifdef MADV_HUGEPAGE  // Linux's; elsewhere the slab keeps the system's page size
    madvise(reinterpret_cast<void*>(aligned), slab_size, MADV_HUGEPAGE);  // advice; 4 KiB pages otherwise
#endif
    auto* slab = new Slab;
    slab->base = reinterpret_cast<char*>(aligned);
    return slab;
}

void unref(Slab* slab)
{
    // The last reference may go on another thread than the one that filled the slab; acquire and
    // release order make all earlier use of the bytes come before the unmapping.
    if (slab->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        munmap(slab->base, slab_size);
        delete slab;
    }
}

/// The slab this thread writes leaves into, kept between texts so a text built in pieces fills
/// its slabs.
struct CurrentSlab {
    Slab* slab = nullptr;
    ~CurrentSlab()
    {
        if (slab)
            unref(slab);
    }
};

thread_local CurrentSlab current;

char* slab_alloc(std::size_t size, Slab*& owner)
{
    // The size must not exceed slab_size, which uninitialized() checks; a fresh slab would not
    // hold more. What is left of the old slab stays unused.
    if (!current.slab || current.slab->used + size > slab_size) {
        if (current.slab)
            unref(current.slab);
        // Cleared before new_slab(), which can throw: the thread would otherwise keep a pointer to
        // a slab it has already given up.
        current.slab = nullptr;
        current.slab = new_slab();
    }
    char* at = current.slab->base + current.slab->used;
    current.slab->used += size;
    current.slab->refs.fetch_add(1, std::memory_order_relaxed);
    owner = current.slab;
    return at;
}

}  // namespace

LeafBytes::LeafBytes(std::string_view bytes)
{
    if (bytes.empty())
        return;
    data_ = new char[bytes.size()];
    std::memcpy(data_, bytes.data(), bytes.size());
    size_ = std::uint32_t(bytes.size());
    capacity_ = size_;
}

LeafBytes LeafBytes::in_slab(std::string_view bytes)
{
    LeafBytes leaf = uninitialized(bytes.size(), true);
    std::memcpy(leaf.data_, bytes.data(), bytes.size());
    return leaf;
}

LeafBytes LeafBytes::uninitialized(std::size_t size, bool slab)
{
    LeafBytes leaf;
    if (size == 0)
        return leaf;
    // A request larger than a slab falls back to the heap. In a slab capacity_ stays 0.
    if (slab && size <= slab_size) {
        leaf.data_ = slab_alloc(size, leaf.slab_);
    } else {
        leaf.data_ = new char[size];
        leaf.capacity_ = std::uint32_t(size);
    }
    leaf.size_ = std::uint32_t(size);
    return leaf;
}

LeafBytes::LeafBytes(LeafBytes&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_), slab_(other.slab_)
{
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
    other.slab_ = nullptr;
}

LeafBytes& LeafBytes::operator=(LeafBytes&& other) noexcept
{
    if (this != &other) {
        release();
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(slab_, other.slab_);
    }
    return *this;
}

LeafBytes::~LeafBytes()
{
    release();
}

void LeafBytes::release()
{
    if (slab_)
        unref(slab_);
    else
        delete[] data_;
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    slab_ = nullptr;
}

void LeafBytes::to_heap(std::size_t capacity)
{
    // The new block is filled before release(), which may free or unmap the old bytes.
    char* moved = new char[capacity];
    const std::uint32_t size = size_;
    if (size > 0)
        std::memcpy(moved, data_, size);
    release();
    data_ = moved;
    size_ = size;
    capacity_ = std::uint32_t(capacity);
}

void LeafBytes::fit(std::size_t size)
{
    if (size >= size_)
        return;
    // Room goes back only while this leaf is the last one in the thread's current slab; otherwise
    // just the size shrinks. The leaf must not be shared yet, since the next leaf may overwrite
    // what is given back.
    if (slab_ && slab_ == current.slab && data_ + size_ == slab_->base + slab_->used)
        slab_->used -= size_ - size;
    size_ = std::uint32_t(size);
}

void LeafBytes::append(std::string_view bytes)
{
    const std::size_t need = size_ + bytes.size();
    // Half as much again is reserved, so repeated typing rarely allocates: 1000 bytes plus 200
    // need 1200 and get room for 1800.
    if (slab_ || need > capacity_)
        to_heap(std::max(need, need + need / 2));
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ = std::uint32_t(need);
}

void LeafBytes::prepend(std::string_view bytes)
{
    const std::size_t need = size_ + bytes.size();
    if (slab_ || need > capacity_)
        to_heap(std::max(need, need + need / 2));
    // The old bytes move within their own block, so the ranges can overlap and memcpy would not
    // do.
    std::memmove(data_ + bytes.size(), data_, size_);
    std::memcpy(data_, bytes.data(), bytes.size());
    size_ = std::uint32_t(need);
}

LeafBytes LeafBytes::share(std::size_t begin, std::size_t end) const
{
    assert(begin <= end && end <= size_);  // this file builds without Qt too (cmake/qt-free)
    // Heap bytes are copied because the owner may change them in place. An empty range takes no
    // reference, so it cannot keep a slab alive.
    if (!slab_ || begin == end)
        return LeafBytes(std::string_view(data_ + begin, end - begin));
    LeafBytes leaf;
    leaf.data_ = data_ + begin;
    leaf.size_ = std::uint32_t(end - begin);
    leaf.slab_ = slab_;
    slab_->refs.fetch_add(1, std::memory_order_relaxed);
    return leaf;
}

void LeafBytes::drop_front(std::size_t count)
{
    if (slab_)
        data_ += count;  // the slab keeps the bytes until its last leaf goes
    else
        std::memmove(data_, data_ + count, size_ - count);
    size_ -= std::uint32_t(count);
}

void LeafBytes::truncate(std::size_t size)
{
    // Can only shorten. The cut bytes stay in the slab, where a shared leaf may still use them.
    size_ = std::uint32_t(std::min<std::size_t>(size, size_));
}

}  // namespace vexlin::text::tree
