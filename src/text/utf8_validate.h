#pragma once

#include <cstddef>
#include <string_view>

// Strict UTF-8 checks for text coming in from outside: a file, a package, a pipe. A valid sequence
// is complete, in its shortest form, not an encoded UTF-16 surrogate and at most U+10FFFF.
namespace vexlin::text::utf8 {

/// Length of the sequence `lead` starts, with the range its second byte must be in (overlong forms,
/// surrogates and code points above U+10FFFF are out of it); 0 for a byte that cannot start one (a
/// continuation byte, C0, C1, F5..FF). ASCII is 1.
int lead_bounds(unsigned char lead, unsigned char& low, unsigned char& high);

/// Length of the valid sequence at `s`, of which `available` (at least 1) bytes are there; 0 when
/// there is none.
int valid_sequence_length(const unsigned char* s, std::size_t available);

/// Which code checks: the fastest this processor runs, or the byte-at-a-time one every processor
/// runs (the tests hold the two against each other).
enum class Checker { fastest, portable };

/// Whether every byte of `bytes` belongs to a valid sequence.
bool is_valid(std::string_view bytes, Checker checker = Checker::fastest);

/// Offset of the start of the first sequence that is not valid (a stray byte, a sequence cut short
/// by the end or by another byte, an overlong form, a surrogate, a code point above U+10FFFF), or
/// std::string_view::npos when there is none.
std::size_t first_invalid(std::string_view bytes, Checker checker = Checker::fastest);

/// Where the last sequence of `bytes` starts when the bytes end before that sequence does, so a
/// reader can keep them for its next piece; bytes.size() when the bytes end on a boundary. Only the
/// lead byte is looked at: whether the kept bytes are valid is for the next check to say.
std::size_t incomplete_tail(std::string_view bytes);

}  // namespace vexlin::text::utf8
