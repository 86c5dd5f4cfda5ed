#include "core/text_area.h"

#include <QScrollBar>
#include <QTest>

#include <vector>

using namespace vexlin;

namespace {

/// One edit as a user makes it: at `position`, `removed` units taken out, then `inserted` typed.
struct Edit {
    int position;
    int removed;
    QString inserted;
};

using Edits = std::vector<Edit>;

/// An area holding `content` after `edits`, each typed a character at a time.
void fill(TextArea& area, const QString& content, const Edits& edits)
{
    area.set_content(content);
    text::TextBuffer& buffer = area.buffer();
    for (const Edit& edit : edits) {
        buffer.remove(edit.position, edit.position + edit.removed, text::TextBuffer::EditKind::backspace);
        qint64 at = edit.position;
        for (qsizetype i = 0; i < edit.inserted.size(); ++i) {
            // A surrogate pair is one character.
            const qsizetype n = edit.inserted[i].isHighSurrogate() ? 2 : 1;
            buffer.insert(at, QStringView(edit.inserted).mid(i, n), text::TextBuffer::EditKind::typing);
            at += n;
            i += n - 1;
        }
    }
}

/// The UTF-8 the buffer hands a save for [from, to), joined.
QByteArray utf8_of(const TextArea& area, qint64 from, qint64 to)
{
    QByteArray joined;
    area.buffer().read_utf8(from, to, [&](std::string_view span) {
        QVERIFY(!span.empty());
        joined.append(span.data(), qsizetype(span.size()));
    });
    return joined;
}

}  // namespace

Q_DECLARE_METATYPE(Edits)

class TestTextArea : public QObject {
    Q_OBJECT

private slots:
    void pieces_and_bounds_match_the_content_data();
    void pieces_and_bounds_match_the_content();
    void fill_gives_the_text_set_in_one_go_data();
    void fill_gives_the_text_set_in_one_go();
    void fill_then_typing_and_undo();
    void set_content_leaves_nothing_of_before_data();
    void set_content_leaves_nothing_of_before();
    void a_new_width_lays_out_only_what_shows_data();
    void a_new_width_lays_out_only_what_shows();
    void narrowing_the_widest_line_lays_out_only_what_shows();
};

void TestTextArea::pieces_and_bounds_match_the_content_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<Edits>("edits");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QString() << Edits{} << QString();
    QTest::newRow("only white space") << QStringLiteral(" \n\t \u2028\n") << Edits{} << QStringLiteral(" \n\t \u2028\n");
    QTest::newRow("set in one go") << QStringLiteral("  ab\nвг 🎄\n\n") << Edits{}
                                   << QStringLiteral("  ab\nвг 🎄\n\n");
    QTest::newRow("typed in the middle, cut at the start, typed at the end")
        << QStringLiteral("первая\nвторая")
        << Edits{{3, 0, QStringLiteral("XYZ\n")}, {0, 2, QString()}, {15, 0, QStringLiteral("  \n ")}}
        << QStringLiteral("рXYZ\nвая\nвторая  \n ");
    QTest::newRow("white space typed at both ends a character at a time")
        << QStringLiteral("слово")
        << Edits{{0, 0, QStringLiteral(" \n\t")}, {8, 0, QStringLiteral("\n \n\u3000")}}
        << QStringLiteral(" \n\tслово\n \n\u3000");
    QTest::newRow("emoji typed between emoji")
        << QStringLiteral("🎄🎅❄️\n🎄")
        << Edits{{2, 0, QStringLiteral("🎁\n")}, {10, 0, QStringLiteral("✨")}}
        << QStringLiteral("🎄🎁\n🎅❄️\n✨🎄");
    QTest::newRow("a paragraph joined to the one before")
        << QStringLiteral("a\n\n\nb\nc") << Edits{{3, 1, QString()}, {1, 1, QString()}}
        << QStringLiteral("a\nb\nc");
}

void TestTextArea::pieces_and_bounds_match_the_content()
{
    QFETCH(QString, content);
    QFETCH(Edits, edits);
    QFETCH(QString, expected);
    TextArea area;
    fill(area, content, edits);
    QCOMPARE(area.content(), expected);

    const QStringView trimmed = QStringView(expected).trimmed();
    const auto [from, to] = area.trimmed_bounds();
    QCOMPARE(QStringView(expected).mid(from, to - from), trimmed);
    if (trimmed.isEmpty())
        QCOMPARE(from, to);

    // What a save writes: the whole content and the trimmed part, joined from the buffer's spans.
    QCOMPARE(utf8_of(area, 0, expected.size()), expected.toUtf8());
    QCOMPARE(utf8_of(area, from, to), trimmed.toUtf8());
}

void TestTextArea::fill_gives_the_text_set_in_one_go_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("expected");
    QTest::newRow("lines") << QStringList{QStringLiteral("первая\nвторая\n")} << QStringLiteral("первая\nвторая\n");
    QTest::newRow("empty lines, no end at the end") << QStringList{QStringLiteral("\n\nа\n\nб")}
                                                    << QStringLiteral("\n\nа\n\nб");
    QTest::newRow("no line end at all") << QStringList{QStringLiteral("одна строка")} << QStringLiteral("одна строка");
    QTest::newRow("a line across chunks, an empty chunk")
        << QStringList{QStringLiteral("нач"), QString(), QStringLiteral("ало\nконец"), QStringLiteral("\n")}
        << QStringLiteral("начало\nконец\n");
    // Separators other than LF are characters of the line, kept as they are (a save writes them back).
    QTest::newRow("paragraph and line separators inside lines")
        << QStringList{QStringLiteral("a\u2029b\n\ufdd0c\ufdd1\u2028d\n")} << QStringLiteral("a\u2029b\n\ufdd0c\ufdd1\u2028d\n");
    QTest::newRow("CR, CR LF, and CR and LF in two chunks")
        << QStringList{QStringLiteral("a\rb\r\nc\n\rd\r"), QStringLiteral("\nе\r\r")}
        << QStringLiteral("a\nb\nc\n\nd\nе\n\n");
    QTest::newRow("a CR ending the last chunk") << QStringList{QStringLiteral("a\r")} << QStringLiteral("a\n");
    QTest::newRow("emoji") << QStringList{QStringLiteral("🎄\nx\n🎅")} << QStringLiteral("🎄\nx\n🎅");
    QTest::newRow("chunks ending with and without line ends")
        << QStringList{QStringLiteral("a\n"), QStringLiteral("b"), QStringLiteral("c\n\n"), QStringLiteral("\nd"), QStringLiteral("e")}
        << QStringLiteral("a\nbc\n\n\nde");
}

void TestTextArea::fill_gives_the_text_set_in_one_go()
{
    QFETCH(QStringList, chunks);
    QFETCH(QString, expected);
    TextArea area;
    area.set_content(QStringLiteral("что было раньше"));
    area.begin_fill();
    for (const QString& chunk : chunks)
        area.append_fill(chunk);
    area.end_fill(true);
    QCOMPARE(area.content(), expected);
    QCOMPARE(area.buffer().line_count(), expected.count(u'\n') + 1);
    QCOMPARE(area.cursor_position(), expected.size());
    QVERIFY(!area.buffer().can_undo());

    TextArea whole;
    whole.set_content(chunks.join(QString()));
    QCOMPARE(whole.content(), expected);
}

void TestTextArea::fill_then_typing_and_undo()
{
    TextArea area;
    area.begin_fill();
    area.append_fill(QStringLiteral("строка 🎄\n"));
    area.append_fill(QStringLiteral("вторая\n"));
    area.end_fill(true);
    QCOMPARE(area.content(), QStringLiteral("строка 🎄\nвторая\n"));

    // Editing after the fill goes on from where it left the text.
    text::TextBuffer& buffer = area.buffer();
    buffer.insert(6, QStringLiteral("!"));
    buffer.insert(buffer.size(), QStringLiteral("третья"));
    QString expected = QStringLiteral("строка! 🎄\nвторая\nтретья");
    QCOMPARE(area.content(), expected);

    // Lines by the thousand, then some taken out and others put in their place, and all of it undone.
    QString lines;
    for (int i = 0; i < 3000; ++i)
        lines += QStringLiteral("\nстрока %1").arg(i);
    buffer.insert(buffer.size(), lines);
    buffer.replace(20, 8020, QStringLiteral("\nвставка\nещё одна\n"));
    expected += lines;
    expected.replace(20, 8000, QStringLiteral("\nвставка\nещё одна\n"));
    QCOMPARE(area.content(), expected);
    QCOMPARE(buffer.line_count(), expected.count(u'\n') + 1);
    QCOMPARE(utf8_of(area, 0, expected.size()), expected.toUtf8());
    while (buffer.can_undo())
        area.undo();
    QCOMPARE(area.content(), QStringLiteral("строка 🎄\nвторая\n"));
}

void TestTextArea::set_content_leaves_nothing_of_before_data()
{
    QTest::addColumn<QString>("content");
    QTest::newRow("lines") << QStringLiteral("первая\nвторая 🎄\n\nпоследняя");
    QTest::newRow("a line end last") << QStringLiteral("строка\n");
    QTest::newRow("nothing") << QString();
    QStringList many;
    for (int i = 0; i < 2000; ++i)
        many << QStringLiteral("строка номер %1").arg(i);
    QTest::newRow("more lines than a page") << many.join(u'\n');
}

void TestTextArea::set_content_leaves_nothing_of_before()
{
    QFETCH(QString, content);
    TextArea area;
    area.resize(400, 300);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    // Before: typed text to undo, a selection in it, the view scrolled down.
    QStringList before;
    for (int i = 0; i < 300; ++i)
        before << QStringLiteral("было %1").arg(i);
    area.set_content(before.join(u'\n'));
    area.buffer().insert(0, QStringLiteral("набрано"), text::TextBuffer::EditKind::typing);
    area.set_cursor(40, 2);
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    QVERIFY(area.verticalScrollBar()->value() > 0);
    QVERIFY(area.buffer().can_undo());

    area.set_content(content);
    QCOMPARE(area.content(), content);
    QCOMPARE(area.buffer().line_count(), content.count(u'\n') + 1);
    QCOMPARE(area.cursor_position(), content.size());
    QVERIFY(!area.has_selection());
    QCOMPARE(area.verticalScrollBar()->value(), 0);
    QCOMPARE(area.first_visible_offset(), 0);
    QVERIFY(!area.buffer().can_undo());
    // Typing then goes on at the end, and undoing it gives the content back.
    QTest::keyClicks(&area, QStringLiteral("!"));
    QCOMPARE(area.content(), content + QStringLiteral("!"));
    area.undo();
    QCOMPARE(area.content(), content);
}

namespace {

/// Lines of every length, some wrapping twice or more at the widths the tests use.
QString lines_of_every_length(int lines)
{
    QStringList text;
    for (int i = 0; i < lines; ++i)
        text << QStringLiteral("строка %1 ").arg(i).repeated(1 + i % 13);
    return text.join(u'\n');
}

/// A shown area of `size` with `content`, set after it was shown over a text it had, as a file
/// opens in the editor (or, `before_shown`, set first).
void show_then_fill(TextArea& area, QSize size, const QString& content, bool before_shown = false)
{
    // The painted cursor would blink differently in two areas; the window's own scroll bar stands
    // beside the area, as in the editor.
    area.set_cursor_color(Qt::transparent);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (before_shown)
        area.set_content(content);
    area.resize(size);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    if (!before_shown) {
        area.set_content(QStringLiteral("текст,\nчто был раньше"));
        area.grab();
        area.set_content(content);
    }
    area.grab();
}

/// What the area shows at the top of its text and at the bottom.
std::pair<QImage, QImage> top_and_bottom(TextArea& area)
{
    area.scroll_to_top();
    const QImage top = area.grab().toImage();
    area.scroll_to(area.buffer().size());
    const QImage bottom = area.grab().toImage();
    area.scroll_to_top();
    return {top, bottom};
}

constexpr int many_lines = 20000;
// A page shows a few dozen lines; its first and last pages are laid out.
constexpr int a_few_pages = 300;

}  // namespace

void TestTextArea::a_new_width_lays_out_only_what_shows_data()
{
    // When the text came: after the area was shown, before, or in a fill that the resizes interrupt.
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<QString>("filled");
    QTest::newRow("wider") << QList<int> {400, 650} << QStringLiteral("after shown");
    QTest::newRow("narrower") << QList<int> {650, 400} << QStringLiteral("after shown");
    QTest::newRow("wider, then back") << QList<int> {400, 650, 400} << QStringLiteral("after shown");
    QTest::newRow("four times") << QList<int> {500, 300, 700, 450} << QStringLiteral("after shown");
    QTest::newRow("filled before shown") << QList<int> {400, 650} << QStringLiteral("before shown");
    QTest::newRow("in the middle of a fill") << QList<int> {400, 650, 500} << QStringLiteral("around");
}

void TestTextArea::a_new_width_lays_out_only_what_shows()
{
    QFETCH(QList<int>, widths);
    QFETCH(QString, filled);
    const QString content = lines_of_every_length(many_lines);
    TextArea area;
    const qint64 made_before = area.layouts_made();
    const auto resize_to_each = [&] {
        for (int width : widths.mid(1)) {
            area.resize(width, 300);
            area.grab();
        }
    };
    if (filled == QLatin1String("around")) {
        show_then_fill(area, QSize(widths.first(), 300), QString());
        const qsizetype half = content.indexOf(u'\n', content.size() / 2) + 1;
        area.begin_fill();
        area.append_fill(QStringView(content).left(half));
        area.show_fill();
        resize_to_each();
        area.append_fill(QStringView(content).mid(half));
        area.end_fill(true);
        area.grab();
    } else {
        show_then_fill(area, QSize(widths.first(), 300), content, filled == QLatin1String("before shown"));
        resize_to_each();
    }
    QVERIFY2(area.cached_layouts() < a_few_pages,
             qPrintable(QStringLiteral("%1 layouts kept").arg(area.cached_layouts())));
    QVERIFY2(area.layouts_made() - made_before < a_few_pages * qsizetype(widths.size()),
             qPrintable(QStringLiteral("%1 layouts made").arg(area.layouts_made() - made_before)));

    // Wrapped as an area that was never another width wraps them, at the top and at the end.
    TextArea fresh;
    show_then_fill(fresh, area.size(), content);
    const auto [top, bottom] = top_and_bottom(area);
    const auto [fresh_top, fresh_bottom] = top_and_bottom(fresh);
    QVERIFY(top == fresh_top);
    QVERIFY(bottom == fresh_bottom);
    QVERIFY(top != bottom);
    QCOMPARE(area.content(), content);
}

void TestTextArea::narrowing_the_widest_line_lays_out_only_what_shows()
{
    // One line wraps and every other is short.
    QStringList lines;
    for (int i = 0; i < many_lines; ++i)
        lines << QStringLiteral("строка %1").arg(i);
    lines[5] = QStringLiteral("длинная строка ").repeated(40);
    TextArea area;
    show_then_fill(area, QSize(400, 300), lines.join(u'\n'));
    const qint64 made_before = area.layouts_made();
    // Edited as a user would: characters deleted at its start, then all of it replaced.
    text::TextBuffer& buffer = area.buffer();
    for (int i = 0; i < 5; ++i) {
        buffer.remove(buffer.line_start(5), buffer.line_start(5) + 1, text::TextBuffer::EditKind::delete_forward);
        area.grab();
    }
    buffer.replace(buffer.line_start(5), buffer.line_end(5), QStringLiteral("коротко"));
    area.grab();
    QVERIFY2(area.layouts_made() - made_before < a_few_pages,
             qPrintable(QStringLiteral("%1 layouts made").arg(area.layouts_made() - made_before)));
    QCOMPARE(buffer.line_text(5), QStringLiteral("коротко"));
}

QTEST_MAIN(TestTextArea)
#include "tst_text_area.moc"
