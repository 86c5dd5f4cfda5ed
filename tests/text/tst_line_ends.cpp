/*
 * Checks the line end conversion both on whole texts and through a LineEnds fed piece by piece,
 * which has to give the same result wherever the text is cut. Tables of named cases cover the
 * known edges, and an exhaustive run compares short texts with a slow model made of plain
 * replacements. The search for the first line end that is not an LF is tested apart, with offsets
 * around multiples of 64.
 */
#include "text/line_ends.h"

#include <QTest>

#include <iterator>

using namespace vexlin::text;

namespace {

/// `pieces` through one LineEnds, one after the other.
QString normalise_pieces(const QList<QStringView>& pieces, bool separators_as_lf)
{
    // One object takes all the pieces, since a CR LF may be split between two of them. Nothing is
    // called after the last piece, so a CR that ends a piece must give its LF at once, and an LF
    // that opens the next piece must then give nothing: "a\r" and "\nb" make "a\nb".
    LineEnds ends;
    QString out;
    for (const QStringView piece : pieces)
        out += ends.normalised(piece, separators_as_lf);
    return out;
}

/// What the view has always made of pasted text, written the plain way: the model to match.
QString replaced_one_kind_at_a_time(QString text)
{
    // The pair has to go first: were lone CRs replaced before it, "\r\n" would turn into "\n\n".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

}  // namespace

class TestLineEnds : public QObject {
    Q_OBJECT

private slots:
    void cut_anywhere_data();
    void cut_anywhere();
    void separators_data();
    void separators();
    void every_short_mix_as_the_plain_replacement();
    void finds_the_first_other_line_end_data();
    void finds_the_first_other_line_end();
};

void TestLineEnds::cut_anywhere_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("LF stays") << QStringLiteral("a\nb\n") << QStringLiteral("a\nb\n");
    QTest::newRow("CR LF") << QStringLiteral("a\r\nb\r\n") << QStringLiteral("a\nb\n");
    QTest::newRow("lone CRs") << QStringLiteral("a\rb\rc") << QStringLiteral("a\nb\nc");
    QTest::newRow("CR at the very end") << QStringLiteral("a\r") << QStringLiteral("a\n");
    QTest::newRow("nothing but a CR") << QStringLiteral("\r") << QStringLiteral("\n");
    // Only the second CR pairs with the LF. A cut between the two CRs must not join them, nor may
    // a cut before the LF add a third line end.
    QTest::newRow("CR CR LF is two") << QStringLiteral("a\r\r\nb") << QStringLiteral("a\n\nb");
    QTest::newRow("LF CR is two") << QStringLiteral("a\n\rb") << QStringLiteral("a\n\nb");
    QTest::newRow("CR LF LF is two") << QStringLiteral("\r\n\n") << QStringLiteral("\n\n");
    QTest::newRow("CR before a surrogate pair") << QStringLiteral("a\r🎄\n") << QStringLiteral("a\n🎄\n");
    QTest::newRow("Cyrillic and emoji around CR LF")
        << QStringLiteral("Ёлка🎄\r\nснег\r") << QStringLiteral("Ёлка🎄\nснег\n");
    QTest::newRow("separators stay unless asked")
        << QStringLiteral("a\u2028b\u2029\r\n") << QStringLiteral("a\u2028b\u2029\n");
    // Runs longer than the blocks the search tests at once, with the line ends on either side of
    // a block's edge.
    QTest::newRow("long runs around CR LF")
        << (QString(63, u'x') + QStringLiteral("\r\n") + QString(70, u'y') + u'\r' + QString(64, u'z'))
        << (QString(63, u'x') + u'\n' + QString(70, u'y') + u'\n' + QString(64, u'z'));
}

void TestLineEnds::cut_anywhere()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(with_lf_line_ends(text), expected);
    // Cut in three at every two places: pieces may be empty, and a CR LF or a pair may be cut.
    const QStringView all(text);
    // A text of n units is cut in (n + 1)(n + 2) / 2 ways: 28 for the six units of "a\r\nb\r\n",
    // and 20301 for the 200 units of the long row. With i equal to j the middle piece is empty.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        for (qsizetype j = i; j <= text.size(); ++j) {
            const QString got = normalise_pieces({all.first(i), all.sliced(i, j - i), all.sliced(j)}, false);
            QVERIFY2(got == expected, qPrintable(QStringLiteral("cut at %1 and %2").arg(i).arg(j)));
        }
    }
}

void TestLineEnds::separators_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << QStringLiteral("a\nb");
    QTest::newRow("paragraph separator") << QStringLiteral("a\u2029b") << QStringLiteral("a\nb");
    // Only an LF joins a CR before it; a separator after a CR is a line end of its own, also when
    // the cut falls between them.
    QTest::newRow("CR then a separator is two") << QStringLiteral("\r\u2029") << QStringLiteral("\n\n");
    QTest::newRow("a separator then LF is two") << QStringLiteral("\u2029\n") << QStringLiteral("\n\n");
    QTest::newRow("CR LF then a separator") << QStringLiteral("\r\n\u2028x") << QStringLiteral("\n\nx");
    QTest::newRow("a separator then CR LF") << QStringLiteral("\u2028\r\n") << QStringLiteral("\n\n");
}

void TestLineEnds::separators()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(with_lf_line_ends(text, true), expected);
    const QStringView all(text);
    for (qsizetype i = 0; i <= text.size(); ++i)
        QCOMPARE(normalise_pieces({all.first(i), all.sliced(i)}, true), expected);
}

void TestLineEnds::every_short_mix_as_the_plain_replacement()
{
    // Every text of up to five units from the characters that matter, whole and cut in two.
    const char16_t alphabet[] = {u'a', u'\r', u'\n', char16_t(QChar::LineSeparator),
                                 char16_t(QChar::ParagraphSeparator)};
    constexpr int letters = int(std::size(alphabet));
    // Five letters make 5^length texts for each length, 3906 in all counting the empty one.
    for (int length = 0; length <= 5; ++length) {
        int combinations = 1;
        for (int k = 0; k < length; ++k)
            combinations *= letters;
        for (int n = 0; n < combinations; ++n) {
            QString text;
            // Reads n as a number in base 5, lowest digit first, so each n gives another text. For
            // length 2, n = 11 gives digit 1 and then digit 2, which is "\r\n"; n = 7 gives
            // "\n\r".
            for (int k = 0, rest = n; k < length; ++k, rest /= letters)
                text += QChar(alphabet[rest % letters]);
            const QString expected = replaced_one_kind_at_a_time(text);
            for (qsizetype cut = 0; cut <= text.size(); ++cut) {
                const QStringView all(text);
                // Cuts at 0 and at the end leave one piece empty, which covers the text as a
                // whole. Percent encoding makes the failing text legible in the message: a CR
                // shows as %0D.
                if (normalise_pieces({all.first(cut), all.sliced(cut)}, true) != expected)
                    QFAIL(qPrintable(QStringLiteral("%1 cut at %2")
                                         .arg(QString::fromLatin1(QStringView(text).toUtf8().toPercentEncoding()))
                                         .arg(cut)));
            }
        }
    }
}

void TestLineEnds::finds_the_first_other_line_end_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("separators_as_lf");
    QTest::addColumn<int>("offset");
    QTest::newRow("empty") << QString() << false << 0;
    // With nothing to find, the expected offset is the length of the text, here 4; an LF never
    // counts as a find.
    QTest::newRow("LF only") << QStringLiteral("a\nb\n") << true << 4;
    QTest::newRow("a CR first") << QStringLiteral("\rab") << false << 0;
    QTest::newRow("last in the first block") << (QString(63, u'x') + u'\r' + QString(10, u'y')) << false << 63;
    QTest::newRow("first in the second block") << (QString(64, u'x') + u'\r' + QString(70, u'y')) << false << 64;
    QTest::newRow("in the tail after whole blocks") << (QString(130, u'x') + u'\r') << false << 130;
    // The separator at 100 is passed over and the CR at 101 is found; the next row asks for
    // separators and stops at 100 in the same text.
    QTest::newRow("a separator not asked for") << (QString(100, u'x') + u'\u2029' + u'\r') << false << 101;
    QTest::newRow("a separator asked for") << (QString(100, u'x') + u'\u2029' + u'\r') << true << 100;
    QTest::newRow("a line separator in a block") << (QString(5, u'x') + u'\u2028' + QString(100, u'y')) << true << 5;
}

void TestLineEnds::finds_the_first_other_line_end()
{
    QFETCH(QString, text);
    QFETCH(bool, separators_as_lf);
    QFETCH(int, offset);
    // QCOMPARE wants both sides of one type, so the int from the table is converted.
    QCOMPARE(first_other_line_end(text, separators_as_lf), qsizetype(offset));
}

// Runs the tests without making an application object, as they need no event loop.
QTEST_APPLESS_MAIN(TestLineEnds)
#include "tst_line_ends.moc"
