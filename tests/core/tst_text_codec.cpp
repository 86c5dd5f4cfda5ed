/*
 * Checks the conversions between UTF-8 bytes and the program's text, both whole and cut into
 * pieces. decode_text, ContentDecoder and Utf8Normaliser must agree on line ends, byte-order marks
 * and the byte offset of an error; encode_text and Utf8Encoder cover the other way. The two
 * piecewise helpers feed a fresh converter in order and then call finish, because a sequence cut
 * by the end of the input looks the same as one that goes on in the next piece. Trimming and code
 * point positions are checked on whole strings.
 */
#include "core/content.h"
#include "core/errors.h"
#include "core/text_codec.h"

#include <QRandomGenerator>
#include <QTest>

using namespace vexlin;

class TestTextCodec : public QObject {
    Q_OBJECT

private slots:
    void decodes_valid_text_data();
    void decodes_valid_text();
    void decodes_in_pieces_data();
    void decodes_in_pieces();
    void refuses_invalid_utf8_data();
    void refuses_invalid_utf8();
    void encodes_without_bom();
    void encodes_in_pieces_data();
    void encodes_in_pieces();
    void encodes_any_mix_of_units_data();
    void encodes_any_mix_of_units();
    void trims_unicode_white_space_data();
    void trims_unicode_white_space();
    void code_point_positions_data();
    void code_point_positions();
};

void TestTextCodec::decodes_valid_text_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("content");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("LF stays") << QByteArray("a\nb\n") << QStringLiteral("a\nb\n");
    QTest::newRow("CR LF becomes LF") << QByteArray("a\r\nb\r\n") << QStringLiteral("a\nb\n");
    QTest::newRow("lone CR becomes LF") << QByteArray("a\rb\r") << QStringLiteral("a\nb\n");
    // The first CR is a line end by itself and the CR LF after it is another, so a and b stand two
    // lines apart. LF CR is no pair either: both become LF, which gives two again.
    QTest::newRow("mixed, CR CR LF is two") << QByteArray("a\r\r\nb\n\rc") << QStringLiteral("a\n\nb\n\nc");
    QTest::newRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBFx") << QStringLiteral("\uFEFFx");
    QTest::newRow("Cyrillic and emoji outside the BMP")
        << QByteArray("Ёлка \xF0\x9F\x8E\x84 \xE2\x9D\x84\xEF\xB8\x8F") << QStringLiteral("Ёлка 🎄 ❄️");
    QTest::newRow("largest code point") << QByteArray("\xF4\x8F\xBF\xBF") << QString::fromUcs4(U"\U0010FFFF");
    QTest::newRow("NUL is valid UTF-8") << QByteArray("a\0b", 3) << QString(QStringLiteral("a%1b")).arg(QChar(0));
    // 37 is not a multiple of 8 or 16, so a reader that skips ASCII by the word meets the two-byte
    // letter in the middle of a word.
    QTest::newRow("long ASCII run then multibyte")
        << (QByteArray(37, 'x') + "\xC3\xA9") << (QString(37, QLatin1Char('x')) + QStringLiteral("é"));
}

void TestTextCodec::decodes_valid_text()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, content);
    QCOMPARE(decode_text(bytes, QStringLiteral("f.txt")), content);
    // The loader's path keeps UTF-8: the same text, as bytes.
    Utf8Normaliser normaliser(QStringLiteral("f.txt"));
    const QByteArray normalised = QByteArrayView(normaliser.normalise(bytes)).toByteArray();
    normaliser.finish();
    QCOMPARE(normalised, content.toUtf8());
    QCOMPARE(normaliser.bytes_seen(), qint64(bytes.size()));
}

namespace {

/// `bytes` decoded in pieces of the given sizes, the last size repeating.
QString decode_in_pieces(const QByteArray& bytes, const QList<int>& sizes)
{
    ContentDecoder decoder(QStringLiteral("f.txt"));
    QString text;
    qsizetype at = 0;
    // Empty input skips the loop and goes straight to finish. Once i is past the list, qMin holds
    // it at the last entry, so sizes needs at least one entry and the last must be above 0, or the
    // loop would not move on.
    for (int i = 0; at < bytes.size(); ++i) {
        // For 10 bytes and sizes {3, 10} the pieces are 3 and 7, the second being cut to what is
        // left. With {0, 10} the first piece is empty and the second takes all 10.
        const qsizetype size = qMin<qsizetype>(sizes[qMin(i, int(sizes.size()) - 1)], bytes.size() - at);
        text += decoder.decode(QByteArrayView(bytes.constData() + at, size));
        at += size;
    }
    // Nothing is collected from finish, so all the text has to come out of decode. A CR that ends
    // a piece must therefore give its LF at once, and an LF that opens the next piece must then be
    // dropped.
    decoder.finish();
    return text;
}

/// `bytes` checked and normalised as UTF-8 in pieces of the given sizes, the last size repeating.
QByteArray normalise_in_pieces(const QByteArray& bytes, const QList<int>& sizes,
                               const QString& invalid_reason = {})
{
    Utf8Normaliser normaliser(QStringLiteral("f.txt"), invalid_reason);
    QByteArray text;
    qsizetype at = 0;
    for (int i = 0; at < bytes.size(); ++i) {
        const qsizetype size = qMin<qsizetype>(sizes[qMin(i, int(sizes.size()) - 1)], bytes.size() - at);
        text += QByteArrayView(normaliser.normalise(QByteArrayView(bytes.constData() + at, size)));
        at += size;
    }
    // Needed to refuse input that ends inside a sequence: fed byte by byte, E2 82 cannot be
    // refused by normalise, as the third byte could still come.
    normaliser.finish();
    return text;
}

}  // namespace

void TestTextCodec::decodes_in_pieces_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("content");
    QTest::newRow("Cyrillic, two bytes each") << QByteArray("Ёлка и снег") << QStringLiteral("Ёлка и снег");
    // The literal is broken before b because b is a hexadecimal digit and would be read as part of
    // the escape in front of it.
    QTest::newRow("emoji, four bytes, a surrogate pair")
        << QByteArray("a\xF0\x9F\x8E\x84" "b\xF0\x9F\x8E\x85") << QStringLiteral("a🎄b🎅");
    QTest::newRow("three-byte snowflake with variation selector")
        << QByteArray("\xE2\x9D\x84\xEF\xB8\x8F!") << QStringLiteral("❄️!");
    QTest::newRow("CR LF, lone CRs and CR CR LF")
        << QByteArray("a\r\nb\rc\r\r\nd\r") << QStringLiteral("a\nb\nc\n\nd\n");
    QTest::newRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBFx\r\n") << QStringLiteral("\uFEFFx\n");
    QTest::newRow("CR before and CR LF after a two-byte letter")
        << QByteArray("a\r\xD0\x81\r\n\n") << QStringLiteral("a\nЁ\n\n");
    QTest::newRow("CR LF around an emoji, CR at the very end")
        << QByteArray("\r\n\xF0\x9F\x8E\x84\r") << QStringLiteral("\n🎄\n");
    // In bytes, the CRs stand at 80, 119, 192 and 193. The runs before, between and after the
    // first two are 80, 37 and 72 bytes long, the middle one ASCII up to its emoji.
    QTest::newRow("runs longer than the checker's blocks between CRs")
        << (QByteArray("ёлка").repeated(10) + "\r\n" + QByteArray(33, 'x') + "\xF0\x9F\x8E\x84\r" +
            QByteArray("снег ").repeated(8) + "\r\r\n")
        << (QStringLiteral("ёлка").repeated(10) + u'\n' + QString(33, u'x') + QStringLiteral("🎄\n") +
            QStringLiteral("снег ").repeated(8) + QStringLiteral("\n\n"));
    QTest::newRow("ASCII runs longer than a word around a CR")
        << QByteArray("0123456789abcdef\r\n0123456789abcdef") << QStringLiteral("0123456789abcdef\n0123456789abcdef");
}

void TestTextCodec::decodes_in_pieces()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, content);
    QCOMPARE(decode_text(bytes, QStringLiteral("f.txt")), content);
    // Every place a piece can end, and pieces of every small size.
    for (int split = 0; split <= bytes.size(); ++split)
        QCOMPARE(decode_in_pieces(bytes, {split, int(bytes.size())}), content);
    // Pieces of one byte spread a four-byte emoji over four calls, which no split in two can do;
    // pieces of five can hold it whole.
    for (int size = 1; size <= 5; ++size)
        QCOMPARE(decode_in_pieces(bytes, {size}), content);
    // The same splits on the loader's UTF-8 path.
    const QByteArray utf8 = content.toUtf8();
    // The splits count bytes of the input, while the expected UTF-8 is made from content, whose
    // line ends are already LF.
    for (int split = 0; split <= bytes.size(); ++split)
        QCOMPARE(normalise_in_pieces(bytes, {split, int(bytes.size())}), utf8);
    for (int size = 1; size <= 5; ++size)
        QCOMPARE(normalise_in_pieces(bytes, {size}), utf8);
}

void TestTextCodec::refuses_invalid_utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The offset is that of the first byte of the bad sequence, not of the place that proves it
    // bad: for abc E2 82 it is 3, although the error shows only when the input ends after byte 4.
    QTest::addColumn<int>("offset");
    QTest::newRow("lone continuation byte") << QByteArray("ab\x80") << 2;
    QTest::newRow("overlong two bytes (C0 80)") << QByteArray("\xC0\x80") << 0;
    QTest::newRow("overlong two bytes (C1 BF)") << QByteArray("\xC1\xBF") << 0;
    QTest::newRow("overlong three bytes") << QByteArray("x\xE0\x80\xAF") << 1;
    QTest::newRow("overlong four bytes") << QByteArray("\xF0\x80\x80\xAF") << 0;
    // ED may be followed by 80 to 9F. From A0 on it would encode U+D800 to U+DFFF, the surrogates,
    // which UTF-8 does not carry.
    QTest::newRow("encoded high surrogate") << QByteArray("\xED\xA0\x80") << 0;
    QTest::newRow("encoded low surrogate") << QByteArray("\xED\xBF\xBF") << 0;
    // These bytes would be U+110000, one past the largest code point.
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << 0;
    QTest::newRow("F5") << QByteArray("\xF5\x80\x80\x80") << 0;
    QTest::newRow("FE") << QByteArray("ok\xFE") << 2;
    QTest::newRow("FF") << QByteArray("\xFF") << 0;
    QTest::newRow("truncated at the end") << QByteArray("abc\xE2\x82") << 3;
    QTest::newRow("truncated before ASCII") << QByteArray("\xE2\x82z") << 0;
    QTest::newRow("truncated four-byte") << QByteArray("\xF0\x9F\x8E") << 0;
    QTest::newRow("error after a long valid run")
        << (QByteArray(1000, 'a') + "\xC3\xA9" + QByteArray(50, 'b') + "\x80") << 1052;
    QTest::newRow("Latin-1 text") << QByteArray("caf\xE9") << 3;
    // 40 letters, 2 bytes of line end and 20 letters of 2 bytes make 82. Counted in the normalised
    // text, where CR LF is one byte, it would be 81, so this row tells the two ways of counting
    // apart.
    QTest::newRow("overlong in a long run after a CR LF")
        << (QByteArray(40, 'a') + "\r\n" + QByteArray("ёж").repeated(10) + "\xC0\xAF" + QByteArray(40, 'b')) << 82;
    QTest::newRow("sequence cut short by a CR after a long run")
        << (QByteArray("ёж").repeated(20) + "\xE2\x82\r\n" + QByteArray(40, 'b')) << 80;
}

void TestTextCodec::refuses_invalid_utf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, offset);
    QCOMPARE(first_invalid_utf8(bytes.constData(), bytes.size()), qsizetype(offset));
    try {
        decode_text(bytes, QStringLiteral("/tmp/bad.txt"));
        // QFAIL records the failure and leaves the test; the handler below takes Failure alone and
        // cannot swallow it.
        QFAIL("invalid UTF-8 was accepted");
    } catch (const Failure& failure) {
        const QString reason = QString::fromUtf8(failure.what());
        QVERIFY2(reason.contains(QStringLiteral("/tmp/bad.txt")), qPrintable(reason));
        QVERIFY2(reason.contains(QStringLiteral("not valid UTF-8 (byte %1)").arg(offset)), qPrintable(reason));
    }
    // Read in pieces, the offset still counts from the start of the file.
    for (int size = 1; size <= 4; ++size) {
        try {
            // With abc E2 82 in pieces of 2, the bad sequence starts at the second byte of the
            // second piece and is cut again before the third, yet the message must say 3.
            decode_in_pieces(bytes, {size});
            QFAIL("invalid UTF-8 was accepted in pieces");
        } catch (const Failure& failure) {
            const QString reason = QString::fromUtf8(failure.what());
            QVERIFY2(reason.contains(QStringLiteral("(byte %1)").arg(offset)), qPrintable(reason));
        }
    }
    // The loader's UTF-8 path refuses with the same words, at once and in pieces of every small
    // size, and with the reason it is given (a .docx's) instead of the offset.
    for (int size : {int(bytes.size()), 1, 2, 3, 4}) {
        try {
            normalise_in_pieces(bytes, {qMax(1, size)});
            QFAIL("invalid UTF-8 was accepted by the normaliser");
        } catch (const Failure& failure) {
            const QString reason = QString::fromUtf8(failure.what());
            QVERIFY2(reason.contains(QStringLiteral("f.txt")), qPrintable(reason));
            QVERIFY2(reason.contains(QStringLiteral("not valid UTF-8 (byte %1)").arg(offset)), qPrintable(reason));
        }
        try {
            normalise_in_pieces(bytes, {qMax(1, size)}, QStringLiteral("the text is damaged"));
            QFAIL("invalid UTF-8 was accepted by the normaliser with a reason");
        } catch (const Failure& failure) {
            const QString reason = QString::fromUtf8(failure.what());
            QVERIFY2(reason.contains(QStringLiteral("the text is damaged")), qPrintable(reason));
            QVERIFY2(!reason.contains(QStringLiteral("(byte")), qPrintable(reason));
        }
    }
}

void TestTextCodec::encodes_without_bom()
{
    QCOMPARE(encode_text(QStringLiteral("Привет 🎄\nдва")), QByteArray("Привет 🎄\nдва"));
    QCOMPARE(encode_text(QString()), QByteArray());
    // A lone half of a surrogate pair, at the end too, as the pieces write it.
    QCOMPARE(encode_text(QStringLiteral("я🎄") + QChar(0xD83C)), QByteArray("я🎄\xEF\xBF\xBD"));
}

void TestTextCodec::encodes_in_pieces_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QByteArray>("bytes");
    // The two halves of 🎄, U+1F384: 0x10000 + 0x3C * 0x400 + 0x384.
    const QChar high(0xD83C);
    const QChar low(0xDF84);
    QTest::newRow("Cyrillic and ASCII") << QStringLiteral("Ёлка и snow") << QByteArray("Ёлка и snow");
    QTest::newRow("surrogate pairs side by side") << QStringLiteral("🎄🎅🎁a🎄") << QByteArray("🎄🎅🎁a🎄");
    // A lone half of a pair is no character: it becomes U+FFFD, wherever it is.
    QTest::newRow("lone high half inside") << (QStringLiteral("a") + high + QStringLiteral("b🎄"))
                                           << QByteArray("a\xEF\xBF\xBD" "b🎄");
    QTest::newRow("lone low half inside") << (QStringLiteral("a") + low + QStringLiteral("б"))
                                          << QByteArray("a\xEF\xBF\xBDб");
    QTest::newRow("lone high half at the end") << (QStringLiteral("я🎄") + high) << QByteArray("я🎄\xEF\xBF\xBD");
    // The first high half meets another high one and becomes U+FFFD; the second must still be free
    // to pair with the low half.
    QTest::newRow("two high halves, then a low one") << (QString(high) + high + low) << QByteArray("\xEF\xBF\xBD🎄");
}

void TestTextCodec::encodes_in_pieces()
{
    QFETCH(QString, content);
    QFETCH(QByteArray, bytes);
    // Content handed in two pieces split at every place, between the halves of a pair too,
    // encoded through buffers of every small size.
    for (qsizetype split = 0; split <= content.size(); ++split) {
        // These sizes let the end of the buffer fall at different bytes of a sequence. Within the
        // size limit, where a piece ends is left to the encoder, as the joined bytes are what is
        // compared.
        for (qsizetype piece_bytes = 6; piece_bytes <= 13; ++piece_bytes) {
            QByteArray encoded;
            Utf8Encoder encoder([&](QByteArrayView piece) {
                // QVERIFY returns from the lambda only: the failure is recorded and the encoding
                // goes on without that piece.
                QVERIFY(!piece.isEmpty());
                QVERIFY(piece.size() <= piece_bytes);
                encoded += piece;
            }, piece_bytes);
            // At split 0 this call gets an empty view, and at the last split the next one does. A
            // high half that ends this part must be held back until it is known whether a low half
            // follows.
            encoder.encode(QStringView(content).first(split));
            encoder.encode(QStringView(content).sliced(split));
            encoder.finish();
            QCOMPARE(encoded, bytes);
        }
    }
}

void TestTextCodec::encodes_any_mix_of_units_data()
{
    QTest::addColumn<QString>("alphabet");
    // Units at the edges of each length of encoding, so that every kind stands at every place of
    // the blocks the encoder takes whole.
    const QString one_and_two_bytes = QStringLiteral("a \n\x7f\u0080яЁ\u07ff");
    QTest::newRow("one and two bytes") << one_and_two_bytes;
    QTest::newRow("three bytes among them") << one_and_two_bytes + QStringLiteral("\u0800❄\uffff");
    // Units are drawn one by one, so 🎄 counts here as a high and a low half. With 4 of the 13
    // units being halves, pairs, lone halves and halves in the wrong order can all turn up.
    QTest::newRow("pairs and lone halves among them")
        << one_and_two_bytes + QStringLiteral("\u0800🎄") + QChar(0xD83C) + QChar(0xDF84);
}

void TestTextCodec::encodes_any_mix_of_units()
{
    QFETCH(QString, alphabet);
    // The fixed seed gives the same strings on each run, so a failure can be repeated.
    QRandomGenerator random(7);
    for (int round = 0; round < 400; ++round) {
        QString content;
        const int length = random.bounded(70);
        for (int i = 0; i < length; ++i)
            content += alphabet[random.bounded(int(alphabet.size()))];
        // Each code point on its own through Qt, a lone half as U+FFFD.
        QByteArray expected;
        for (qsizetype i = 0; i < content.size(); ++i) {
            const QChar c = content[i];
            if (c.isHighSurrogate() && i + 1 < content.size() && content[i + 1].isLowSurrogate()) {
                expected += QStringView(content).sliced(i, 2).toUtf8();
                // The low half was written with its partner; without this step the next round
                // would add U+FFFD for it.
                ++i;
            } else if (c.isSurrogate()) {
                expected += "\xEF\xBF\xBD";
            } else {
                expected += QString(c).toUtf8();
            }
        }
        QCOMPARE(encode_text(content), expected);

        // As the text area's own text: U+2029 stands for LF there, which the other way keeps.
        const QString with_separators = QString(content).replace(u'\n', QChar::ParagraphSeparator);
        QByteArray encoded;
        // At most 69 units of at most 3 bytes, 207 bytes in all, stay far below the piece size of
        // 1 << 20. The last argument makes U+2029 come out as LF.
        Utf8Encoder encoder([&](QByteArrayView piece) { encoded += piece; }, 1 << 20, true);
        encoder.encode(with_separators);
        encoder.finish();
        QCOMPARE(encoded, expected);
        // Replacing the byte 0A touches line ends alone, because the bytes of a multibyte UTF-8
        // sequence are all 80 or above.
        QCOMPARE(encode_text(with_separators), QByteArray(expected).replace('\n', "\xE2\x80\xA9"));
    }
}

void TestTextCodec::trims_unicode_white_space_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("trimmed");
    QTest::newRow("two spaces, a word, two line ends") << QStringLiteral("  word\n\n") << QStringLiteral("word");
    QTest::newRow("only white space") << QStringLiteral(" \t\n \n") << QString();
    QTest::newRow("inner white space stays") << QStringLiteral("\n a  b\n\nc \n") << QStringLiteral("a  b\n\nc");
    QTest::newRow("Unicode spaces")
        << QStringLiteral("\u00A0\u2003\u3000слово\u2028\u2029\u205F") << QStringLiteral("слово");
    // The mark stops the trimming at the front, so the space behind it stays while the one at the
    // end goes.
    QTest::newRow("a byte-order mark is not white space") << QStringLiteral("\uFEFF x ") << QStringLiteral("\uFEFF x");
    QTest::newRow("emoji at both ends") << QStringLiteral(" 🎄 ❄️ ") << QStringLiteral("🎄 ❄️");
}

void TestTextCodec::trims_unicode_white_space()
{
    QFETCH(QString, content);
    QFETCH(QString, trimmed);
    QCOMPARE(trimmed_content(content), trimmed);
}

void TestTextCodec::code_point_positions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("column");
    // Columns count code points and offsets count UTF-16 units, so the two part after a code point
    // outside the BMP.
    QTest::addColumn<int>("offset");
    QTest::newRow("ASCII") << QStringLiteral("abc") << 3 << 2 << 2;
    QTest::newRow("after an emoji outside the BMP") << QStringLiteral("🎄ab") << 3 << 1 << 2;
    QTest::newRow("snowflake is two code points, one unit each") << QStringLiteral("❄️x") << 3 << 2 << 2;
    QTest::newRow("end of emoji-only text") << QStringLiteral("🎄🎅") << 2 << 2 << 4;
    // The text has one code point, so column 5 comes down to 1 and the offset is the end of the
    // text, 2 units in.
    QTest::newRow("column past the end is clamped") << QStringLiteral("🎄") << 1 << 5 << 2;
    QTest::newRow("lone high surrogate counts as one") << QString(QChar(0xD83C)) + QStringLiteral("a") << 2 << 1 << 1;
}

void TestTextCodec::code_point_positions()
{
    QFETCH(QString, text);
    QFETCH(int, length);
    QFETCH(int, column);
    QFETCH(int, offset);
    QCOMPARE(code_point_length(text), qsizetype(length));
    QCOMPARE(utf16_offset(text, column), qsizetype(offset));
}

QTEST_GUILESS_MAIN(TestTextCodec)
#include "tst_text_codec.moc"
