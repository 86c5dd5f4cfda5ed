// Plain-text reading: the UTF-8 validator against an independent decoder written from the code-point
// rules, and the decoded text against the bytes it came from.
#include "app/errors.h"
#include "documents/text_codec.h"
#include "require.h"

#include <QByteArray>
#include <QString>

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

QByteArray with_lf_line_ends(QByteArray bytes)
{
    bytes.replace("\r\n", "\n");
    bytes.replace('\r', '\n');
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype bad = vexlin::first_invalid_utf8(bytes.constData(), bytes.size());
    require(bad == reference_first_invalid(data, qsizetype(size)), "validator and reference disagree");

    const QString path = QStringLiteral("/fuzz/input.txt");
    try {
        const QString text = vexlin::decode_text(bytes, path);
        require(bad < 0, "invalid UTF-8 was decoded");
        require(text.toUtf8() == with_lf_line_ends(bytes), "decoded text differs from its bytes");
    } catch (const vexlin::Failure& failure) {
        require(bad >= 0, "valid UTF-8 was refused");
        require(QString::fromUtf8(failure.what()).contains(path), "the refusal does not name the file");
    }
    return 0;
}
