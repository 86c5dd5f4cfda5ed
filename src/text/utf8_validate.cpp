#include "text/utf8_validate.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VEXLIN_UTF8_AVX2 1
#endif

namespace vexlin::text::utf8 {

namespace {

std::size_t first_invalid_portable(const unsigned char* s, std::size_t size)
{
    std::size_t i = 0;
    while (i < size) {
        // Eight ASCII bytes at a time: most text is mostly ASCII.
        if (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const int length = valid_sequence_length(s + i, size - i);
        if (length == 0)
            return i;
        i += std::size_t(length);
    }
    return std::string_view::npos;
}

#ifdef VEXLIN_UTF8_AVX2

// Thirty-two bytes at a time, after Keiser and Lemire, "Validating UTF-8 in less than one
// instruction per byte" (2021): each byte is classified by three table lookups on its own high
// nibble and its predecessor's two nibbles; a byte whose flags all agree on one error is an error.
// What two lookups cannot see (a third or fourth byte of a long sequence) is checked from the
// bytes two and three places back.
namespace block {

constexpr std::uint8_t too_short = 1 << 0;   // a lead or ASCII followed by a lead or ASCII where a continuation is due
constexpr std::uint8_t too_long = 1 << 1;    // ASCII followed by a continuation
constexpr std::uint8_t overlong_3 = 1 << 2;  // E0 followed by 80..9F
constexpr std::uint8_t too_large = 1 << 3;   // F4 followed by 90..BF, or F5..FF
constexpr std::uint8_t surrogate = 1 << 4;   // ED followed by A0..BF
constexpr std::uint8_t overlong_2 = 1 << 5;  // C0 or C1
constexpr std::uint8_t too_large_1000 = 1 << 6;
constexpr std::uint8_t overlong_4 = 1 << 6;  // F0 followed by 80..8F
constexpr std::uint8_t two_continuations = 1 << 7;
constexpr std::uint8_t carry = too_short | too_long | two_continuations;

#define VEXLIN_TABLE(...) _mm256_setr_epi8(__VA_ARGS__, __VA_ARGS__)

__attribute__((target("avx2"))) inline __m256i nibble_high(__m256i v)
{
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

/// The bytes of `input` moved `N` places later, the first `N` taken from the end of `previous`.
template <int N>
__attribute__((target("avx2"))) inline __m256i earlier(__m256i input, __m256i previous)
{
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

__attribute__((target("avx2"))) inline __m256i errors(__m256i input, __m256i previous)
{
    const __m256i prev1 = earlier<1>(input, previous);
    const __m256i byte_1_high = _mm256_shuffle_epi8(
        VEXLIN_TABLE(char(too_long), char(too_long), char(too_long), char(too_long), char(too_long),
                     char(too_long), char(too_long), char(too_long), char(two_continuations),
                     char(two_continuations), char(two_continuations), char(two_continuations),
                     char(too_short | overlong_2), char(too_short), char(too_short | overlong_3 | surrogate),
                     char(too_short | too_large | too_large_1000 | overlong_4)),
        nibble_high(prev1));
    const __m256i byte_1_low = _mm256_shuffle_epi8(
        VEXLIN_TABLE(char(carry | overlong_3 | overlong_2 | overlong_4), char(carry | overlong_2), char(carry),
                     char(carry), char(carry | too_large), char(carry | too_large | too_large_1000),
                     char(carry | too_large | too_large_1000), char(carry | too_large | too_large_1000),
                     char(carry | too_large | too_large_1000), char(carry | too_large | too_large_1000),
                     char(carry | too_large | too_large_1000), char(carry | too_large | too_large_1000),
                     char(carry | too_large | too_large_1000),
                     char(carry | too_large | too_large_1000 | surrogate),
                     char(carry | too_large | too_large_1000), char(carry | too_large | too_large_1000)),
        _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)));
    const __m256i byte_2_high = _mm256_shuffle_epi8(
        VEXLIN_TABLE(char(too_short), char(too_short), char(too_short), char(too_short), char(too_short),
                     char(too_short), char(too_short), char(too_short),
                     char(too_long | overlong_2 | two_continuations | overlong_3 | too_large_1000 | overlong_4),
                     char(too_long | overlong_2 | two_continuations | overlong_3 | too_large),
                     char(too_long | overlong_2 | two_continuations | surrogate | too_large),
                     char(too_long | overlong_2 | two_continuations | surrogate | too_large), char(too_short),
                     char(too_short), char(too_short), char(too_short)),
        nibble_high(input));
    const __m256i special = _mm256_and_si256(_mm256_and_si256(byte_1_high, byte_1_low), byte_2_high);

    // Where a third or fourth byte is due, bit 7 must say "two continuations", and only there.
    const __m256i third = _mm256_subs_epu8(earlier<2>(input, previous), _mm256_set1_epi8(char(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(earlier<3>(input, previous), _mm256_set1_epi8(char(0xF0 - 0x80)));
    const __m256i due = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
    return _mm256_xor_si256(due, special);
}

/// Non-zero where the block's last three bytes start a sequence the block does not finish.
__attribute__((target("avx2"))) inline __m256i unfinished(__m256i input)
{
    const __m256i most = _mm256_setr_epi8(char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                                          char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                                          char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                                          char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                                          char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                                          char(0xF0 - 1), char(0xE0 - 1), char(0xC0 - 1));
    return _mm256_subs_epu8(input, most);
}

#undef VEXLIN_TABLE

}  // namespace block

__attribute__((target("avx2"))) bool is_valid_avx2(const unsigned char* s, std::size_t size)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i previous = zero;
    __m256i error = zero;
    __m256i pending = zero;  // the previous block's unfinished end
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        if (_mm256_movemask_epi8(input) == 0) {
            // All ASCII: wrong only if the block before left a sequence unfinished.
            error = _mm256_or_si256(error, pending);
            pending = zero;
        } else {
            error = _mm256_or_si256(error, block::errors(input, previous));
            pending = block::unfinished(input);
        }
        previous = input;
    }
    if (i < size) {
        // The end, padded with NUL bytes: a sequence it leaves unfinished meets a NUL and is too short.
        alignas(32) unsigned char last[32] = {};
        std::memcpy(last, s + i, size - i);
        const __m256i input = _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
        error = _mm256_or_si256(error, block::errors(input, previous));
        pending = zero;
    }
    error = _mm256_or_si256(error, pending);
    return _mm256_testz_si256(error, error) != 0;
}

bool has_avx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

#endif

}  // namespace

int lead_bounds(unsigned char lead, unsigned char& low, unsigned char& high)
{
    low = 0x80;
    high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0)
            low = 0xA0;  // overlong
        else if (lead == 0xED)
            high = 0x9F;  // UTF-16 surrogates
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0)
            low = 0x90;  // overlong
        else if (lead == 0xF4)
            high = 0x8F;  // above U+10FFFF
        return 4;
    }
    return 0;
}

int valid_sequence_length(const unsigned char* s, std::size_t available)
{
    unsigned char low, high;
    const int length = lead_bounds(s[0], low, high);
    if (length <= 1)
        return length;
    if (available < std::size_t(length) || s[1] < low || s[1] > high)
        return 0;
    for (int k = 2; k < length; ++k) {
        if ((s[k] & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

bool is_valid(std::string_view bytes, Checker checker)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
#ifdef VEXLIN_UTF8_AVX2
    if (checker == Checker::fastest && has_avx2())
        return is_valid_avx2(s, bytes.size());
#else
    (void)checker;
#endif
    return first_invalid_portable(s, bytes.size()) == std::string_view::npos;
}

std::size_t first_invalid(std::string_view bytes, Checker checker)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
#ifdef VEXLIN_UTF8_AVX2
    if (checker == Checker::fastest && has_avx2()) {
        // Valid text is the rule: prove it fast, and look for the fault byte by byte only in the
        // stretch that holds it.
        constexpr std::size_t stretch = 64 << 10;
        for (std::size_t at = 0; at < bytes.size();) {
            std::size_t end = at + stretch < bytes.size() ? at + stretch : bytes.size();
            if (end < bytes.size())
                end = at + incomplete_tail(bytes.substr(at, end - at));
            if (end == at)
                end = bytes.size();  // no boundary in the stretch: the rest is not text
            if (!is_valid_avx2(s + at, end - at)) {
                const std::size_t found = first_invalid_portable(s + at, end - at);
                return found == std::string_view::npos ? found : at + found;
            }
            at = end;
        }
        return std::string_view::npos;
    }
#else
    (void)checker;
#endif
    return first_invalid_portable(s, bytes.size());
}

std::size_t incomplete_tail(std::string_view bytes)
{
    const std::size_t size = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto c = static_cast<unsigned char>(bytes[size - back]);
        if ((c & 0xC0) == 0x80)
            continue;  // a continuation byte: its lead is further back
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        return length > back ? size - back : size;
    }
    return size;
}

}  // namespace vexlin::text::utf8
