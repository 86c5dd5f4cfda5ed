#include "documents/text_codec.h"

#include "app/errors.h"

#include <QStringEncoder>


#include <cstring>

namespace vexlin {

qsizetype first_invalid_utf8(const char* data, qsizetype size)
{
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    qsizetype i = 0;
    while (i < size) {
        // Eight ASCII bytes at a time: most text is mostly ASCII.
        if (i + 8 <= size) {
            quint64 word;
            std::memcpy(&word, s + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;  // overlong
            else if (c == 0xED)
                high = 0x9F;  // UTF-16 surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;  // overlong
            else if (c == 0xF4)
                high = 0x8F;  // above U+10FFFF
        } else {
            return i;  // a continuation byte, C0, C1 or F5..FF
        }
        if (i + length > size)
            return i;
        if (s[i + 1] < low || s[i + 1] > high)
            return i;
        for (int k = 2; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return i;
        }
        i += length;
    }
    return -1;
}

namespace {

/// Length of the sequence that `lead` starts, with the allowed range of its second byte; 0 for a
/// byte that cannot start one (a continuation byte, C0, C1, F5..FF).
int sequence_length(unsigned char lead, unsigned char& low, unsigned char& high)
{
    low = 0x80;
    high = 0xBF;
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

}  // namespace

void ContentDecoder::refuse(qint64 offset) const
{
    throw file_failure(path_, QStringLiteral("not valid UTF-8 (byte %1)").arg(offset));
}

qsizetype ContentDecoder::decode_sequence(const unsigned char* s, qsizetype available, qint64 offset,
                                          char16_t*& out)
{
    unsigned char low, high;
    const int length = sequence_length(s[0], low, high);
    if (length == 0 || available < length)
        refuse(offset);
    if (s[1] < low || s[1] > high)
        refuse(offset);
    for (int k = 2; k < length; ++k) {
        if ((s[k] & 0xC0) != 0x80)
            refuse(offset);
    }
    char32_t code;
    if (length == 2)
        code = (char32_t(s[0] & 0x1F) << 6) | (s[1] & 0x3F);
    else if (length == 3)
        code = (char32_t(s[0] & 0x0F) << 12) | (char32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    else
        code = (char32_t(s[0] & 0x07) << 18) | (char32_t(s[1] & 0x3F) << 12) | (char32_t(s[2] & 0x3F) << 6) |
               (s[3] & 0x3F);
    if (code >= 0x10000) {
        *out++ = char16_t(0xD800 + ((code - 0x10000) >> 10));
        *out++ = char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
        *out++ = char16_t(code);
    }
    return length;
}

QString ContentDecoder::decode(QByteArrayView piece)
{
    const auto* s = reinterpret_cast<const unsigned char*>(piece.data());
    const qsizetype size = piece.size();
    // Every byte gives at most one UTF-16 unit, and a carried sequence at most two.
    QString text(size + carried_ + 1, Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(text.data());
    char16_t* out = begin;
    qsizetype i = 0;

    if (carried_ > 0) {
        // Complete the sequence the previous piece ended in.
        unsigned char low, high;
        const int length = sequence_length(carry_[0], low, high);
        while (carried_ < length && i < size)
            carry_[carried_++] = s[i++];
        if (carried_ < length) {
            text.resize(0);  // still incomplete: wait for the next piece
            return text;
        }
        decode_sequence(carry_, carried_, offset_, out);
        offset_ += carried_;
        carried_ = 0;
        after_cr_ = false;
    }

    const qint64 base = offset_ - i;  // file offset of s[0]
    while (i < size) {
        // Eight ASCII bytes without CR at a time: most text is mostly ASCII.
        if (!after_cr_ && i + 8 <= size) {
            quint64 word;
            std::memcpy(&word, s + i, 8);
            const quint64 cr = word ^ 0x0D0D0D0D0D0D0D0DULL;
            const bool has_cr = ((cr - 0x0101010101010101ULL) & ~cr & 0x8080808080808080ULL) != 0;
            if ((word & 0x8080808080808080ULL) == 0 && !has_cr) {
                for (int k = 0; k < 8; ++k)
                    out[k] = char16_t(s[i + k]);
                out += 8;
                i += 8;
                continue;
            }
        }
        const unsigned char c = s[i];
        if (c < 0x80) {
            if (c == '\r') {
                *out++ = u'\n';
                after_cr_ = true;
            } else if (c == '\n' && after_cr_) {
                after_cr_ = false;
            } else {
                *out++ = char16_t(c);
                after_cr_ = false;
            }
            ++i;
            continue;
        }
        after_cr_ = false;
        if (c >= 0xC2 && c <= 0xDF && i + 1 < size && (s[i + 1] & 0xC0) == 0x80) {
            // Two-byte sequences (Cyrillic, Greek, accents) skip the general path.
            *out++ = char16_t((char16_t(c & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
            continue;
        }
        unsigned char low, high;
        const int length = sequence_length(c, low, high);
        if (length > 0 && i + length > size) {
            // The piece ends inside a sequence: keep its bytes for the next one, checking what is there.
            for (qsizetype k = i + 1; k < size; ++k) {
                const bool fits = k == i + 1 ? (s[k] >= low && s[k] <= high) : (s[k] & 0xC0) == 0x80;
                if (!fits)
                    refuse(base + i);
            }
            carried_ = int(size - i);
            std::memcpy(carry_, s + i, std::size_t(carried_));
            offset_ = base + i;
            text.resize(out - begin);
            return text;
        }
        i += decode_sequence(s + i, size - i, base + i, out);
    }
    offset_ = base + size;
    text.resize(out - begin);
    return text;
}

void ContentDecoder::finish()
{
    if (carried_ > 0)
        refuse(offset_);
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
    Utf8Encoder([&bytes](QByteArrayView piece) { bytes += piece; }).encode(content);
    return bytes;
}

Utf8Encoder::Utf8Encoder(std::function<void(QByteArrayView)> sink, qsizetype piece_bytes)
    : sink_(std::move(sink)), units_(qMax<qsizetype>(2, piece_bytes / 3)), buffer_(units_ * 3, Qt::Uninitialized)
{
}

void Utf8Encoder::encode(QStringView content)
{
    for (qsizetype from = 0; from < content.size();) {
        qsizetype take = qMin(units_, content.size() - from);
        // A pair stays whole: its high half waits for the next round.
        if (take < content.size() - from && QChar::isHighSurrogate(content[from + take - 1].unicode())
            && QChar::isLowSurrogate(content[from + take].unicode()))
            --take;
        char* end = encoder_.appendToBuffer(buffer_.data(), content.mid(from, take));
        sink_(QByteArrayView(buffer_.constData(), end - buffer_.constData()));
        from += take;
    }
}

}  // namespace vexlin
