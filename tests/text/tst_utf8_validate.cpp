#include "text/utf8_validate.h"

#include <QTest>

#include <random>
#include <string>

using namespace vexlin::text;

namespace {

/// The rules written out a code point at a time, to hold both checkers against.
std::size_t reference_first_invalid(std::string_view bytes)
{
    // This is always the start of a sequence, so a fault anywhere inside one is reported at its
    // lead byte, not at the byte that broke it.
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        char32_t c;
        // The smallest code point that needs this length; anything below it is overlong. C0 AF
        // decodes to 0x2F, under 0x80, so it is refused although its bits are well formed.
        char32_t least;
        if (lead >= 0xC0 && lead < 0xE0) {
            length = 2, c = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3, c = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead < 0xF8) {
            length = 4, c = lead & 0x07, least = 0x10000;
        } else {
            // Reached by a continuation byte with no lead (0x80 to 0xBF) and by 0xF8 and up. F5 to
            // F7 pass as leads of four here and fail the range check below: F5 80 80 80 gives
            // 0x140000.
            return i;
        }
        // Must come before the loop, which reads up to length - 1 bytes past the lead.
        if (i + length > bytes.size())
            return i;
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xC0) != 0x80)
                return i;
            c = (c << 6) | (b & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return i;
        i += length;
    }
    return std::string_view::npos;
}

std::string from_hex(const char* hex)
{
    // Not toStdString(): built with libc++, this test may take no std type from Qt's library.
    const QByteArray bytes = QByteArray::fromHex(hex);
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot with the same name plus _data fills its
// table of rows, so the two names must change together.
class TestUtf8Validate : public QObject {
    Q_OBJECT

private slots:
    // Each sequence is tried at every place around the 16- and 32-byte steps the fast checker
    // takes, in ASCII and in Cyrillic surroundings, and at the very end of the text.
    void a_sequence_anywhere_is_judged_as_the_rules_say_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<int>("fault");  // where in the sequence; -1: valid
        // The fault is an offset within the sequence. In d0b0bf the first two bytes form a whole
        // character, so the fault is the stray byte at 2.
        const std::pair<const char*, int> rows[] = {
            {"41", -1},
            {"c2a9", -1},
            {"d0b0", -1},
            {"e282ac", -1},
            {"efbbbf", -1},
            {"f09f8e84", -1},
            {"f48fbfbf", -1},
            {"c0af", 0},         // overlong "/"
            {"c1bf", 0},         // overlong
            {"e080af", 0},       // overlong, three bytes
            {"e09fbf", 0},       // overlong, three bytes, highest
            {"f08282ac", 0},     // overlong, four bytes
            {"eda080", 0},       // a UTF-16 surrogate
            {"edbfbf", 0},       // the last surrogate
            {"f4908080", 0},     // above U+10FFFF
            {"f5808080", 0},     // no such lead
            {"ff", 0},
            {"80", 0},           // a continuation on its own
            {"d0b0bf", 2},       // one continuation too many
            {"c2", 0},           // cut short by the end
            {"e282", 0},
            {"f09f8e", 0},
            {"c241", 0},         // cut short by ASCII
            {"e241ac", 0},
            {"f09f41", 0},
            {"e2c2a9", 0},       // cut short by another lead
            {"f09f8ee282ac", 0},
        };
        for (const auto& [hex, fault] : rows)
            QTest::newRow(hex) << QString::fromLatin1(hex) << fault;
    }
    void a_sequence_anywhere_is_judged_as_the_rules_say()
    {
        QFETCH(QString, hex);
        QFETCH(int, fault);
        const bool valid = fault < 0;
        const std::string sequence = from_hex(hex.toLatin1().constData());
        for (const std::string& filler : {std::string("a"), from_hex("d0b0")}) {
            // With "a" as filler, 31 before e282ac puts its bytes at 31, 32 and 33, across a
            // 32-byte step. The two-byte filler reaches even offsets up to 80.
            for (int before = 0; before <= 40; ++before) {
                for (int after : {0, 1, 2, 3, 31, 40}) {
                    std::string text;
                    for (int k = 0; k < before; ++k)
                        text += filler;
                    // For a valid row the fault of -1 wraps round in unsigned arithmetic; the
                    // result is meaningless and is not used, since npos is expected instead.
                    const std::size_t at = text.size() + std::size_t(fault);
                    text += sequence;
                    for (int k = 0; k < after; ++k)
                        text += filler;
                    const auto where = QStringLiteral("%1 fillers before, %2 after").arg(before).arg(after);
                    // Checks the reference against the table before the checkers are compared, so
                    // a slip in either shows up here.
                    QCOMPARE(reference_first_invalid(text), valid ? std::string_view::npos : at);
                    for (auto checker : {utf8::Checker::fastest, utf8::Checker::portable}) {
                        QVERIFY2(utf8::is_valid(text, checker) == valid, qPrintable(where));
                        QVERIFY2(utf8::first_invalid(text, checker) == (valid ? std::string_view::npos : at),
                                 qPrintable(where));
                    }
                }
            }
        }
    }

    // Random texts of valid sequences with a byte changed, dropped or added now and then.
    void both_checkers_agree_with_the_rules_on_random_texts()
    {
        // The fixed seed makes a failing round come up again on the next run with the same
        // standard library.
        std::mt19937 random(20261215);
        // ed9fbf and ee8080 are U+D7FF and U+E000, the neighbours of the surrogate range, and
        // f48fbfbf is U+10FFFF, so one changed byte can easily cross a limit.
        const std::string pieces[] = {"a", "\n", "\r", " ", from_hex("d0b0"), from_hex("c2a9"), from_hex("e282ac"),
                                      from_hex("ed9fbf"), from_hex("ee8080"), from_hex("f09f8e84"),
                                      from_hex("f48fbfbf")};
        int invalid = 0;
        for (int round = 0; round < 20000; ++round) {
            std::string text;
            const int length = std::uniform_int_distribution<int>(0, 200)(random);
            while (int(text.size()) < length)
                text += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
            // Every third round stays untouched and so valid: 6667 of the 20000, which leaves at
            // most 13333 that can be invalid.
            const int changes = round % 3 == 0 ? 0 : std::uniform_int_distribution<int>(1, 2)(random);
            // The first change may erase the only byte, and an empty text would make the upper
            // bound size() - 1 wrap.
            for (int k = 0; k < changes && !text.empty(); ++k) {
                const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
                const char byte = char(std::uniform_int_distribution<int>(0x80, 0xFF)(random));
                switch (random() % 3) {
                case 0: text[at] = byte; break;
                case 1: text.erase(at, 1); break;
                default: text.insert(at, 1, byte); break;
                }
            }
            // A change need not do harm: dropping an "a" or swapping one continuation for another
            // leaves the text valid. So the verdict comes from the reference, not from the number
            // of changes.
            const std::size_t expected = reference_first_invalid(text);
            invalid += expected != std::string_view::npos;
            for (auto checker : {utf8::Checker::fastest, utf8::Checker::portable}) {
                QCOMPARE(utf8::first_invalid(text, checker), expected);
                QCOMPARE(utf8::is_valid(text, checker), expected == std::string_view::npos);
            }
        }
        // Both kinds of text were tried.
        QVERIFY(invalid > 5000 && invalid < 15000);
    }

    // A long text finds its fault in whatever stretch the fast checker looks at first.
    void a_fault_far_into_a_long_text_is_found_where_it_is_data()
    {
        QTest::addColumn<int>("at");
        for (int at : {0, 65535, 65536, 65537, 200000, 399999})
            QTest::newRow(qPrintable(QString::number(at))) << at;
    }
    void a_fault_far_into_a_long_text_is_found_where_it_is()
    {
        QFETCH(int, at);
        std::string text;
        while (text.size() < 400100)
            text += from_hex("d0bfd180d0b8d0b2d0b5d18220e282ac20");
        // The fault replaces a whole sequence's first byte, so that it is the fault's own offset.
        std::size_t fault = std::size_t(at);
        // The text repeats a 17-byte pattern, so 65536 falls on its second byte, a continuation,
        // and the fault moves back to 65535. The loop stops by offset 0 at the latest, because the
        // text begins with a lead.
        while ((static_cast<unsigned char>(text[fault]) & 0xC0) == 0x80)
            --fault;
        text[fault] = char(0xFF);
        QCOMPARE(utf8::first_invalid(text), fault);
        QCOMPARE(utf8::first_invalid(text, utf8::Checker::portable), fault);
    }

    void the_unfinished_end_is_found_data()
    {
        QTest::addColumn<QString>("hex");
        // The number of bytes before an unfinished last sequence, or the whole size if there is
        // none. 41e282 keeps 1, while 41808080 keeps all 4: stray continuations are invalid, but
        // no further bytes could complete them.
        QTest::addColumn<int>("kept");
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("ascii") << QStringLiteral("4142") << 2;
        QTest::newRow("a whole pair") << QStringLiteral("41d0b0") << 3;
        QTest::newRow("a lead of two") << QStringLiteral("41d0") << 1;
        QTest::newRow("two of three") << QStringLiteral("41e282") << 1;
        QTest::newRow("a whole three") << QStringLiteral("41e282ac") << 4;
        QTest::newRow("three of four") << QStringLiteral("f09f8e") << 0;
        QTest::newRow("a whole four") << QStringLiteral("f09f8e84") << 4;
        QTest::newRow("stray continuations") << QStringLiteral("41808080") << 4;
    }
    void the_unfinished_end_is_found()
    {
        QFETCH(QString, hex);
        QFETCH(int, kept);
        QCOMPARE(utf8::incomplete_tail(from_hex(hex.toLatin1().constData())), std::size_t(kept));
    }
};

// Supplies a main() that creates no application object. The moc output is included after it
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_APPLESS_MAIN(TestUtf8Validate)
#include "tst_utf8_validate.moc"
