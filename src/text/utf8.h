#pragma once

#include <QChar>
#include <QStringView>

#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 as the buffer keeps it: counting, seeking by UTF-16 units, code points or line breaks, and
// the conversions to and from UTF-16. Every input here is valid UTF-8; nothing is checked again.
namespace vexlin::text::utf8 {

/// What a span of UTF-8 holds, in each of the units the buffer answers in.
struct Counts {
    std::int64_t bytes = 0;
    std::int64_t units = 0;   ///< UTF-16 code units
    std::int64_t points = 0;  ///< code points
    std::int64_t breaks = 0;  ///< LF bytes

    Counts& operator+=(const Counts& o)
    {
        bytes += o.bytes;
        units += o.units;
        points += o.points;
        breaks += o.breaks;
        return *this;
    }
    Counts& operator-=(const Counts& o)
    {
        bytes -= o.bytes;
        units -= o.units;
        points -= o.points;
        breaks -= o.breaks;
        return *this;
    }
    friend Counts operator+(Counts a, const Counts& b) { return a += b; }
    friend Counts operator-(Counts a, const Counts& b) { return a -= b; }
    bool operator==(const Counts&) const = default;
};

inline bool is_continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

/// Bytes of the sequence that `lead` starts.
inline int sequence_length(char lead)
{
    const auto b = static_cast<unsigned char>(lead);
    return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

Counts count(std::string_view bytes);

/// The largest position <= `at` that starts a code point.
std::size_t floor_boundary(std::string_view bytes, std::size_t at);

/// Where a seek stopped: the byte position and what lies before it.
using Position = Counts;

/// The prefix of `bytes` holding `units` UTF-16 units, or one unit less when that would end inside
/// a surrogate pair (the offset snaps back to the start of the pair). `units` <= count(bytes).units.
Position seek_units(std::string_view bytes, const Counts& total, std::int64_t units);
/// The prefix holding `points` code points (at most all of them).
Position seek_points(std::string_view bytes, const Counts& total, std::int64_t points);
/// The prefix that ends just after the `breaks`-th LF (1 <= breaks <= the LFs in `bytes`).
Position seek_breaks(std::string_view bytes, std::int64_t breaks);

/// The code point starting at `at` (a boundary).
char32_t decode_at(std::string_view bytes, std::size_t at);
/// The code point ending at `end` (a boundary > 0).
char32_t decode_before(std::string_view bytes, std::size_t end);

/// Writes the UTF-16 of `bytes` to `out` (room for count(bytes).units) and returns the units written.
std::size_t to_utf16(std::string_view bytes, QChar* out);
/// Writes the UTF-8 of the longest start of `text` that fits in `room` bytes at `out`, never
/// ending inside a surrogate pair, and returns its counts (`units`: how many units of `text` it
/// took). A lone surrogate becomes U+FFFD, one unit for one unit, so the lengths a caller counted
/// in UTF-16 stay true.
Counts encode_utf16(QStringView text, char* out, std::size_t room);

/// Appends the UTF-8 of the code point `c` (at most U+10FFFF, not a surrogate) to `out`.
void append_code_point(std::string& out, char32_t c);

}  // namespace vexlin::text::utf8
