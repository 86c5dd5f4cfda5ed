#include "text/utf8.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VEXLIN_HAVE_SSSE3_ENCODER 1
#endif

namespace vexlin::text::utf8 {

namespace {

constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
constexpr std::uint64_t low_seven = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t line_feeds = 0x0A0A0A0A0A0A0A0AULL;

// `memcpy` allows a load from any alignment. The byte order of the word depends on the machine,
// but callers only count marks or test for none, so the order doesn't matter.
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
    // The shift brings each byte's bit 6 up to bit 7, so a mark survives only for the pattern
    // 10xxxxxx. Bits that spill into the neighbouring byte land in its low bits and are masked
    // off.
    return w & ~(w << 1) & high_bits;
}
inline std::uint64_t four_byte_marks(std::uint64_t w)
{
    return w & (w << 1) & (w << 2) & (w << 3) & high_bits;
}
inline std::uint64_t line_feed_marks(std::uint64_t w)
{
    // An LF byte becomes 0 here. Adding 0x7F to the low seven bits then sets bit 7 for anything
    // but 0, and the inversion leaves 0x80 just for the LFs. The largest sum is 0x7F + 0x7F =
    // 0xFE, so no carry reaches the next byte and the marks are exact.
    const std::uint64_t v = w ^ line_feeds;
    return ~(((v & low_seven) + low_seven) | v | low_seven);
}

// How many bytes of a word carry a marker bit (bit 7).
inline std::int64_t marked(std::uint64_t marks)
{
    // The multiplication gathers the sum of all eight 0-or-1 bytes in the top byte; it is at most
    // 8, so it can't overflow.
    return std::int64_t(((marks >> 7) * 0x0101010101010101ULL) >> 56);
}

// Adds up the eight byte lanes of `lanes` (each at most 255).
inline std::int64_t lane_sum(std::uint64_t lanes)
{
    constexpr std::uint64_t even = 0x00FF00FF00FF00FFULL;
    // Neighbouring lanes are added into 16-bit ones first, because the full sum can reach 8 * 255
    // = 2040, too much for a byte.
    const std::uint64_t pairs = (lanes & even) + ((lanes >> 8) & even);
    return std::int64_t((pairs * 0x0001000100010001ULL) >> 48);
}

// Classifies each byte by itself, so the span may start or end in the middle of a sequence.
// `count` relies on this for its last bytes.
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
        // A word adds at most 1 to a lane, so 255 words fit; a 256th could wrap the lane and carry
        // into its neighbour.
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
    // `n` is now the tail length (0 to 7), so the difference is the bytes covered by words. For
    // "é", LF, "😀", "x" that is 8 bytes with 4 continuations: 4 points, and 5 units with the one
    // four-byte lead.
    c.points = std::int64_t(bytes.size()) - std::int64_t(n) - continuations + tail.points;
    c.units = c.points + fours + (tail.units - tail.points);
    c.breaks = breaks + tail.breaks;
    return c;
}

std::size_t floor_boundary(std::string_view bytes, std::size_t at)
{
    if (at >= bytes.size())
        return bytes.size();
    // In valid text this steps back at most three bytes.
    while (at > 0 && is_continuation(bytes[at]))
        --at;
    return at;
}

Position seek_units(std::string_view bytes, const Counts& total, std::int64_t units)
{
    // `total` must be the counts of these same `bytes`: it decides both this exit and the ASCII
    // shortcut below.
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
        // Stops before the word in which the target is reached, leaving the exact place to the
        // sequence loop.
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
        // A target inside a surrogate pair stops before it: in "a😀b", 2 units gives the prefix
        // "a", since 1 + 2 > 2.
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
    // One byte per code point means ASCII, where the point index is the byte offset.
    if (total.bytes == total.points)
        return count(bytes.substr(0, std::size_t(points)));
    const char* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t at = 0;
    std::int64_t seen = 0;
    while (at + 8 <= n) {
        // A four-byte sequence is one point, so its lead needs no extra count here.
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
        // Searching raw bytes is enough, as every byte of a multi-byte sequence is 0x80 or above
        // and can't equal LF. With fewer LFs than asked for, the result covers the whole input.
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
    // `end` must be above 0, or the unsigned subtraction wraps.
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
        // Tried again after every sequence, so ASCII runs between other characters also go eight
        // at a time.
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

#ifdef VEXLIN_HAVE_SSSE3_ENCODER

/// For each set of ASCII units among eight (bit i: unit i), the byte shuffle that packs the units'
/// encodings together: both bytes of a two-byte unit, the low byte alone of an ASCII one.
struct PackTable {
    alignas(16) std::uint8_t order[256][16];
    std::uint8_t length[256];
};

constexpr PackTable make_pack_table()
{
    PackTable table{};
    for (int ascii = 0; ascii < 256; ++ascii) {
        int k = 0;
        for (int i = 0; i < 8; ++i) {
            table.order[ascii][k++] = std::uint8_t(2 * i);
            if (!(ascii >> i & 1))
                table.order[ascii][k++] = std::uint8_t(2 * i + 1);
        }
        table.length[ascii] = std::uint8_t(k);
        for (; k < 16; ++k)
            table.order[ascii][k] = 0x80;  // a zero byte, written past the end and overwritten
    }
    return table;
}

constexpr PackTable pack_table = make_pack_table();

/// Encodes eight units at a time while they are all below U+0800 (ASCII, Cyrillic, Greek, Hebrew,
/// Arabic...) and 16 bytes of room are left, counting their LFs; moves `s` and `o` past what it
/// did. Each round stores 16 bytes whatever it keeps.
__attribute__((target("ssse3"))) void encode_blocks(const char16_t*& s, const char16_t* end, unsigned char*& o,
                                                    const unsigned char* o_end, std::int64_t& breaks)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i line_feed = _mm_set1_epi16('\n');
    while (end - s >= 8 && o_end - o >= 16) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i below_800 = _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(std::int16_t(0xF800))), zero);
        if (_mm_movemask_epi8(below_800) != 0xFFFF)
            break;
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(std::int16_t(0xFF80))), zero);
        // Two-byte form of every unit: lead byte low, trail byte high, as they go out.
        const __m128i lead = _mm_or_si128(_mm_srli_epi16(units, 6), _mm_set1_epi16(0xC0));
        const __m128i trail = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(units, _mm_set1_epi16(0x3F)), 8),
                                           _mm_set1_epi16(std::int16_t(0x8000)));
        const __m128i both = _mm_or_si128(_mm_and_si128(ascii, units), _mm_andnot_si128(ascii, _mm_or_si128(lead, trail)));
        const int ascii_bits = _mm_movemask_epi8(_mm_packs_epi16(ascii, zero));
        const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(pack_table.order[ascii_bits]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(both, order));
        breaks += __builtin_popcount(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(units, line_feed)))) / 2;
        o += pack_table.length[ascii_bits];
        s += 8;
    }
}

/// Whether the processor has SSSE3, asked when first needed: the processor's features are known
/// for certain only once __builtin_cpu_init has run, which is not so for a static initializer.
bool have_ssse3()
{
    static const bool have = [] {
        __builtin_cpu_init();
        return bool(__builtin_cpu_supports("ssse3"));
    }();
    return have;
}

#endif

}  // namespace

namespace {

int code_point_bytes(char32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

/// The one place a code point becomes bytes: writes its 1 to 4 bytes at `o` and says how many.
int put_code_point(char32_t c, unsigned char* o)
{
    Q_ASSERT(c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF));
    switch (code_point_bytes(c)) {
    case 1:
        o[0] = static_cast<unsigned char>(c);
        return 1;
    case 2:
        o[0] = static_cast<unsigned char>(0xC0 | c >> 6);
        o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    case 3:
        o[0] = static_cast<unsigned char>(0xE0 | c >> 12);
        o[1] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    default:
        o[0] = static_cast<unsigned char>(0xF0 | c >> 18);
        o[1] = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
        o[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 4;
    }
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
    bool full = false;
    while (i < n && !full) {
#ifdef VEXLIN_HAVE_SSSE3_ENCODER
        if (n - i >= 8 && have_ssse3()) {
            const char16_t* at = reinterpret_cast<const char16_t*>(s + i);
            encode_blocks(at, reinterpret_cast<const char16_t*>(s + n), o, end, c.breaks);
            i = at - reinterpret_cast<const char16_t*>(s);
        }
#endif
        // The eight units that stopped the blocks (or what is left, or all without them), one at a
        // time but four ASCII at once.
        const qsizetype stop = std::min<qsizetype>(n, i + 8);
        while (i < stop) {
            if (i + 4 <= stop && end - o >= 4 && four_ascii(s + i)) {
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
            qsizetype units = 1;
            if (QChar::isHighSurrogate(u) && i + 1 < n && s[i + 1].isLowSurrogate()) {
                u = QChar::surrogateToUcs4(char16_t(u), s[i + 1].unicode());
                units = 2;
            } else if (QChar::isSurrogate(u)) {
                u = 0xFFFD;
            }
            if (end - o < code_point_bytes(u)) {
                full = true;
                break;
            }
            o += put_code_point(u, o);
            c.breaks += u == u'\n';
            pairs += units - 1;
            i += units;
        }
    }
    c.bytes = std::int64_t(o - reinterpret_cast<unsigned char*>(out));
    c.units = i;
    c.points = i - pairs;
    return c;
}

void append_code_point(std::string& out, char32_t c)
{
    unsigned char bytes[4];
    out.append(reinterpret_cast<const char*>(bytes), std::size_t(put_code_point(c, bytes)));
}

}  // namespace vexlin::text::utf8
