#include "text/utf8.h"

#include <cstring>

namespace vexlin::text::utf8 {

namespace {

constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
constexpr std::uint64_t low_seven = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t line_feeds = 0x0A0A0A0A0A0A0A0AULL;

inline std::uint64_t load(const char* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Eight bytes at a time, one marker bit (bit 7) per byte that is a continuation byte, a lead byte
// of four, or an LF.
inline std::uint64_t continuation_marks(std::uint64_t w)
{
    return w & ~(w << 1) & high_bits;
}
inline std::uint64_t four_byte_marks(std::uint64_t w)
{
    return w & (w << 1) & (w << 2) & (w << 3) & high_bits;
}
inline std::uint64_t line_feed_marks(std::uint64_t w)
{
    const std::uint64_t v = w ^ line_feeds;
    return ~(((v & low_seven) + low_seven) | v | low_seven);
}

// How many bytes of a word carry a marker bit (bit 7).
inline std::int64_t marked(std::uint64_t marks)
{
    return std::int64_t(((marks >> 7) * 0x0101010101010101ULL) >> 56);
}

// Adds up the eight byte lanes of `lanes` (each at most 255).
inline std::int64_t lane_sum(std::uint64_t lanes)
{
    constexpr std::uint64_t even = 0x00FF00FF00FF00FFULL;
    const std::uint64_t pairs = (lanes & even) + ((lanes >> 8) & even);
    return std::int64_t((pairs * 0x0001000100010001ULL) >> 48);
}

inline Counts count_scalar(const char* p, std::size_t n)
{
    Counts c;
    c.bytes = std::int64_t(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        const bool lead = (b & 0xC0) != 0x80;
        c.points += lead;
        c.units += lead + (b >= 0xF0);
        c.breaks += b == '\n';
    }
    return c;
}

}  // namespace

Counts count(std::string_view bytes)
{
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    std::int64_t continuations = 0;
    std::int64_t fours = 0;
    std::int64_t breaks = 0;
    Counts c;
    c.bytes = std::int64_t(n);
    while (n >= 8) {
        // Each lane counts to at most 255 before it is summed.
        std::uint64_t cont = 0, four = 0, lf = 0;
        std::size_t words = std::min<std::size_t>(n / 8, 255);
        n -= words * 8;
        for (; words > 0; --words, p += 8) {
            const std::uint64_t w = load(p);
            cont += continuation_marks(w) >> 7;
            four += four_byte_marks(w) >> 7;
            lf += line_feed_marks(w) >> 7;
        }
        continuations += lane_sum(cont);
        fours += lane_sum(four);
        breaks += lane_sum(lf);
    }
    const Counts tail = count_scalar(p, n);
    c.points = std::int64_t(bytes.size()) - std::int64_t(n) - continuations + tail.points;
    c.units = c.points + fours + (tail.units - tail.points);
    c.breaks = breaks + tail.breaks;
    return c;
}

std::size_t floor_boundary(std::string_view bytes, std::size_t at)
{
    if (at >= bytes.size())
        return bytes.size();
    while (at > 0 && is_continuation(bytes[at]))
        --at;
    return at;
}

Position seek_units(std::string_view bytes, const Counts& total, std::int64_t units)
{
    if (units >= total.units)
        return total;
    if (total.bytes == total.units)  // ASCII only
        return count(bytes.substr(0, std::size_t(units)));
    const char* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t at = 0;
    std::int64_t seen = 0;
    // Whole words while the target lies beyond them: the units of a word are those of the
    // sequences that start in it.
    while (at + 8 <= n) {
        const std::uint64_t w = load(p + at);
        const std::int64_t here = 8 - marked(continuation_marks(w)) + marked(four_byte_marks(w));
        if (seen + here >= units)
            break;
        seen += here;
        at += 8;
    }
    // `at` may sit inside a sequence whose lead byte was counted: step over its continuation bytes.
    while (at < n && is_continuation(p[at]))
        ++at;
    while (at < n) {
        const int length = sequence_length(p[at]);
        const std::int64_t step = length == 4 ? 2 : 1;
        if (seen + step > units)
            break;
        seen += step;
        at += std::size_t(length);
    }
    return count(bytes.substr(0, at));
}

Position seek_points(std::string_view bytes, const Counts& total, std::int64_t points)
{
    if (points >= total.points)
        return total;
    if (total.bytes == total.points)
        return count(bytes.substr(0, std::size_t(points)));
    const char* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t at = 0;
    std::int64_t seen = 0;
    while (at + 8 <= n) {
        const std::int64_t here = 8 - marked(continuation_marks(load(p + at)));
        if (seen + here >= points)
            break;
        seen += here;
        at += 8;
    }
    while (at < n && is_continuation(p[at]))
        ++at;
    while (at < n && seen < points) {
        at += std::size_t(sequence_length(p[at]));
        ++seen;
    }
    return count(bytes.substr(0, at));
}

Position seek_breaks(std::string_view bytes, std::int64_t breaks)
{
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    const char* at = p;
    for (std::int64_t k = 0; k < breaks; ++k) {
        const void* found = std::memchr(at, '\n', std::size_t(end - at));
        if (!found)
            return count(bytes);
        at = static_cast<const char*>(found) + 1;
    }
    return count(bytes.substr(0, std::size_t(at - p)));
}

char32_t decode_at(std::string_view bytes, std::size_t at)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    const unsigned char b = s[0];
    if (b < 0x80)
        return b;
    if (b < 0xE0)
        return char32_t(b & 0x1F) << 6 | (s[1] & 0x3F);
    if (b < 0xF0)
        return char32_t(b & 0x0F) << 12 | char32_t(s[1] & 0x3F) << 6 | (s[2] & 0x3F);
    return char32_t(b & 0x07) << 18 | char32_t(s[1] & 0x3F) << 12 | char32_t(s[2] & 0x3F) << 6 | (s[3] & 0x3F);
}

char32_t decode_before(std::string_view bytes, std::size_t end)
{
    std::size_t at = end - 1;
    while (at > 0 && is_continuation(bytes[at]))
        --at;
    return decode_at(bytes, at);
}

std::size_t to_utf16(std::string_view bytes, QChar* out)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    QChar* const start = out;
    std::size_t i = 0;
    while (i < n) {
        if (i + 8 <= n && (load(bytes.data() + i) & high_bits) == 0) {
            for (int k = 0; k < 8; ++k)
                *out++ = QChar(char16_t(s[i + k]));
            i += 8;
            continue;
        }
        const unsigned char b = s[i];
        if (b < 0x80) {
            *out++ = QChar(char16_t(b));
            ++i;
        } else if (b < 0xE0) {
            *out++ = QChar(char16_t((b & 0x1F) << 6 | (s[i + 1] & 0x3F)));
            i += 2;
        } else if (b < 0xF0) {
            *out++ = QChar(char16_t((b & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F)));
            i += 3;
        } else {
            const char32_t c = decode_at(bytes, i);
            *out++ = QChar(QChar::highSurrogate(c));
            *out++ = QChar(QChar::lowSurrogate(c));
            i += 4;
        }
    }
    return std::size_t(out - start);
}

namespace {

/// Four UTF-16 units at `s`, all ASCII.
inline bool four_ascii(const QChar* s)
{
    std::uint64_t w;
    std::memcpy(&w, s, sizeof w);
    return (w & 0xFF80FF80FF80FF80ULL) == 0;
}

}  // namespace

Counts encode_utf16(QStringView text, char* out, std::size_t room)
{
    const QChar* s = text.data();
    const qsizetype n = text.size();
    auto* o = reinterpret_cast<unsigned char*>(out);
    auto* const end = o + room;
    Counts c;
    std::int64_t pairs = 0;
    qsizetype i = 0;
    while (i < n) {
        if (i + 4 <= n && end - o >= 4 && four_ascii(s + i)) {
            for (int k = 0; k < 4; ++k) {
                const char16_t u = s[i + k].unicode();
                o[k] = static_cast<unsigned char>(u);
                c.breaks += u == u'\n';
            }
            o += 4;
            i += 4;
            continue;
        }
        char32_t u = s[i].unicode();
        if (u < 0x80) {
            if (o == end)
                break;
            *o++ = static_cast<unsigned char>(u);
            c.breaks += u == u'\n';
            ++i;
        } else if (u < 0x800) {
            if (end - o < 2)
                break;
            *o++ = static_cast<unsigned char>(0xC0 | u >> 6);
            *o++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
            ++i;
        } else {
            const bool pair = QChar::isHighSurrogate(u) && i + 1 < n && s[i + 1].isLowSurrogate();
            if (end - o < (pair ? 4 : 3))
                break;
            if (pair) {
                u = QChar::surrogateToUcs4(char16_t(u), s[i + 1].unicode());
                *o++ = static_cast<unsigned char>(0xF0 | u >> 18);
                *o++ = static_cast<unsigned char>(0x80 | (u >> 12 & 0x3F));
                ++pairs;
                i += 2;
            } else {
                if (QChar::isSurrogate(u))
                    u = 0xFFFD;
                *o++ = static_cast<unsigned char>(0xE0 | u >> 12);
                ++i;
            }
            *o++ = static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
        }
    }
    c.bytes = std::int64_t(o - reinterpret_cast<unsigned char*>(out));
    c.units = i;
    c.points = i - pairs;
    return c;
}

void append_code_point(std::string& out, char32_t c)
{
    Q_ASSERT(c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF));
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace vexlin::text::utf8
