/*
 * Converts between UTF-8 bytes and content, piece by piece in both directions. Reading goes
 * through Utf8Pieces, which writes UTF-16 for ContentDecoder or UTF-8 for Utf8Normaliser and keeps
 * a split sequence, the line-end state and the input offset between calls, so pieces must come in
 * input order. Writing goes through Utf8Encoder, which keeps a split surrogate pair and a partly
 * filled buffer. Both need finish after the last piece: the reader to refuse a truncated sequence,
 * the writer to hand on its last bytes.
 */
#include "core/text_codec.h"

#include "core/errors.h"
#include "text/utf8.h"
#include "text/utf8_validate.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vexlin {

qsizetype first_invalid_utf8(const char* data, qsizetype size)
{
    const std::size_t at = text::utf8::first_invalid(std::string_view(data, std::size_t(size)));
    return at == std::string_view::npos ? -1 : qsizetype(at);
}

namespace detail {

void Utf8Pieces::refuse(qint64 offset) const
{
    throw file_failure(path_, invalid_reason_.isEmpty() ? QStringLiteral("not valid UTF-8 (byte %1)").arg(offset)
                                                        : invalid_reason_);
}

template <typename Unit>
qsizetype Utf8Pieces::put_sequence(const unsigned char* s, qsizetype available, qint64 offset, Unit*& out) const
{
    const int length = text::utf8::valid_sequence_length(s, std::size_t(available));
    if (length == 0)
        refuse(offset);
    if constexpr (std::is_same_v<Unit, char>) {
        std::memcpy(out, s, std::size_t(length));
        out += length;
    } else {
        // The sequence is already checked, so the payload bits only need joining: E2 82 AC gives
        // 0x2000 | 0x80 | 0x2C = U+20AC.
        char32_t code;
        if (length == 2)
            code = (char32_t(s[0] & 0x1F) << 6) | (s[1] & 0x3F);
        else if (length == 3)
            code = (char32_t(s[0] & 0x0F) << 12) | (char32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        else
            code = (char32_t(s[0] & 0x07) << 18) | (char32_t(s[1] & 0x3F) << 12) | (char32_t(s[2] & 0x3F) << 6) |
                   (s[3] & 0x3F);
        // Above U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose upper
        // bits 0x3D give D83D and lower ten bits 0x200 give DE00.
        if (code >= 0x10000) {
            *out++ = char16_t(0xD800 + ((code - 0x10000) >> 10));
            *out++ = char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            *out++ = char16_t(code);
        }
    }
    return length;
}

template <typename Unit>
Unit* Utf8Pieces::take(QByteArrayView piece, Unit* out)
{
    static_assert(std::is_same_v<Unit, char> || std::is_same_v<Unit, char16_t>);
    const auto* s = reinterpret_cast<const unsigned char*>(piece.data());
    const qsizetype size = piece.size();
    qsizetype i = 0;

    if (carried_ > 0) {
        // Complete the sequence the previous piece ended in.
        unsigned char low, high;
        const int length = text::utf8::lead_bounds(carry_[0], low, high);
        while (carried_ < length && i < size)
            carry_[carried_++] = s[i++];
        // offset_ stays at the first byte of the sequence, where a refusal has to point.
        if (carried_ < length)
            return out;  // still incomplete: wait for the next piece
        put_sequence(carry_, carried_, offset_, out);
        offset_ += carried_;
        carried_ = 0;
        line_ends_.other();
    }

    // With E2 82 carried from offset 10 and AC starting this piece, i is 1 and offset_ is 13, so
    // s[0] lies at 12.
    const qint64 base = offset_ - i;  // input offset of s[0]
    qsizetype byte_by_byte_until = 0;  // the end of a run found faulty: the fault is sought below
    while (i < size) {
        if constexpr (std::is_same_v<Unit, char>) {
            // Right after a CR, an LF must go through line_ends_.put to be dropped; a bulk copy
            // would keep it.
            if (!line_ends_.after_cr() && i >= byte_by_byte_until) {
                // The run up to the next CR in one go, when it holds no fault.
                const auto* cr = static_cast<const unsigned char*>(std::memchr(s + i, '\r', std::size_t(size - i)));
                const std::string_view run(piece.data() + i, std::size_t((cr ? cr - s : size) - i));
                // A run cut at a CR can also end in an unfinished sequence. It is not copied here
                // but left to the steps below, which refuse it because a CR cannot continue it.
                const std::size_t whole = text::utf8::incomplete_tail(run);
                if (text::utf8::is_valid(run.substr(0, whole))) {
                    std::memcpy(out, run.data(), whole);
                    out += whole;
                    i += qsizetype(whole);
                    if (i == size)
                        break;
                } else {
                    // Keeps the following bytes from validating the same run again one by one; the
                    // steps below reach the bad byte and refuse it with its exact offset.
                    byte_by_byte_until = i + qsizetype(run.size());
                }
            }
        }
        // Eight ASCII bytes without CR at a time: most text is mostly ASCII.
        if (!line_ends_.after_cr() && i + 8 <= size) {
            quint64 word;
            std::memcpy(&word, s + i, 8);
            // The mask tests the top bit of all eight bytes at once; one set bit means a byte that
            // is not ASCII.
            if ((word & 0x8080808080808080ULL) == 0 && !text::LineEnds::any_cr(word)) {
                if constexpr (std::is_same_v<Unit, char>) {
                    std::memcpy(out, &word, 8);
                } else {
                    for (int k = 0; k < 8; ++k)
                        out[k] = char16_t(s[i + k]);
                }
                out += 8;
                i += 8;
                continue;
            }
        }
        const unsigned char c = s[i];
        if (c < 0x80) {
            line_ends_.put(c, out);
            ++i;
            continue;
        }
        // Ends the state after a CR, so that a later LF is not taken for the second half of a CR
        // LF.
        line_ends_.other();
        // C0 and C1 are left out because they could only start overlong forms. D0 96 becomes (0x10
        // << 6) | 0x16 = U+0416. A pair cut by the end of the piece fails the size test and is
        // carried over below.
        if (c >= 0xC2 && c <= 0xDF && i + 1 < size && (s[i + 1] & 0xC0) == 0x80) {
            // Two-byte sequences (Cyrillic, Greek, accents) skip the general path.
            if constexpr (std::is_same_v<Unit, char>) {
                out[0] = char(c);
                out[1] = char(s[i + 1]);
                out += 2;
            } else {
                *out++ = char16_t((char16_t(c & 0x1F) << 6) | (s[i + 1] & 0x3F));
            }
            i += 2;
            continue;
        }
        unsigned char low, high;
        const int length = text::utf8::lead_bounds(c, low, high);
        // A byte that cannot start a sequence has length 0 and goes on to put_sequence, which
        // refuses it.
        if (length > 0 && i + length > size) {
            // The piece ends inside a sequence: keep its bytes for the next one, checking what is there.
            for (qsizetype k = i + 1; k < size; ++k) {
                // Only the second byte has a range that depends on the lead byte; the later ones
                // just have to be continuation bytes.
                const bool fits = k == i + 1 ? (s[k] >= low && s[k] <= high) : (s[k] & 0xC0) == 0x80;
                if (!fits)
                    refuse(base + i);
            }
            carried_ = int(size - i);
            std::memcpy(carry_, s + i, std::size_t(carried_));
            offset_ = base + i;
            return out;
        }
        i += put_sequence(s + i, size - i, base + i, out);
    }
    offset_ = base + size;
    return out;
}

qsizetype Utf8Pieces::take_unchanged(QByteArrayView piece)
{
    const std::string_view bytes(piece.data(), std::size_t(piece.size()));
    // These tests and the validation come before any change of state, so after -1 the same piece
    // can still be given to take.
    if (carried_ > 0 || line_ends_.after_cr() || bytes.find('\r') != std::string_view::npos)
        return -1;
    const std::size_t whole = text::utf8::incomplete_tail(bytes);
    if (!text::utf8::is_valid(bytes.substr(0, whole)))
        return -1;
    // For the bytes 61 E2 82, whole is 1: two bytes are carried and offset_ moves on by one, to
    // the E2.
    carried_ = int(bytes.size() - whole);
    if (carried_ > 0)
        std::memcpy(carry_, bytes.data() + whole, std::size_t(carried_));
    offset_ += qint64(whole);
    return qsizetype(whole);
}

void Utf8Pieces::finish() const
{
    if (carried_ > 0)
        refuse(offset_);
}

}  // namespace detail

QString ContentDecoder::decode(QByteArrayView piece)
{
    QString text(pieces_.room(piece.size()), Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(text.data());
    // room is an upper bound, so the string is cut to what take wrote.
    text.truncate(pieces_.take(piece, begin) - begin);
    return text;
}

std::string_view Utf8Normaliser::normalise(QByteArrayView piece)
{
    // Most pieces need no change and are handed on as they are.
    const qsizetype unchanged = pieces_.take_unchanged(piece);
    if (unchanged >= 0)
        return {piece.data(), std::size_t(unchanged)};
    // The buffer only grows, so it is cleared once and not for every piece.
    const qsizetype room = pieces_.room(piece.size());
    if (qsizetype(out_.size()) < room)
        out_.resize(std::size_t(room));
    char* const begin = out_.data();
    return {begin, std::size_t(pieces_.take(piece, begin) - begin)};
}

QString decode_text(const QByteArray& bytes, const QString& path)
{
    ContentDecoder decoder(path);
    QString text = decoder.decode(bytes);
    decoder.finish();
    return text;
}

QByteArray encode_text(QStringView content)
{
    // Not QStringView::toUtf8, which writes '?' for a lone high half at the very end.
    QByteArray bytes;
    bytes.reserve(content.size());
    Utf8Encoder encoder([&bytes](QByteArrayView piece) { bytes += piece; });
    encoder.encode(content);
    // Without this the bytes still in the encoder's buffer would be missing from the result.
    encoder.finish();
    return bytes;
}

// The minimum size lets an empty buffer hold the longest UTF-8 sequence, four bytes; otherwise
// encode_run could flush and retry without getting any further.
Utf8Encoder::Utf8Encoder(std::function<void(QByteArrayView)> sink, qsizetype piece_bytes,
                         bool paragraph_separators_as_lf)
    : sink_(std::move(sink)), separators_as_lf_(paragraph_separators_as_lf),
      buffer_(qMax<qsizetype>(6, piece_bytes), Qt::Uninitialized)
{
}

void Utf8Encoder::encode(QStringView content)
{
    const char16_t* from = content.utf16();
    const char16_t* to = from + content.size();
    // An empty piece leaves a waiting high half waiting, and the reads of *from and to[-1] below
    // need at least one unit.
    if (from == to)
        return;
    if (waiting_high_) {
        const char16_t pair[2] = {waiting_high_, *from};
        waiting_high_ = 0;
        const bool joined = QChar::isLowSurrogate(*from);
        // joined counts as 0 or 1. D83D followed by DE00 is encoded as a pair and DE00 is skipped;
        // followed by a letter, D83D goes out alone and the letter stays in the rest.
        encode_whole(pair, pair + 1 + joined);
        from += joined;
    }
    // A high half at the end waits: its low half may begin the next piece.
    if (from < to && QChar::isHighSurrogate(to[-1])) {
        waiting_high_ = to[-1];
        --to;
    }
    encode_whole(from, to);
}

void Utf8Encoder::finish()
{
    if (waiting_high_) {
        const char16_t lone = waiting_high_;
        waiting_high_ = 0;
        encode_whole(&lone, &lone + 1);
    }
    flush();
}

void Utf8Encoder::encode_whole(const char16_t* from, const char16_t* to)
{
    QStringView rest(from, to - from);
    while (!rest.isEmpty()) {
        qsizetype run = rest.size();
        if (separators_as_lf_) {
            if (const qsizetype at = rest.indexOf(QChar(QChar::ParagraphSeparator)); at >= 0)
                run = at;
        }
        // With a separator at the front the run is empty and nothing is encoded, so consecutive
        // separators each give their own LF.
        encode_run(rest.first(run));
        rest = rest.sliced(run);
        if (!rest.isEmpty()) {
            // A paragraph separator: the line end it stands for.
            if (used_ == buffer_.size())
                flush();
            buffer_[used_++] = '\n';
            rest = rest.sliced(1);
        }
    }
}

void Utf8Encoder::encode_run(QStringView run)
{
    // The engine's one encoder, as much as the buffer has room for (it never splits a pair).
    while (!run.isEmpty()) {
        const text::utf8::Counts done = text::utf8::encode_utf16(run, buffer_.data() + used_,
                                                                 std::size_t(buffer_.size() - used_));
        used_ += qsizetype(done.bytes);
        run = run.sliced(qsizetype(done.units));
        // Units are left over only when the next character does not fit, so a piece handed on may
        // be a few bytes shorter than the buffer.
        if (!run.isEmpty())
            flush();
    }
}

void Utf8Encoder::flush()
{
    if (used_ == 0)
        return;
    const qsizetype used = used_;
    // Reset before the call, so that bytes are not handed over twice if the sink throws and flush
    // runs again.
    used_ = 0;
    // The view points into the reused buffer, so a sink must copy what it wants to keep.
    sink_(QByteArrayView(buffer_.constData(), used));
}

}  // namespace vexlin
