// Plain-text reading: the UTF-8 validator against an independent decoder written from the code-point
// rules, the decoded text against the bytes it came from, and decoding in pieces (as big files are
// read) against decoding at once; the loader's UTF-8 path against both. The first input byte
// chooses the piece size; the rest is the file.
#include "core/errors.h"
#include "core/text_codec.h"
#include "require.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>

namespace {

/// Offset of the first byte that does not start a valid UTF-8 sequence, decoding code point values
/// (where the validator under test compares byte ranges).
qsizetype reference_first_invalid(const unsigned char* s, qsizetype size)
{
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = s[i];
        int length;
        char32_t value;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
        } else {
            return i;
        }
        if (size - i < length)
            return i;
        for (int k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return i;
            value = (value << 6) | (s[i + k] & 0x3F);
        }
        constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return i;
        i += length;
    }
    return -1;
}

/// The text, or the reason it was refused, so two ways of decoding can be compared whole.
struct Outcome {
    QString text;
    QString refusal;
    bool operator==(const Outcome&) const = default;
};

Outcome at_once(const QByteArray& bytes, const QString& path)
{
    try {
        return {vexlin::decode_text(bytes, path), {}};
    } catch (const vexlin::Failure& failure) {
        return {{}, QString::fromUtf8(failure.what())};
    }
}

Outcome in_pieces(const QByteArray& bytes, const QString& path, qsizetype piece)
{
    vexlin::ContentDecoder decoder(path);
    QString text;
    try {
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            text += decoder.decode(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
        decoder.finish();
    } catch (const vexlin::Failure& failure) {
        return {{}, QString::fromUtf8(failure.what())};
    }
    require(decoder.bytes_seen() == bytes.size(), "bytes seen differ from the bytes given");
    return {text, {}};
}

/// The loader's path: checked and normalised as UTF-8, never passing through UTF-16. The text is
/// the UTF-8 of the decoded text (which has no lone surrogate to make that lossy).
Outcome normalised_in_pieces(const QByteArray& bytes, const QString& path, qsizetype piece)
{
    vexlin::Utf8Normaliser normaliser(path);
    QByteArray text;
    try {
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            text += QByteArrayView(
                normaliser.normalise(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at))));
        normaliser.finish();
    } catch (const vexlin::Failure& failure) {
        return {{}, QString::fromUtf8(failure.what())};
    }
    require(normaliser.bytes_seen() == bytes.size(), "bytes seen by the normaliser differ from the bytes given");
    return {QString::fromLatin1(text), {}};
}

QByteArray with_lf_line_ends(QByteArray bytes)
{
    bytes.replace("\r\n", "\n");
    bytes.replace('\r', '\n');
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = 1 + data[0] % 16;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const qsizetype bad = vexlin::first_invalid_utf8(bytes.constData(), bytes.size());
    require(bad == reference_first_invalid(data + 1, bytes.size()), "validator and reference disagree");

    const QString path = QStringLiteral("/fuzz/input.txt");
    const Outcome whole = at_once(bytes, path);
    if (bad < 0) {
        require(whole.refusal.isEmpty(), "valid UTF-8 was refused");
        require(whole.text.toUtf8() == with_lf_line_ends(bytes), "decoded text differs from its bytes");
    } else {
        require(!whole.refusal.isEmpty(), "invalid UTF-8 was decoded");
        require(whole.refusal.contains(path), "the refusal does not name the file");
        require(whole.refusal.contains(QStringLiteral("byte %1").arg(bad)), "the refusal names another byte");
    }
    require(in_pieces(bytes, path, piece) == whole, "decoding in pieces differs from decoding at once");
    require(in_pieces(bytes, path, 1) == whole, "decoding byte by byte differs from decoding at once");
    // Compared byte for byte: the normalised bytes against the decoded text's UTF-8.
    const Outcome expected{QString::fromLatin1(whole.text.toUtf8()), whole.refusal};
    require(normalised_in_pieces(bytes, path, piece) == expected, "the UTF-8 path differs from decoding");
    require(normalised_in_pieces(bytes, path, 1) == expected, "the UTF-8 path byte by byte differs from decoding");
    require(normalised_in_pieces(bytes, path, std::max<qsizetype>(1, bytes.size())) == expected,
            "the UTF-8 path at once differs from decoding");
    return 0;
}
