#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vexlin::text::tree {

struct Slab;

/// The bytes of one leaf: on the heap, or in a slab shared with the other leaves of a big text.
///
/// A loaded text is written once into slabs of 2 MiB that the kernel is asked to back with huge
/// pages, so it costs one page fault per slab rather than one per 4 KiB (where faults are slow, as
/// on a virtual machine, they are most of a load's time). A leaf in a slab never grows there: the
/// first edit that makes it longer moves it to the heap, and a slab goes back to the system when
/// its last leaf goes.
class LeafBytes {
public:
    LeafBytes() = default;
    /// A copy of `bytes` on the heap.
    explicit LeafBytes(std::string_view bytes);
    /// A copy of `bytes` in the current slab of this thread.
    static LeafBytes in_slab(std::string_view bytes);
    /// Room for `size` bytes in the current slab of this thread (or the heap), for the caller to
    /// fill through data().
    static LeafBytes uninitialized(std::size_t size, bool slab);

    LeafBytes(LeafBytes&& other) noexcept;
    LeafBytes& operator=(LeafBytes&& other) noexcept;
    LeafBytes(const LeafBytes&) = delete;
    LeafBytes& operator=(const LeafBytes&) = delete;
    ~LeafBytes();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    char operator[](std::size_t i) const { return data_[i]; }
    char* data() { return data_; }
    operator std::string_view() const { return {data_, size_}; }

    /// A leaf of its own with bytes [begin, end) of this one that no edit of this one changes: in a
    /// slab the same bytes (a slab's bytes are written once), on the heap a copy.
    LeafBytes share(std::size_t begin, std::size_t end) const;

    /// Shrinks a leaf just made with room to spare to `size` bytes; in a slab the rest goes back.
    void fit(std::size_t size);

    void append(std::string_view bytes);
    void prepend(std::string_view bytes);
    void drop_front(std::size_t count);
    void truncate(std::size_t size);

private:
    void release();
    /// Moves the bytes to the heap with room for at least `capacity`.
    void to_heap(std::size_t capacity);

    char* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;  ///< of the heap block; 0 in a slab
    Slab* slab_ = nullptr;
};

/// Texts at least this long are written to slabs when they are built whole.
#ifndef VEXLIN_TEXT_SLAB_WORTHY
#define VEXLIN_TEXT_SLAB_WORTHY (64 * 1024)  // the fuzzing build sets less, to reach slabs often
#endif
inline constexpr std::size_t slab_worthy = VEXLIN_TEXT_SLAB_WORTHY;

}  // namespace vexlin::text::tree
