/*
 * Drives a TextBuffer and a TextModel with the same edits and requires them to agree; where no
 * model is used, results are checked against plain QString computations or literal values. Edits
 * come from tables or from a seeded random stream. ChangeLog records what the buffer signals,
 * same() holds that against the change the model returned, and verify() reads the text back
 * through the buffer's queries. Both sides must get their calls in the same order, because what an
 * undo step holds depends on the calls before it.
 */
#include "buffer_model.h"
#include "text/text_buffer.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <random>
#include <thread>

#include <unistd.h>

using namespace vexlin::text;
using model::TextModel;
using Kind = TextBuffer::EditKind;

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro of its own, Clang through __has_feature. The feature
// test is nested in a separate #if because a compiler without __has_feature could not parse the
// call even behind a defined() in the same condition.
#define VEXLIN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXLIN_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VEXLIN_ADDRESS_SANITIZER
// The macro ends up as 0 or 1 in every build, so it is tested by value with #if, not with #ifdef.
#define VEXLIN_ADDRESS_SANITIZER 0
#endif

namespace {

/// The resident memory of this process, in bytes.
qint64 resident_bytes()
{
    // The second field of statm counts resident pages, so it is multiplied by the page size. When
    // the file can't be opened the result is -1, and the difference of two such readings is 0, not
    // an error.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(1).toLongLong() * qint64(sysconf(_SC_PAGESIZE));
}

// One step of an edit script. Offsets are UTF-16 units and are kept raw: rows put negative, too
// large, reversed and mid-pair values here on purpose, and both the buffer and the model have to
// resolve them.
struct Edit {
    enum Op { insert, remove } op = insert;
    qint64 from = 0;
    qint64 to = 0;  ///< the end of a removal
    QString text;
};

Edit put(qint64 at, const QString& text)
{
    return {Edit::insert, at, at, text};
}

Edit cut(qint64 from, qint64 to)
{
    return {Edit::remove, from, to, {}};
}

/// Text of about `length` units cycling through `alphabet`, never ending inside a surrogate pair.
QString cycle(const QString& alphabet, qsizetype length)
{
    // Needs a non-empty alphabet, or the loop never ends, and a positive length, since back() is
    // read after the cut. For example the 7-unit "x😀y🎄\n" cut at 12000 leaves 1714 whole rounds
    // and 2 units, an x and the first half of 😀; that half is dropped, giving 11999.
    QString s;
    s.reserve(length);
    while (s.size() < length)
        s += alphabet;
    s.truncate(length);
    if (s.back().isHighSurrogate())
        s.chop(1);
    return s;
}

/// Line starts of `text`, as the buffer should report them.
QList<qint64> line_starts(const QString& text)
{
    QList<qint64> starts{0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\n'))
            starts.append(i + 1);
    }
    return starts;
}

QByteArray utf8_of(const TextBuffer& buffer, qint64 from, qint64 to)
{
    // read_utf8 may hand over the range in several spans, so they are joined here before
    // comparing. The bytes are copied inside the callback, so no span has to outlive its call.
    QByteArray bytes;
    buffer.read_utf8(from, to, [&](std::string_view span) { bytes.append(span.data(), qsizetype(span.size())); });
    return bytes;
}

/// Everything the buffer reads back, against the model text. `thorough` reads every offset.
void verify(const TextBuffer& buffer, const QString& text, bool thorough = true)
{
    // The buffer's own consistency check comes first: an empty string means no fault, and a broken
    // structure is then reported as such before any wrong text it leads to. A failed QCOMPARE
    // leaves only this function, so the calling test runs on unless it asks
    // QTest::currentTestFailed().
    QCOMPARE(buffer.invariant_fault(), QString());
    QCOMPARE(buffer.size(), text.size());
    QCOMPARE(buffer.all_text(), text);
    QCOMPARE(buffer.byte_size(), text.toUtf8().size());
    QCOMPARE(utf8_of(buffer, 0, buffer.size()), text.toUtf8());

    const QList<qint64> starts = line_starts(text);
    QCOMPARE(buffer.line_count(), starts.size());
    for (qsizetype line = 0; line < starts.size(); ++line) {
        // A line ends before its break, and the last line ends with the text. The offset of the
        // break itself still counts as part of the line it closes, which is why line_at(end) has
        // to give the same line as line_at of its start.
        const qint64 end = line + 1 < starts.size() ? starts[line + 1] - 1 : text.size();
        QCOMPARE(buffer.line_start(line), starts[line]);
        QCOMPARE(buffer.line_length(line), end - starts[line]);
        QCOMPARE(buffer.line_at(starts[line]), line);
        QCOMPARE(buffer.line_at(end), line);
    }
    // Out-of-range arguments clamp: a negative line or offset means the first line, one too large
    // means the last. Only at() has no nearest answer to give and returns a null QChar.
    QCOMPARE(buffer.line_start(-1), 0);
    QCOMPARE(buffer.line_start(starts.size()), starts.back());
    QCOMPARE(buffer.line_at(-5), 0);
    QCOMPARE(buffer.line_at(text.size() + 5), starts.size() - 1);
    QCOMPARE(buffer.at(-1), QChar());
    QCOMPARE(buffer.at(text.size()), QChar());

    // Reading every offset is too slow for the megabyte rows, so without `thorough` about a
    // thousand evenly spaced offsets are read. With 1048576 units the step is 1051. Short texts
    // still get a step of at least 1, or the loop would not advance.
    const qsizetype step = thorough ? 1 : std::max<qsizetype>(1, text.size() / 997);
    for (qsizetype i = 0; i < text.size(); i += step)
        QCOMPARE(buffer.at(i), text.at(i));
    // Reads of pieces, ends inside surrogate pairs included.
    for (qsizetype from = 0; from < text.size(); from += std::max<qsizetype>(1, text.size() / 13)) {
        // Near the end of the text from + length runs past it, and mid() stops at the end, so
        // text() has to clamp as well. Unlike the UTF-8 reads, text() does not snap: it returns
        // half a pair when the range cuts one.
        for (qsizetype length : {qsizetype(1), qsizetype(2), qsizetype(7), text.size() / 3 + 1}) {
            QCOMPARE(buffer.text(from, from + length), text.mid(from, length));
        }
    }
}

/// The application's positions computed the slow way: line from 1, column in code points.
Point model_point(const QString& text, qint64 offset)
{
    Point p;
    qint64 line_start = 0;
    for (qint64 i = 0; i < offset; ++i) {
        if (text.at(i) == QLatin1Char('\n')) {
            ++p.line;
            line_start = i + 1;
        }
    }
    p.column = QStringView(text).mid(line_start, offset - line_start).toUcs4().size();
    return p;
}

/// Checks every change the buffer reports against the model's.
class ChangeLog {
public:
    explicit ChangeLog(TextBuffer& buffer)
    {
        // The connection has no context object, so it lasts as long as the buffer and not as long
        // as the log. The log must therefore stay at its address, and the buffer must report no
        // change once the log is gone. set_text() emits reset instead of changed, so loading a
        // text adds nothing here.
        QObject::connect(&buffer, &TextBuffer::changed, [this](const Change& c) { changes.push_back(c); });
    }
    std::vector<Change> changes;
};

// Compares all six values, so a change with the right text length but a wrong line or break count
// still fails. `line` is the zero-based line of the offset: an append to a text of n lines reports
// n - 1.
bool same(const Change& a, const Change& b)
{
    return a.offset == b.offset && a.removed == b.removed && a.added == b.added && a.line == b.line
           && a.removed_breaks == b.removed_breaks && a.added_breaks == b.added_breaks;
}

}  // namespace

// Lets QList<Edit> travel through addColumn and QFETCH, which store their values as QVariant. It
// stands outside the unnamed namespace because the macro specializes a template of the global
// namespace.
Q_DECLARE_METATYPE(Edit)

class TestTextBuffer : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test, except that a slot ending in _data only fills the
    // table for the slot of the same name without the suffix. Renaming one of a pair means
    // renaming the other.
    void edits_match_the_model_data();
    void edits_match_the_model();
    void fragment_inserts_match_the_model_data();
    void fragment_inserts_match_the_model();
    void positions_in_code_points_data();
    void positions_in_code_points();
    void trimmed_bounds_match_qstring_data();
    void trimmed_bounds_match_qstring();
    void typing_merges_into_words();
    void removal_runs_merge_into_words_data();
    void removal_runs_merge_into_words();
    void a_group_is_one_step();
    void break_stops_merging();
    void undo_of_a_big_removal_restores_it_exactly();
    void a_new_edit_clears_redo();
    void undo_and_redo_report_where_the_text_went();
    void set_text_resets_and_forgets_the_history();
    void edits_without_undo_leave_no_history();
    void fragments_in_pieces_equal_one_set_text();
    void fragments_built_on_a_worker_thread();
    void a_big_text_gives_its_memory_back_when_it_goes_data();
    void a_big_text_gives_its_memory_back_when_it_goes();
    void read_utf8_hands_the_text_of_any_range();
    void random_edits_match_the_model();
};

void TestTextBuffer::edits_match_the_model_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QList<Edit>>("edits");

    // The two shorter texts are long enough to span several leaves, one with mixed one- and
    // two-byte letters, one full of surrogate pairs. The third is exactly 1048576 units without a
    // single break, so finding a line there gets no help from breaks.
    const QString prose = cycle(QStringLiteral("Ёлка и снег, a tree and snow.\n"), 20000);
    const QString pairs = cycle(QStringLiteral("x😀y🎄\n"), 12000);
    const QString line = cycle(QStringLiteral("{\"key\":\"значение\",\"n\":[1,2,3]}"), 1 << 20);

    // On empty text all three edits come to nothing, including the removal up to 5, which clamps
    // to an empty range. Each must pass without a change being signalled.
    QTest::newRow("empty text, empty edits") << QString() << QList<Edit>{put(0, {}), cut(0, 0), cut(0, 5)};
    QTest::newRow("into empty text") << QString() << QList<Edit>{put(0, QStringLiteral("abc")), put(3, QStringLiteral("d"))};
    // Offsets refer to the text as earlier edits left it. The three inserts give ">hello— world!",
    // and the cuts then take the first character, the dash and the d, leaving "hello worl!".
    QTest::newRow("start, middle, end")
        << QStringLiteral("hello world")
        << QList<Edit>{put(0, QStringLiteral(">")), put(6, QStringLiteral("—")), put(13, QStringLiteral("!")),
                       cut(0, 1), cut(5, 6), cut(10, 11)};
    // Traced with clamping: "<abc", "<abc>", "abc>", "ab". The last cut has its end before its
    // start, and its start past the end of the two units left.
    QTest::newRow("clamped offsets") << QStringLiteral("abc")
                                     << QList<Edit>{put(-4, QStringLiteral("<")), put(99, QStringLiteral(">")),
                                                    cut(-3, 1), cut(2, 99), cut(3, 1)};
    // The first two inserts fall on either side of offset 4096, and the cut from 3000 to 9000 then
    // takes whole leaves out between two partly kept ones. The later insert is itself longer than
    // a leaf.
    QTest::newRow("across leaves") << prose
                                   << QList<Edit>{put(4095, QStringLiteral("Ж")), put(4097, QStringLiteral("\n\n")),
                                                  cut(3000, 9000), put(8000, prose.left(9000)),
                                                  cut(1, prose.size() - 1)};
    // Goes through "accc\n", "a\nx\nccc\n" and "\nccc\n" to "\n\nccc\n", so lines are joined,
    // split and emptied, and the break counts in each reported change are non-zero on one side.
    QTest::newRow("across line breaks") << QStringLiteral("a\nbb\nccc\n")
                                        << QList<Edit>{cut(1, 5), put(1, QStringLiteral("\nx\n")), cut(0, 3),
                                                       put(0, QStringLiteral("\n"))};
    QTest::newRow("only line breaks") << QString(7, QLatin1Char('\n'))
                                      << QList<Edit>{cut(1, 3), put(0, QStringLiteral("\n")), put(6, QStringLiteral("a")),
                                                     cut(0, 7)};
    // The pair in "x😀y" covers units 1 and 2. The insert at 2 moves back to 1 and gives "xA😀y";
    // the cut from 3 then starts at 2 and takes the whole emoji. The last cut does the same to the
    // tree, so the text ends as "xy" with no half pair left.
    QTest::newRow("inside surrogate pairs snaps back")
        << QStringLiteral("x😀y")
        << QList<Edit>{put(2, QStringLiteral("A")), cut(3, 4), cut(1, 2), put(1, QStringLiteral("🎄")), cut(2, 3)};
    QTest::newRow("many pairs across leaves")
        << pairs << QList<Edit>{cut(4000, 4003), put(4001, QStringLiteral("🎅")), cut(5, 11001),
                                put(1, pairs.left(4098))};
    // Shrinks and grows the tree sharply: the first cut leaves 203 units of over a million, the
    // insert brings it to 300203, and the last cut leaves 204.
    QTest::newRow("1 MB on one line")
        << line << QList<Edit>{put(line.size() / 2, QStringLiteral("🎄\n")), cut(100, line.size() - 100),
                               put(50, line.left(300000)), cut(0, 299999)};
}

void TestTextBuffer::edits_match_the_model()
{
    QFETCH(QString, initial);
    QFETCH(QList<Edit>, edits);
    TextBuffer buffer;
    ChangeLog log(buffer);
    TextModel model;
    buffer.set_text(initial);
    model.set_text(initial);
    verify(buffer, model.text, initial.size() < 100000);
    for (const Edit& edit : edits) {
        log.changes.clear();
        // The model resolves the raw offsets itself and returns the change it made, or nothing
        // when the edit had no effect. The buffer gets the same raw offsets, so clamping and
        // snapping are compared too, not only the resulting text.
        const auto expected = edit.op == Edit::insert ? model.insert(edit.from, edit.text, Kind::other)
                                                      : model.remove(edit.from, edit.to, Kind::other);
        if (edit.op == Edit::insert)
            buffer.insert(edit.from, edit.text);
        else
            buffer.remove(edit.from, edit.to);
        // One edit means exactly one signal, and an edit without effect means none. The size is
        // checked before front() is read, which would be invalid on an empty log.
        QCOMPARE(log.changes.size(), expected ? 1u : 0u);
        if (expected)
            QVERIFY(same(log.changes.front(), *expected));
        verify(buffer, model.text, model.text.size() < 100000);
    }
}

void TestTextBuffer::fragment_inserts_match_the_model_data()
{
    // Uses the same rows as the plain string edits, so both ways into the buffer are held to the
    // same results.
    edits_match_the_model_data();
}

void TestTextBuffer::fragment_inserts_match_the_model()
{
    QFETCH(QString, initial);
    QFETCH(QList<Edit>, edits);
    TextBuffer buffer;
    ChangeLog log(buffer);
    TextModel model;
    buffer.set_text(initial);
    model.set_text(initial);
    bool from_utf8 = false;
    for (const Edit& edit : edits) {
        log.changes.clear();
        const auto expected = edit.op == Edit::insert ? model.insert(edit.from, edit.text, Kind::other)
                                                      : model.remove(edit.from, edit.to, Kind::other);
        if (edit.op == Edit::insert) {
            // Fragments of both kinds, as a paste (UTF-16) and a loader (UTF-8) build them.
            const QByteArray bytes = edit.text.toUtf8();
            // Alternates the encoding from insert to insert, starting with UTF-8. Text that would
            // not survive the trip through UTF-8, such as a lone surrogate, goes in as UTF-16,
            // because the model holds the original units.
            from_utf8 = !from_utf8 && QString::fromUtf8(bytes) == edit.text;
            buffer.insert(edit.from, from_utf8 ? Fragment::from_utf8({bytes.constData(), std::size_t(bytes.size())})
                                               : Fragment::from_utf16(edit.text));
        } else {
            buffer.remove(edit.from, edit.to);
        }
        QCOMPARE(log.changes.size(), expected ? 1u : 0u);
        if (expected)
            QVERIFY(same(log.changes.front(), *expected));
        verify(buffer, model.text, model.text.size() < 100000);
    }
    // Each fragment is one undo step of its own: undo and redo walk the model's history exactly.
    while (model.can_undo()) {
        QVERIFY(buffer.can_undo());
        model.undo();
        buffer.undo();
        verify(buffer, model.text, false);
    }
    QVERIFY(!buffer.can_undo());
    while (model.can_redo()) {
        QVERIFY(buffer.can_redo());
        model.redo();
        buffer.redo();
        verify(buffer, model.text, false);
    }
    QVERIFY(!buffer.can_redo());
    // Typing right after a fragment starts a step of its own.
    if (!buffer.empty()) {
        // The "c" directly follows the inserted "ab", the place where typing would otherwise
        // merge. The first undo must take away only the "c", leaving two units more than before,
        // and the second the fragment.
        const qint64 before_typing = buffer.size();
        const QString text = buffer.all_text();
        buffer.insert(0, Fragment::from_utf16(u"ab"));
        buffer.insert(2, u"c", Kind::typing);
        buffer.undo();
        QCOMPARE(buffer.size(), before_typing + 2);
        buffer.undo();
        QCOMPARE(buffer.all_text(), text);
    }
}

void TestTextBuffer::positions_in_code_points_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("one line") << QStringLiteral("abc");
    QTest::newRow("emoji and Cyrillic") << QStringLiteral("ё🎄ж\n❄️x🦌\n\n😀");
    QTest::newRow("only breaks") << QStringLiteral("\n\n\n");
    QTest::newRow("across leaves") << cycle(QStringLiteral("ab🎄д\n"), 9000) + cycle(QStringLiteral("🎅"), 5000);
}

void TestTextBuffer::positions_in_code_points()
{
    QFETCH(QString, text);
    TextBuffer buffer;
    buffer.set_text(text);
    const QList<qint64> starts = line_starts(text);
    for (qsizetype line = 0; line < starts.size(); ++line) {
        const qint64 end = line + 1 < starts.size() ? starts[line + 1] - 1 : text.size();
        const QStringView line_text = QStringView(text).mid(starts[line], end - starts[line]);
        const qint64 points = line_text.toUcs4().size();
        qint64 offset = starts[line];
        // Walks code points and units side by side, up to and including the column after the last
        // character. In "ё🎄ж" columns 0, 1, 2, 3 stand at offsets 0, 1, 3, 4, and both directions
        // of the conversion must agree at every one.
        for (qint64 column = 0; column <= points; ++column) {
            QCOMPARE(buffer.point_to_offset({line + 1, column}), offset);
            const Point p = buffer.offset_to_point(offset);
            QCOMPARE(p.line, line + 1);
            QCOMPARE(p.column, column);
            if (offset < end)
                offset += text.at(offset).isHighSurrogate() ? 2 : 1;
        }
        // Clamped: past the end of the line, a negative column.
        QCOMPARE(buffer.point_to_offset({line + 1, points + 7}), end);
        QCOMPARE(buffer.point_to_offset({line + 1, -3}), starts[line]);
    }
    QCOMPARE(buffer.point_to_offset({0, 0}), 0);
    QCOMPARE(buffer.point_to_offset({-2, 5}), buffer.point_to_offset({1, 5}));
    QCOMPARE(buffer.point_to_offset({starts.size() + 4, 0}), starts.back());
    QCOMPARE(buffer.point_to_offset({starts.size() + 4, 1 << 30}), text.size());
    // An offset inside a pair reads as the pair's start; offsets outside clamp.
    for (qint64 offset = 0; offset <= text.size(); ++offset) {
        const Point p = buffer.offset_to_point(offset);
        const Point expected = model_point(text, offset > 0 && offset < text.size() && text.at(offset).isLowSurrogate()
                                                     ? offset - 1
                                                     : offset);
        QCOMPARE(p.line, expected.line);
        QCOMPARE(p.column, expected.column);
    }
    QCOMPARE(buffer.offset_to_point(-1).line, 1);
    QCOMPARE(buffer.offset_to_point(-1).column, 0);
    QCOMPARE(buffer.offset_to_point(text.size() + 9).line, starts.size());
}

void TestTextBuffer::trimmed_bounds_match_qstring_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("only spaces") << QStringLiteral(" \t\n \u3000\u00A0");
    QTest::newRow("nothing to trim") << QStringLiteral("a b");
    QTest::newRow("ASCII white space") << QStringLiteral("\t\n  a b \r\n\v\f");
    QTest::newRow("Unicode spaces") << QStringLiteral("\u00A0\u3000\u2029\u2028\u1680x\u2003\u205F\u0085\u00A0");
    QTest::newRow("emoji at both ends") << QStringLiteral(" 🎄 ё 🎄 ");
    QTest::newRow("zero-width space is not white space") << QStringLiteral("\u200B x \u200B");
    // Trimming has to pass over whole leaves of white space from both ends. On the right each
    // U+3000 takes three bytes in UTF-8, so counting bytes as units would put the bound in the
    // wrong place.
    QTest::newRow("spaces over several leaves")
        << QString(9000, QLatin1Char(' ')) + QStringLiteral("x") + QString(9000, QChar(0x3000));
    QTest::newRow("one character in a sea of breaks")
        << QString(5000, QLatin1Char('\n')) + QStringLiteral("😀") + QString(5000, QLatin1Char('\n'));
}

void TestTextBuffer::trimmed_bounds_match_qstring()
{
    QFETCH(QString, text);
    TextBuffer buffer;
    buffer.set_text(text);
    const EditRange bounds = buffer.trimmed_bounds();
    QCOMPARE(buffer.text(bounds.from, bounds.to), text.trimmed());
    // Text that is all white space has no natural position for its empty result, so the bounds are
    // fixed at 0 and 0, not at the end or wherever the scan stopped.
    if (text.trimmed().isEmpty()) {
        QCOMPARE(bounds.from, 0);
        QCOMPARE(bounds.to, 0);
    } else {
        // indexOf finds the right place even if the trimmed text occurs more than once: it begins
        // with a non-space character, so no match can start inside the leading white space.
        QCOMPARE(bounds.from, text.indexOf(text.trimmed()));
    }
}

void TestTextBuffer::typing_merges_into_words()
{
    TextBuffer buffer;
    const QString typed = QStringLiteral("hello world");
    // Each character is an insert of its own right after the last one, as from a keyboard. A space
    // closes the word it follows, so the eleven inserts make two steps, "hello " and "world".
    for (qsizetype i = 0; i < typed.size(); ++i)
        buffer.insert(i, typed.mid(i, 1), Kind::typing);
    QCOMPARE(buffer.all_text(), typed);
    buffer.undo();
    QCOMPARE(buffer.all_text(), QStringLiteral("hello "));
    buffer.undo();
    QCOMPARE(buffer.all_text(), QString());
    QVERIFY(!buffer.can_undo());
    buffer.redo();
    QCOMPARE(buffer.all_text(), QStringLiteral("hello "));
    buffer.redo();
    QCOMPARE(buffer.all_text(), typed);
    QVERIFY(!buffer.can_redo());

    // Typing elsewhere is a step of its own, even without a break.
    buffer.insert(0, QStringLiteral("x"), Kind::typing);
    buffer.insert(buffer.size(), QStringLiteral("y"), Kind::typing);
    buffer.undo();
    QCOMPARE(buffer.all_text(), QStringLiteral("xhello world"));
}

void TestTextBuffer::removal_runs_merge_into_words_data()
{
    // The kind travels as an int and is cast back in the test, which saves declaring the enum to
    // the meta type system.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("after_each_undo");
    // The space goes with the word removed before it. Backspace makes the steps " world" and
    // "hello", Delete makes "hello " and "world"; undo brings the later one back first.
    QTest::newRow("Backspace from the end")
        << int(Kind::backspace) << QStringList{QStringLiteral("hello"), QStringLiteral("hello world")};
    QTest::newRow("Delete from the start")
        << int(Kind::delete_forward) << QStringList{QStringLiteral("world"), QStringLiteral("hello world")};
}

void TestTextBuffer::removal_runs_merge_into_words()
{
    QFETCH(int, kind);
    QFETCH(QStringList, after_each_undo);
    TextBuffer buffer;
    buffer.set_text(QStringLiteral("hello world"));
    // Removes one character per call until nothing is left. A merged run has to remember its
    // direction: Backspace puts each character in front of those already taken, Delete behind
    // them.
    while (!buffer.empty()) {
        if (Kind(kind) == Kind::backspace)
            buffer.remove(buffer.size() - 1, buffer.size(), Kind::backspace);
        else
            buffer.remove(0, 1, Kind::delete_forward);
    }
    for (const QString& expected : after_each_undo) {
        QVERIFY(buffer.can_undo());
        buffer.undo();
        QCOMPARE(buffer.all_text(), expected);
    }
    QVERIFY(!buffer.can_undo());
}

void TestTextBuffer::a_group_is_one_step()
{
    TextBuffer buffer;
    buffer.set_text(QStringLiteral("one two three"));
    buffer.begin_undo_group();
    buffer.remove(4, 7);  // the selection a paste replaces
    // Groups nest, and only the outermost end closes the step. If the inner end closed it, the
    // emoji would become a step of its own and the second undo below would not get back to "one
    // two three".
    buffer.begin_undo_group();
    buffer.insert(4, QStringLiteral("2\n"), Kind::typing);
    buffer.end_undo_group();
    buffer.insert(6, QStringLiteral("🎄"));
    buffer.end_undo_group();
    // Typed right after the group, yet a step of its own: a closed group takes no further merging,
    // so the first undo removes only the exclamation mark.
    buffer.insert(buffer.size(), QStringLiteral("!"), Kind::typing);
    QCOMPARE(buffer.all_text(), QStringLiteral("one 2\n🎄 three!"));
    buffer.undo();
    QCOMPARE(buffer.all_text(), QStringLiteral("one 2\n🎄 three"));
    buffer.undo();
    QCOMPARE(buffer.all_text(), QStringLiteral("one two three"));
    QVERIFY(!buffer.can_undo());
    buffer.redo();
    QCOMPARE(buffer.all_text(), QStringLiteral("one 2\n🎄 three"));

    // replace() is one step too, and an empty group leaves none.
    buffer.replace(0, 3, QStringLiteral("ONE"));
    // If the empty group left a step, the undo would be spent on it and the text would still begin
    // with "ONE".
    buffer.begin_undo_group();
    buffer.end_undo_group();
    buffer.undo();
    QCOMPARE(buffer.all_text(), QStringLiteral("one 2\n🎄 three"));
}

void TestTextBuffer::break_stops_merging()
{
    TextBuffer buffer;
    buffer.insert(0, QStringLiteral("a"), Kind::typing);
    buffer.insert(1, QStringLiteral("b"), Kind::typing);
    // Without the break "c" would join "ab" and one undo would empty the text. The second half
    // checks the same for Backspace: of the removed d and c only the c comes back.
    buffer.break_undo_merge();
    buffer.insert(2, QStringLiteral("c"), Kind::typing);
    buffer.undo();
    QCOMPARE(buffer.all_text(), QStringLiteral("ab"));

    buffer.set_text(QStringLiteral("abcd"));
    buffer.remove(3, 4, Kind::backspace);
    buffer.break_undo_merge();
    buffer.remove(2, 3, Kind::backspace);
    buffer.undo();
    QCOMPARE(buffer.all_text(), QStringLiteral("abc"));
}

void TestTextBuffer::undo_of_a_big_removal_restores_it_exactly()
{
    const QString text = cycle(QStringLiteral("Строка с ёлкой 🎄 and words\n"), 1 << 20);
    TextModel model;
    model.set_text(text);
    // The bounds are snapped first because the range that undo reports is compared with them
    // exactly. Unsnapped, an offset inside a pair would differ from the one the buffer used.
    const qint64 from = model.snap(100);
    const qint64 to = model.snap(text.size() - 100);
    const QString without = text.left(from) + text.mid(to);
    TextBuffer buffer;
    buffer.set_text(text);
    ChangeLog log(buffer);
    buffer.remove(from, to);
    QCOMPARE(buffer.all_text(), without);
    const EditRange restored = buffer.undo();
    QCOMPARE(restored.from, from);
    QCOMPARE(restored.to, to);
    verify(buffer, text, false);
    // The log was connected after set_text, so it holds just the removal and its undo. The undo
    // must report as added the same units and breaks that the removal reported as removed.
    QCOMPARE(log.changes.size(), 2u);
    QCOMPARE(log.changes[1].added, to - from);
    QCOMPARE(log.changes[1].added_breaks, log.changes[0].removed_breaks);
    QCOMPARE(log.changes[1].added_breaks, text.mid(from, to - from).count(QLatin1Char('\n')));
    // A second round shows that the removed text can move out of the buffer and back repeatedly,
    // not only once.
    buffer.redo();
    QCOMPARE(buffer.all_text(), without);
    buffer.undo();
    verify(buffer, text, false);
}

void TestTextBuffer::a_new_edit_clears_redo()
{
    TextBuffer buffer;
    QSignalSpy redo_spy(&buffer, &TextBuffer::redo_available);
    QSignalSpy undo_spy(&buffer, &TextBuffer::undo_available);
    buffer.insert(0, QStringLiteral("abc"));
    QCOMPARE(undo_spy.size(), 1);
    // takeFirst empties the spy, so each later size counts only the signals since the last look.
    QCOMPARE(undo_spy.takeFirst().at(0).toBool(), true);
    buffer.insert(3, QStringLiteral("def"));
    QCOMPARE(undo_spy.size(), 0);  // transitions only
    buffer.undo();
    QVERIFY(buffer.can_redo());
    QCOMPARE(redo_spy.size(), 1);
    QCOMPARE(redo_spy.takeFirst().at(0).toBool(), true);
    // An edit after an undo throws the undone step away, so "def" can't come back. The redo()
    // below then does nothing and returns a range ending at 0.
    buffer.insert(0, QStringLiteral("x"));
    QVERIFY(!buffer.can_redo());
    QCOMPARE(redo_spy.size(), 1);
    QCOMPARE(redo_spy.takeFirst().at(0).toBool(), false);
    QCOMPARE(buffer.redo().to, 0);
    QCOMPARE(buffer.all_text(), QStringLiteral("xabc"));
    buffer.undo();
    buffer.undo();
    QVERIFY(!buffer.can_undo());
    QCOMPARE(undo_spy.size(), 1);
    QCOMPARE(undo_spy.takeFirst().at(0).toBool(), false);
}

void TestTextBuffer::undo_and_redo_report_where_the_text_went()
{
    TextBuffer buffer;
    buffer.set_text(QStringLiteral("0123456789"));
    buffer.insert(2, QStringLiteral("abc"));
    // The returned range is where the affected text now lies: after an undone insert or a redone
    // removal it is empty, at the place of the edit; after a redone insert or an undone removal it
    // spans the text that came back.
    EditRange range = buffer.undo();
    QCOMPARE(range.from, 2);
    QCOMPARE(range.to, 2);
    range = buffer.redo();
    QCOMPARE(range.from, 2);
    QCOMPARE(range.to, 5);
    // The text is "01abc23456789" here, so this takes out "1ab" and leaves "0c23456789". That is
    // why undoing the replacement further down must show "0c2".
    buffer.remove(1, 4);
    range = buffer.undo();
    QCOMPARE(range.from, 1);
    QCOMPARE(range.to, 4);
    range = buffer.redo();
    QCOMPARE(range.from, 1);
    QCOMPARE(range.to, 1);
    // A replacement undone shows the text it brings back.
    buffer.replace(0, 3, QStringLiteral("xy"));
    QCOMPARE(buffer.all_text(), QStringLiteral("xy3456789"));
    range = buffer.undo();
    QCOMPARE(buffer.text(range.from, range.to), QStringLiteral("0c2"));
}

void TestTextBuffer::set_text_resets_and_forgets_the_history()
{
    TextBuffer buffer;
    QSignalSpy reset_spy(&buffer, &TextBuffer::reset);
    ChangeLog log(buffer);
    buffer.insert(0, QStringLiteral("abc"));
    // Leaves a step to redo, so set_text has to drop both directions of the history. The two
    // logged changes are the insert and this undo; set_text and clear announce themselves through
    // reset alone.
    buffer.undo();
    buffer.set_text(QStringLiteral("new\ntext"));
    QCOMPARE(reset_spy.size(), 1);
    QCOMPARE(log.changes.size(), 2u);
    QVERIFY(!buffer.can_undo());
    QVERIFY(!buffer.can_redo());
    QCOMPARE(buffer.line_count(), 2);
    buffer.clear();
    QCOMPARE(reset_spy.size(), 2);
    QVERIFY(buffer.empty());
    QCOMPARE(buffer.line_count(), 1);
}

void TestTextBuffer::edits_without_undo_leave_no_history()
{
    TextBuffer buffer;
    buffer.insert(0, QStringLiteral("abc"));
    // Switching undo off drops the steps already recorded too. They could not be kept, since edits
    // made meanwhile would shift the offsets they hold.
    buffer.set_undo_enabled(false);
    QVERIFY(!buffer.can_undo());
    buffer.insert(3, QStringLiteral("def"), Kind::typing);
    buffer.remove(0, 1, Kind::backspace);
    QVERIFY(!buffer.can_undo());
    buffer.set_undo_enabled(true);
    // Back on, recording starts from the text as it stands, "bcdef". One undo returns to that, and
    // there is nothing before it.
    buffer.insert(0, QStringLiteral("x"));
    buffer.undo();
    QCOMPARE(buffer.all_text(), QStringLiteral("bcdef"));
    QVERIFY(!buffer.can_undo());
}

void TestTextBuffer::fragments_in_pieces_equal_one_set_text()
{
    const QString text = cycle(QStringLiteral("Ёлка 🎄 snow\n\n❄️ tree "), 70000);
    const QByteArray bytes = text.toUtf8();
    TextBuffer whole;
    whole.set_text(text);

    TextBuffer pieces;
    ChangeLog log(pieces);
    // Pieces cut at code point boundaries of several sizes, as a loader reading blocks would.
    qsizetype at = 0;
    qint64 units = 0;
    for (qsizetype size : {1, 3, 4095, 4096, 4097, 17, 65536, 100000}) {
        // A byte of the form 10xxxxxx continues a character, so the cut moves forward until it
        // stands before a new one. The first piece asks for 1 byte but gets 2, the whole Ё. The
        // min() keeps the large last size from running past the end.
        qsizetype end = std::min(bytes.size(), at + size);
        while (end < bytes.size() && (uchar(bytes[end]) & 0xC0) == 0x80)
            ++end;
        const std::string_view piece(bytes.constData() + at, std::size_t(end - at));
        Fragment fragment = Fragment::from_utf8(piece);
        const QString decoded = QString::fromUtf8(piece.data(), qsizetype(piece.size()));
        QCOMPARE(fragment.size(), decoded.size());
        QCOMPARE(fragment.byte_size(), qint64(piece.size()));
        QCOMPARE(fragment.breaks(), decoded.count(QLatin1Char('\n')));
        const qint64 lines_before = pieces.line_count();
        log.changes.clear();
        pieces.append(std::move(fragment));
        QCOMPARE(log.changes.size(), 1u);
        // `units` is the append offset in UTF-16 units, while `at` counts UTF-8 bytes; they drift
        // apart with every non-ASCII character and must not be mixed up.
        QVERIFY(same(log.changes.front(), Change{units, 0, decoded.size(), lines_before - 1, 0,
                                                 decoded.count(QLatin1Char('\n'))}));
        units += decoded.size();
        at = end;
    }
    // The sizes above add up to more than the text has bytes, so nothing is left by now and this
    // view is empty. Like the two empty fragments after it, it must leave the text as it is.
    pieces.append(Fragment::from_utf8(std::string_view(bytes.constData() + at, std::size_t(bytes.size() - at))));
    pieces.append(Fragment());
    pieces.append(Fragment::from_utf16(QString()));
    QVERIFY(!pieces.can_undo());
    verify(pieces, text, false);
    QCOMPARE(pieces.all_text(), whole.all_text());

    // from_utf16 agrees, a lone surrogate becoming U+FFFD in the same one unit.
    TextBuffer utf16;
    utf16.append(Fragment::from_utf16(QStringView(text).left(100)));
    // The replacement character is also one unit, so the size and all offsets behind it stay as in
    // the source; only the byte count differs, as U+FFFD takes three bytes in UTF-8.
    utf16.append(Fragment::from_utf16(QString(QChar(0xD800)) + QStringLiteral("z")));
    QCOMPARE(utf16.all_text(), text.left(100) + QChar(0xFFFD) + QStringLiteral("z"));
}

void TestTextBuffer::fragments_built_on_a_worker_thread()
{
    // As a loader does: pieces big enough for the slabs, built away from the buffer, whose leaves
    // then live on (and are freed) on this thread, also after the worker has finished.
    const QString line = cycle(QStringLiteral("Ёлка 🎄 snow and words\n"), 200000);
    const QByteArray bytes = line.toUtf8();
    std::vector<Fragment> fragments;
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            fragments.push_back(Fragment::from_utf8(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
    });
    // The join comes before the vector is read, so no lock is needed: the worker is the only
    // writer until then, and this thread the only user afterwards.
    worker.join();
    TextBuffer buffer;
    for (Fragment& fragment : fragments)
        buffer.append(std::move(fragment));
    verify(buffer, line.repeated(5), false);
    // Leaves ten units at each end and frees nearly all the worker's leaves on this thread. The
    // insert that follows then works on the few that remain.
    buffer.remove(10, buffer.size() - 10);
    buffer.insert(5, QStringLiteral("x"));
    QCOMPARE(buffer.all_text(), line.left(5) + QStringLiteral("x") + line.mid(5, 5) + line.right(10));
    buffer.clear();
    QVERIFY(buffer.empty());
}

void TestTextBuffer::a_big_text_gives_its_memory_back_when_it_goes_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("cleared") << 0;
    QTest::newRow("replaced by a short text") << 1;
    QTest::newRow("removed, then the history dropped") << 2;
}

void TestTextBuffer::a_big_text_gives_its_memory_back_when_it_goes()
{
#if VEXLIN_ADDRESS_SANITIZER
    // Freed memory held in quarantine still counts as resident, so the limit below would fail
    // there whatever the buffer does.
    QSKIP("the address sanitizer's allocator keeps freed memory in quarantine");
#else
    if (qEnvironmentVariableIsSet("VEXLIN_EMULATED"))
        QSKIP("under a user-mode emulator the resident memory is the emulator's too (its code cache)");
    QFETCH(int, how);
    // A loaded text's nodes come from the heap glibc keeps for the worker thread that built them;
    // freed here they would stay resident in it. 128 MiB is 32,768 leaves: several MiB of nodes.
    const QByteArray line = cycle(QStringLiteral("Ёлка 🎄 snow and words\n"), 4000).toUtf8();
    // Taken after `line` is built and before the buffer exists, so the differences below cover the
    // buffer, the fragments and what the worker thread leaves behind.
    const qint64 before = resident_bytes();
    {
        TextBuffer buffer;
        std::vector<Fragment> fragments;
        std::thread worker([&] {
            // Works in pieces of 256 lines and stops once at least 128 MiB are built. Each `piece`
            // is freed at the end of its round, so the source bytes do not pile up beside the
            // fragments.
            for (qint64 built = 0; built < (qint64(128) << 20); built += line.size() * 256) {
                const QByteArray piece = line.repeated(256);
                fragments.push_back(Fragment::from_utf8(std::string_view(piece.constData(), std::size_t(piece.size()))));
            }
        });
        worker.join();
        for (Fragment& fragment : fragments)
            buffer.append(std::move(fragment));
        fragments.clear();
        // Proves that the measurement sees the loaded text at all. If the readings failed, both
        // would be -1, the difference 0, and without this check the limit below would pass without
        // testing anything.
        QVERIFY(resident_bytes() - before > (qint64(128) << 20));
        if (how == 0) {
            buffer.clear();
        } else if (how == 1) {
            buffer.set_text(QStringLiteral("С Новым годом!"));
        } else {
            // The removed text stays alive in the undo history, so the removal alone frees little;
            // only clear_undo() lets it go.
            buffer.remove(0, buffer.size());
            buffer.clear_undo();
        }
        // Without giving back, the nodes' pages (over 4 MiB) stay resident.
        const qint64 kept = resident_bytes() - before;
        QVERIFY2(kept < (qint64(1) << 20), qPrintable(QStringLiteral("%1 KiB kept").arg(kept >> 10)));
    }
#endif
}

void TestTextBuffer::read_utf8_hands_the_text_of_any_range()
{
    const QString text = cycle(QStringLiteral("a😀бв\nгд"), 30000);
    TextBuffer buffer;
    buffer.set_text(text);
    // A fixed seed gives the same ranges on every run, so a failure can be repeated. The modulus
    // is size + 1, so that the end of the text can be drawn too.
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        qint64 from = random() % (text.size() + 1);
        qint64 to = random() % (text.size() + 1);
        if (from > to)
            std::swap(from, to);
        // Offsets inside a pair snap back, as they do for every edit.
        TextModel model;
        model.text = text;
        from = model.snap(from);
        to = model.snap(to);
        QCOMPARE(utf8_of(buffer, from, to), text.mid(from, to - from).toUtf8());
    }
    QCOMPARE(utf8_of(buffer, -5, 1 << 30), text.toUtf8());
    // A range with its end before its start reads as empty and is not swapped.
    QCOMPARE(utf8_of(buffer, 9, 3), QByteArray());
}

void TestTextBuffer::random_edits_match_the_model()
{
    const QStringList alphabet{QStringLiteral("a"),  QStringLiteral(" "),  QStringLiteral("\n"), QStringLiteral("ж"),
                               QStringLiteral("🎄"), QStringLiteral("\u3000"), QStringLiteral("word"),
                               QStringLiteral("❄️")};
    // The seed is fixed, so the step number in a failure message is enough to find the same state
    // again.
    std::mt19937 random(20261215);
    TextBuffer buffer;
    ChangeLog log(buffer);
    TextModel model;
    const auto random_text = [&](int max_pieces) {
        QString s;
        for (int n = int(random() % max_pieces) + 1; n > 0; --n)
            s += alphabet[random() % alphabet.size()];
        return s;
    };
    // Gives -1 up to and including the size, so positions just before the text and at its very end
    // come up as well as those inside.
    const auto offset = [&] { return qint64(random() % (model.size() + 2)) - 1; };
    for (int step = 0; step < 6000; ++step) {
        log.changes.clear();
        std::optional<Change> expected;
        bool edit = true;
        const unsigned choice = random() % 100;
        if (choice < 30) {
            const Kind kind = random() % 2 ? Kind::typing : Kind::other;
            // One insert in twenty draws up to 3000 pieces instead of 4, enough to split leaves.
            // One in three goes to the end of the text, the others to a random place.
            const QString piece = random_text(random() % 20 == 0 ? 3000 : 4);
            const qint64 at = random() % 3 ? model.snap(offset()) : model.size();
            expected = model.insert(at, piece, kind);
            buffer.insert(at, piece, kind);
        } else if (choice < 50) {
            const Kind kind = Kind(random() % 4);
            // Mostly 0 to 3 units, but one time in ten up to 19999, which can empty the text. A
            // length of 0 is wanted too: the model then returns no change and the buffer must stay
            // silent.
            const qint64 length = qint64(random() % (random() % 10 == 0 ? 20000 : 4));
            // Backspace removes before the cursor, everything else after it.
            const qint64 to = kind == Kind::backspace ? offset() : 0;
            const qint64 from = kind == Kind::backspace ? to - length : offset();
            const qint64 end = kind == Kind::backspace ? to : from + length;
            expected = model.remove(from, end, kind);
            buffer.remove(from, end, kind);
        } else if (choice < 65) {
            edit = false;
            const bool possible = model.can_undo();
            QCOMPARE(buffer.can_undo(), possible);
            // Called even when there is nothing to undo, since that has to leave both sides
            // unchanged. The same holds for redo below.
            model.undo();
            buffer.undo();
        } else if (choice < 75) {
            edit = false;
            QCOMPARE(buffer.can_redo(), model.can_redo());
            model.redo();
            buffer.redo();
        } else if (choice < 80) {
            edit = false;
            model.begin_group();
            buffer.begin_undo_group();
        } else if (choice < 86) {
            // Ends are drawn slightly more often than begins, 6 in 100 against 5, so open groups
            // do not pile up. An end can also come with no group open, and both sides have to take
            // it the same way.
            edit = false;
            model.end_group();
            buffer.end_undo_group();
        } else if (choice < 90) {
            edit = false;
            model.break_merge();
            buffer.break_undo_merge();
        } else if (choice < 91) {
            edit = false;
            const QString s = random_text(400);
            model.set_text(s);
            buffer.set_text(s);
        } else if (choice < 93) {
            edit = false;
            const QString s = random_text(30);
            model.append(s);
            buffer.append(Fragment::from_utf16(s));
        } else {
            // Typing at the end of a run, the commonest edit of all.
            edit = true;
            const QString piece = alphabet[random() % alphabet.size()];
            const qint64 at = model.size() > 0 ? model.snap(qint64(random() % model.size())) : 0;
            for (int k = 0; k < 3; ++k) {
                expected = model.insert(at + k * piece.size(), piece, Kind::typing);
                buffer.insert(at + k * piece.size(), piece, Kind::typing);
            }
            // The run makes three changes, but `expected` holds only the last one, so the first
            // two are dropped to fit the single comparison below. A piece is never empty, so there
            // is always a last change to keep.
            log.changes.erase(log.changes.begin(), log.changes.end() - 1);
        }
        if (edit) {
            QCOMPARE(log.changes.size(), expected ? 1u : 0u);
            if (expected)
                QVERIFY2(same(log.changes.front(), *expected), qPrintable(QString::number(step)));
        }
        QVERIFY2(buffer.size() == model.size(), qPrintable(QStringLiteral("step %1, choice %2").arg(step).arg(choice)));
        QCOMPARE(buffer.line_count(), model.text.count(QLatin1Char('\n')) + 1);
        // A full check costs time in proportion to the text, so it runs every 50 steps and
        // whenever the text is short. In between, a probe of 50 units at a random place must do,
        // next to the size, line count and history checks made at each step.
        if (step % 50 == 0 || model.size() < 200) {
            verify(buffer, model.text, false);
            // verify() returns here even after a failed comparison, so the test has to stop
            // itself; otherwise every later step would report failures caused by the first.
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("after step %1").arg(step)));
        } else {
            const qint64 at = model.snap(offset());
            QCOMPARE(buffer.text(at, at + 50), model.text.mid(at, 50));
        }
        QCOMPARE(buffer.can_undo(), model.can_undo());
        QCOMPARE(buffer.can_redo(), model.can_redo());
    }
}

// Runs on a QCoreApplication, so no display is needed. The .moc include below is required because
// a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTextBuffer)
#include "tst_text_buffer.moc"
