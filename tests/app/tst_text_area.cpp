#include "app/text_area.h"

#include <QTest>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <vector>

// Whether a block has a layout: asking QTextBlock for it makes one.
#include <QtGui/private/qtextdocument_p.h>

using namespace vexlin;

namespace {

/// One edit as a user makes it: at `position`, `removed` units taken out, then `inserted` typed.
struct Edit {
    int position;
    int removed;
    QString inserted;
};

using Edits = std::vector<Edit>;

/// An area holding `content` after `edits`, each its own insertion, as typing makes them: the
/// document then keeps its text in pieces out of their order on the page.
void fill(TextArea& area, const QString& content, const Edits& edits)
{
    area.set_content(content);
    for (const Edit& edit : edits) {
        QTextCursor cursor(area.document());
        cursor.setPosition(edit.position);
        cursor.setPosition(edit.position + edit.removed, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        for (const QChar c : edit.inserted)
            cursor.insertText(QString(c));
    }
}

}  // namespace

Q_DECLARE_METATYPE(Edits)

class TestTextArea : public QObject {
    Q_OBJECT

private slots:
    void pieces_and_bounds_match_the_content_data();
    void pieces_and_bounds_match_the_content();
    void fill_makes_the_paragraphs_typing_makes_data();
    void fill_makes_the_paragraphs_typing_makes();
    void fill_keeps_the_text_whatever_room_was_told_data();
    void fill_keeps_the_text_whatever_room_was_told();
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

    // The whole content and the trimmed part, joined from their spans.
    for (const auto& [start, end] : {std::pair<qsizetype, qsizetype>{0, expected.size()}, {from, to}}) {
        QString joined;
        area.content_spans(start, end, [&](QStringView span) {
            QVERIFY(!span.isEmpty());
            joined += span;
        });
        QCOMPARE(joined.replace(QChar::ParagraphSeparator, u'\n'), expected.mid(start, end - start));
    }
}

void TestTextArea::fill_makes_the_paragraphs_typing_makes_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::newRow("lines") << QStringList{QStringLiteral("первая\nвторая\n")};
    QTest::newRow("empty lines, no end at the end") << QStringList{QStringLiteral("\n\nа\n\nб")};
    QTest::newRow("no line end at all") << QStringList{QStringLiteral("одна строка")};
    QTest::newRow("a line across chunks, an empty chunk")
        << QStringList{QStringLiteral("нач"), QString(), QStringLiteral("ало\nконец"), QStringLiteral("\n")};
    QTest::newRow("paragraph and frame marks inside lines")
        << QStringList{QStringLiteral("a\u2029b\n\ufdd0c\ufdd1\u2028d\n")};
    QTest::newRow("CR, CR LF, and CR and LF in two chunks")
        << QStringList{QStringLiteral("a\rb\r\nc\n\rd\r"), QStringLiteral("\nе\r\r")};
    QTest::newRow("emoji and a lone half") << QStringList{QStringLiteral("🎄\n") + QChar(0xD83C) + QStringLiteral("x\n🎅")};
    QTest::newRow("chunks ending with and without line ends")
        << QStringList{QStringLiteral("a\n"), QStringLiteral("b"), QStringLiteral("c\n\n"), QStringLiteral("\nd"), QStringLiteral("e")};
}

namespace {

/// The pieces the document keeps a block's text in.
QStringList fragments_of(const QTextBlock& block)
{
    QStringList texts;
    for (auto it = block.begin(); !it.atEnd(); ++it)
        texts += it.fragment().text();
    return texts;
}

}  // namespace

void TestTextArea::fill_makes_the_paragraphs_typing_makes()
{
    QFETCH(QStringList, chunks);
    TextArea area;
    area.begin_fill();
    // The layout lays out what the document says has changed: all of it, piece by piece.
    qsizetype told = 0;
    connect(area.document(), &QTextDocument::contentsChange, &area,
            [&](int, int removed, int added) { told += added - removed; });
    for (const QString& chunk : chunks)
        area.append_fill(chunk);
    area.end_fill(true);
    QCOMPARE(told, area.document()->characterCount() - 1);

    // The same text through QTextCursor::insertText, a chunk at a time, undo off as in a fill.
    QTextDocument typed;
    typed.setUndoRedoEnabled(false);
    QTextCursor cursor(&typed);
    for (const QString& chunk : chunks)
        cursor.insertText(chunk);
    typed.setUndoRedoEnabled(true);

    const auto same_blocks = [&](bool revisions) {
        QCOMPARE(area.document()->toRawText(), typed.toRawText());
        QCOMPARE(area.document()->blockCount(), typed.blockCount());
        for (QTextBlock a = area.document()->firstBlock(), b = typed.firstBlock(); a.isValid(); a = a.next(), b = b.next()) {
            QCOMPARE(a.text(), b.text());
            QCOMPARE(a.position(), b.position());
            QCOMPARE(a.length(), b.length());
            QCOMPARE(fragments_of(a), fragments_of(b));
            // Revisions (what a highlighter goes by) counted back from each document's own; undo
            // puts back the ones it recorded, so they are compared right after the fill only.
            if (revisions)
                QCOMPARE(area.document()->revision() - a.revision(), typed.revision() - b.revision());
        }
    };
    same_blocks(true);
    if (QTest::currentTestFailed())
        return;
    QString expected;
    for (const QString& chunk : chunks)
        expected += QString(chunk).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QCOMPARE(area.content(), expected.replace(QChar(0xFDD0), u'\n').replace(QChar(0xFDD1), u'\n')
                                 .replace(QChar::ParagraphSeparator, u'\n'));
    // Both edit alike afterwards: a line put into the middle, a span across lines taken out, undone.
    for (QTextDocument* document : {area.document(), static_cast<QTextDocument*>(&typed)}) {
        QTextCursor edit(document);
        edit.setPosition(document->characterCount() / 2);
        edit.insertText(QStringLiteral("вставка\nещё"));
        edit.setPosition(1);
        edit.setPosition(qMax(1, document->characterCount() - 3), QTextCursor::KeepAnchor);
        edit.removeSelectedText();
    }
    same_blocks(false);
    area.document()->undo();
    typed.undo();
    same_blocks(false);
}

void TestTextArea::fill_keeps_the_text_whatever_room_was_told_data()
{
    QTest::addColumn<qsizetype>("room");
    QTest::newRow("nothing told") << qsizetype(0);
    QTest::newRow("too little") << qsizetype(3);
    QTest::newRow("the UTF-8 size, more than needed") << qsizetype(QStringLiteral("строка 🎄\nвторая\n").toUtf8().size());
    QTest::newRow("room for a thousand such lines") << qsizetype(10'000);
    QTest::newRow("far more") << qsizetype(1 << 20);
}

void TestTextArea::fill_keeps_the_text_whatever_room_was_told()
{
    QFETCH(qsizetype, room);
    TextArea area;
    area.set_content(QStringLiteral("что было раньше"));
    area.begin_fill(room);
    area.append_fill(QStringLiteral("строка 🎄\n"));
    area.append_fill(QStringLiteral("вторая\n"));
    area.end_fill(true);
    QCOMPARE(area.content(), QStringLiteral("строка 🎄\nвторая\n"));

    // Typing after the fill goes on from where it left the text.
    QTextCursor cursor(area.document());
    cursor.setPosition(6);
    cursor.insertText(QStringLiteral("!"));
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("третья"));
    QString expected = QStringLiteral("строка! 🎄\nвторая\nтретья");
    QCOMPARE(area.content(), expected);

    // Lines by the thousand, past whatever room the fill made, then some taken out and others put
    // in their place, and all of it undone: the document keeps track of its pieces throughout.
    QString lines;
    for (int i = 0; i < 3000; ++i)
        lines += QStringLiteral("\nстрока %1").arg(i);
    cursor.insertText(lines);
    cursor.setPosition(20);
    cursor.setPosition(8020, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.insertText(QStringLiteral("\nвставка\nещё одна\n"));
    expected += lines;
    expected.replace(20, 8000, QStringLiteral("\nвставка\nещё одна\n"));
    QCOMPARE(area.content(), expected);
    QCOMPARE(area.document()->blockCount(), expected.count(u'\n') + 1);
    QString joined;
    area.content_spans(0, expected.size(), [&](QStringView span) { joined += span; });
    QCOMPARE(joined.replace(QChar::ParagraphSeparator, u'\n'), expected);
    while (area.document()->isUndoAvailable())
        area.document()->undo();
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
    // Before: typed text to undo, a selection in it, the view scrolled down, the text modified.
    QStringList before;
    for (int i = 0; i < 300; ++i)
        before << QStringLiteral("было %1").arg(i);
    area.set_content(before.join(u'\n'));
    QTextCursor typing(area.document());
    typing.insertText(QStringLiteral("набрано"));
    QTextCursor selection(area.document());
    selection.setPosition(2);
    selection.setPosition(40, QTextCursor::KeepAnchor);
    area.setTextCursor(selection);
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    QVERIFY(area.verticalScrollBar()->value() > 0);
    QVERIFY(area.document()->isUndoAvailable() && area.document()->isModified());

    area.set_content(content);
    QCOMPARE(area.content(), content);
    QCOMPARE(area.document()->blockCount(), content.count(u'\n') + 1);
    QCOMPARE(area.textCursor().position(), content.size());
    QVERIFY(!area.textCursor().hasSelection());
    QCOMPARE(area.verticalScrollBar()->value(), 0);
    QCOMPARE(area.firstVisibleBlock().blockNumber(), 0);
    QVERIFY(!area.document()->isUndoAvailable());
    QVERIFY(!area.document()->isModified());
    // Typing then goes on at the end, and undoing it gives the content back.
    QTest::keyClicks(&area, QStringLiteral("!"));
    QCOMPARE(area.content(), content + QStringLiteral("!"));
    area.undo();
    QCOMPARE(area.content(), content);
}

namespace {

/// How many of the document's blocks have a layout. Qt makes one for a block it lays out or asks
/// for its layout, and keeps it until the block goes: hundreds of bytes a block.
int blocks_with_layout(const QTextDocument& document)
{
    int count = 0;
    const QTextDocumentPrivate::BlockMap& blocks = QTextDocumentPrivate::get(&document)->blockMap();
    for (auto block = blocks.begin(); !block.atEnd(); ++block)
        count += block->layout != nullptr;
    return count;
}

/// Lines of every length, some wrapping twice or more at the widths the tests use.
QString lines_of_every_length(int lines)
{
    QStringList text;
    for (int i = 0; i < lines; ++i)
        text << QStringLiteral("строка %1 ").arg(i).repeated(1 + i % 13);
    return text.join(u'\n');
}

/// A shown area of `size` filled after it was shown, over a text it had, as a file opens in the
/// editor (or, `before_shown`, filled first): the widths of its lines are measured only as they
/// are laid out.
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
    area.verticalScrollBar()->setValue(0);
    const QImage top = area.grab().toImage();
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    const QImage bottom = area.grab().toImage();
    area.verticalScrollBar()->setValue(0);
    return {top, bottom};
}

constexpr int many_lines = 20000;
// A page shows a few dozen blocks; its first and last pages are laid out.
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
        area.append_fill(content.left(half));
        area.show_fill();
        resize_to_each();
        area.append_fill(content.mid(half));
        area.end_fill(true);
        area.grab();
    } else {
        show_then_fill(area, QSize(widths.first(), 300), content, filled == QLatin1String("before shown"));
        resize_to_each();
    }
    QVERIFY2(blocks_with_layout(*area.document()) < a_few_pages,
             qPrintable(QStringLiteral("%1 blocks have a layout").arg(blocks_with_layout(*area.document()))));

    // A block laid out since counts the lines it has now, any other one line until it is laid out;
    // each block's first line is numbered after the lines of all blocks before it. Scrolling goes
    // by these lines.
    const QTextDocumentPrivate::BlockMap& map = QTextDocumentPrivate::get(area.document())->blockMap();
    int lines = 0;
    for (QTextBlock block = area.document()->firstBlock(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = map.fragment(block.fragmentIndex())->layout;
        const int laid_out = layout ? layout->lineCount() : 0;
        if (block.lineCount() != qMax(1, laid_out) || block.firstLineNumber() != lines) {
            QFAIL(qPrintable(QStringLiteral("block %1: %2 lines from line %3; laid out in %4, after %5 lines")
                                 .arg(block.blockNumber()).arg(block.lineCount()).arg(block.firstLineNumber())
                                 .arg(laid_out).arg(lines)));
        }
        QCOMPARE(area.document()->findBlockByLineNumber(lines), block);
        lines += block.lineCount();
    }
    QCOMPARE(area.document()->lineCount(), lines);

    // Wrapped as an area that was never another width wraps them, at the top and at the end. (The
    // scroll range counts a line for each block not yet laid out: it depends on what was.)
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
    // One line wraps and every other is short: its block is the widest line the layout has seen.
    QStringList lines;
    for (int i = 0; i < many_lines; ++i)
        lines << QStringLiteral("строка %1").arg(i);
    lines[5] = QStringLiteral("длинная строка ").repeated(40);
    TextArea area;
    show_then_fill(area, QSize(400, 300), lines.join(u'\n'));
    // Edited as a user would: characters deleted at its start, then all of it replaced.
    QTextCursor cursor(area.document()->findBlockByNumber(5));
    for (int i = 0; i < 5; ++i) {
        cursor.deleteChar();
        area.grab();
    }
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(QStringLiteral("коротко"));
    area.grab();
    QVERIFY2(blocks_with_layout(*area.document()) < a_few_pages,
             qPrintable(QStringLiteral("%1 blocks have a layout").arg(blocks_with_layout(*area.document()))));
    QCOMPARE(area.document()->findBlockByNumber(5).text(), QStringLiteral("коротко"));
}

QTEST_MAIN(TestTextArea)
#include "tst_text_area.moc"
