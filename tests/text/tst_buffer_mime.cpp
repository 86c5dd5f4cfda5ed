// The clipboard's view of a range of the buffer: made only when read, and the text as it was when
// offered whatever happens to the buffer afterwards; pasting it back; the wheel that moves what is
// painted instead of painting it again.
#include "text/buffer_mime.h"
#include "text/text_buffer.h"
#include "text/text_view.h"

#include <QApplication>
#include <QClipboard>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <memory>

using vexlin::text::BufferMime;
using vexlin::text::Fragment;
using vexlin::text::TextBuffer;
using vexlin::text::TextView;

namespace {

// Offsets in the rows below count UTF-16 units of this text, and the tree takes two of them (13
// and 14). So 8 to 24 is "мир! 🎄\nline two", and 16 is the start of the second line.
const QString sample = QStringLiteral("Привет, мир! 🎄\nline two\n👨‍👩‍👧 end");

/// A text of at least `bytes` bytes of UTF-8 with every length of sequence, lines of many lengths.
QString big_text(qsizetype bytes)
{
    // The loop counts two bytes per UTF-16 unit, so `big_text(40 << 20)` has at least 20,971,520
    // units.
    QString text;
    text.reserve(bytes);
    int i = 0;
    while (text.size() * 2 < bytes) {
        text += QStringLiteral("Ёлка %1 🎄 tree ").arg(i);
        // A line is seven phrases, and its length grows with the digits of `i`: the first holds 7
        // × 15 = 105 units before the newline.
        if (++i % 7 == 0)
            text += u'\n';
    }
    return text;
}

/// Collects what the view's viewport is asked to paint.
class PaintWatch : public QObject {
public:
    // Qt calls the filter before the widget handles the event, and drops it by itself when this
    // object is destroyed.
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Regions are united over all paints, so several partial paints in a row still add up to
        // everything that was touched.
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // False lets the event go on to the widget; true would swallow the paint and leave the
        // screen stale.
        return false;
    }
};

}  // namespace

// QTest runs each slot once per row of the slot with the same name and `_data`, and each row
// builds its own buffer or view.
class TestBufferMime : public QObject {
    Q_OBJECT
private slots:
    void offers_the_range_as_it_was_data();
    void offers_the_range_as_it_was();
    void a_big_range_comes_out_whole_data();
    void a_big_range_comes_out_whole();
    void pasting_it_back_data();
    void pasting_it_back();
    void the_wheel_moves_what_is_painted_data();
    void the_wheel_moves_what_is_painted();
};

void TestBufferMime::offers_the_range_as_it_was_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("unchanged") << "" << 8 << 24;
    QTest::newRow("typed inside") << "insert" << 8 << 24;
    // With 3 and 20 the removal below takes 4 to 22: it starts inside the range and ends beyond
    // it.
    QTest::newRow("removed across it") << "remove" << 3 << 20;
    QTest::newRow("a fragment pasted inside") << "fragment" << 8 << 24;
    QTest::newRow("undone") << "undo" << 8 << 24;
    QTest::newRow("redone") << "redo" << 8 << 24;
    QTest::newRow("replaced whole") << "set_text" << 0 << int(sample.size());
    QTest::newRow("cleared") << "clear" << 0 << int(sample.size());
    QTest::newRow("appended to") << "append" << 16 << int(sample.size());
    QTest::newRow("the buffer gone") << "destroy" << 8 << 24;
    // An empty range has to stay empty even when text is typed next to it, here at offset 7.
    QTest::newRow("empty") << "insert" << 5 << 5;
}

void TestBufferMime::offers_the_range_as_it_was()
{
    QFETCH(QString, what);
    QFETCH(int, from);
    QFETCH(int, to);
    auto buffer = std::make_unique<TextBuffer>();
    buffer->set_text(sample);
    // The text is `sample` again after these two edits, but the history is not empty: undoing the
    // removal brings the "x" back and shifts every offset by one, which the "undone" row relies
    // on.
    buffer->insert(0, QStringLiteral("x"));
    buffer->remove(0, 1);  // something to undo and redo
    const QString expected = sample.mid(from, to - from);
    BufferMime mime(*buffer, from, to);

    // Each change comes after `mime` was made and before anything was read from it, so a view that
    // looked up its offsets in the current text would give the wrong answer.
    if (what == QLatin1String("insert"))
        buffer->insert(from + 2, QStringLiteral("ввод"));
    else if (what == QLatin1String("remove"))
        buffer->remove(from + 1, to + 2);
    else if (what == QLatin1String("fragment"))
        buffer->insert(from + 1, Fragment::from_utf8("вставка\n"));
    else if (what == QLatin1String("undo"))
        buffer->undo();
    else if (what == QLatin1String("redo"))
        buffer->undo(), buffer->redo();
    else if (what == QLatin1String("set_text"))
        buffer->set_text(QStringLiteral("другой текст"));
    else if (what == QLatin1String("clear"))
        buffer->clear();
    else if (what == QLatin1String("append"))
        buffer->append(Fragment::from_utf8(" и ещё"));
    else if (what == QLatin1String("destroy"))
        buffer.reset();

    QCOMPARE(mime.formats(), QStringList{QStringLiteral("text/plain")});
    QVERIFY(mime.hasText());
    QCOMPARE(mime.text(), expected);
    QCOMPARE(mime.data(QStringLiteral("text/plain")), expected.toUtf8());
    QCOMPARE(mime.utf8(), expected.toUtf8());
    // The size is in UTF-16 units, not in bytes: 8 to 24 gives 16, while its UTF-8 takes 21 bytes.
    QCOMPARE(mime.size(), qint64(expected.size()));
    QVERIFY(mime.data(QStringLiteral("text/html")).isEmpty());
}

void TestBufferMime::a_big_range_comes_out_whole_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("removed_after");
    QTest::newRow("typed in") << false << false;
    QTest::newRow("typed in, then removed") << false << true;
    QTest::newRow("loaded") << true << false;
    QTest::newRow("loaded, then removed") << true << true;
}

void TestBufferMime::a_big_range_comes_out_whole()
{
    // Big enough to be copied by several threads, in pieces that end inside sequences; a loaded
    // text's leaves are kept by sharing their bytes, the first and the last one in part.
    QFETCH(bool, loaded);
    QFETCH(bool, removed_after);
    TextBuffer buffer;
    const QString text = big_text(qsizetype(40) << 20);
    if (loaded)
        buffer.append(Fragment::from_utf8(text.toStdString()));
    else
        buffer.set_text(text);
    // The second range starts at the "а" of the first "Ёлка" and stops five units before the end,
    // so neither end falls on an end of the text.
    for (const auto& [from, to] : {std::pair<qint64, qint64>{0, text.size()}, {3, text.size() - 5}}) {
        const BufferMime mime(buffer, from, to);
        // Removing and inserting are two undo steps, hence the two undos after the check: they
        // bring the text back for the second range.
        if (removed_after) {
            buffer.remove(0, buffer.size());
            buffer.insert(0, QStringLiteral("затёрто"));
        }
        // The expected bytes come from `text`, since the buffer may hold only "затёрто" by now.
        QVERIFY(mime.utf8() == text.mid(from, to - from).toUtf8());
        if (removed_after)
            buffer.undo(), buffer.undo();
    }
}

void TestBufferMime::pasting_it_back_data()
{
    QTest::addColumn<bool>("big");
    QTest::addColumn<bool>("edited_between");
    QTest::newRow("small") << false << false;
    QTest::newRow("small, the text edited since") << false << true;
    QTest::newRow("big") << true << false;
    QTest::newRow("big, the text edited since") << true << true;
}

void TestBufferMime::pasting_it_back()
{
    QFETCH(bool, big);
    QFETCH(bool, edited_between);
    // Three times the threshold, because `big_text` counts two bytes per unit: the result has at
    // least one and a half times `big_paste_units`, which the next line confirms.
    const QString text = big ? big_text(TextView::big_paste_units * 3) : sample;
    QVERIFY(!big || text.size() >= TextView::big_paste_units);
    TextView view;
    view.buffer().set_text(text);
    view.select_all();
    view.copy();
    // The clipboard must hand back the very object the view put there; plain mime data would make
    // the cast null, and the paste would no longer test `BufferMime`.
    QVERIFY(qobject_cast<const BufferMime*>(QGuiApplication::clipboard()->mimeData()));
    QString expected = text;
    // The edit falls between copy and paste. The pasted part must be the text as copied, without
    // "начало ", while the buffer keeps the prefix.
    if (edited_between) {
        view.buffer().insert(0, QStringLiteral("начало "));
        expected.prepend(QStringLiteral("начало "));
    }
    // Everything is still selected from the copy; the paste is expected after the existing text,
    // not in its place.
    view.set_cursor(view.buffer().size());
    view.paste();
    expected += text;
    QVERIFY(view.buffer().all_text() == expected);
    QCOMPARE(view.cursor_position(), qint64(expected.size()));
    // One undo must take back the whole paste, however big, and leave the earlier edit alone: in
    // the edited rows the size returns to that of `text` plus the 7 units of "начало ".
    view.undo();
    QCOMPARE(view.buffer().size(), qint64(expected.size() - text.size()));
}

void TestBufferMime::the_wheel_moves_what_is_painted_data()
{
    QTest::addColumn<int>("notches");
    QTest::newRow("down one") << -1;
    QTest::newRow("down three") << -3;
    QTest::newRow("up one, after going down") << 1;
}

void TestBufferMime::the_wheel_moves_what_is_painted()
{
    QFETCH(int, notches);
    TextView view;
    QString text;
    for (int i = 0; i < 400; ++i)
        text += QStringLiteral("Строка %1 с текстом, 🎄 и ещё немного слов, чтобы она переносилась.\n").arg(i);
    view.buffer().set_text(text);
    view.resize(500, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    if (notches > 0)
        view.scroll_to(view.buffer().line_start(100));
    // Paints still pending from showing and scrolling are handled before the watch exists;
    // otherwise they would count as caused by the wheel.
    QCoreApplication::processEvents();

    PaintWatch watch(view.viewport());
    const QPoint at = view.viewport()->rect().center();
    // One notch is 120 units of angle, and a negative value scrolls down: three notches down are
    // -360.
    QWheelEvent wheel(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &wheel);
    // Sending the wheel event may only schedule a paint, so this turns the event loop until one
    // arrives.
    QTRY_VERIFY(!watch.painted.isEmpty());
    const int viewport_height = view.viewport()->height();
    // A full repaint would cover the viewport's whole height; moving the existing picture leaves
    // only a lower strip to paint.
    QVERIFY2(
        watch.painted.boundingRect().height() < viewport_height,
        qPrintable(
            QStringLiteral("painted %1 of %2 rows").arg(watch.painted.boundingRect().height()).arg(viewport_height)));

    // What is on screen is what painting the whole view anew gives.
    const QImage shown = view.screen()->grabWindow(view.winId()).toImage();
    // `grab` renders the widget again into a pixmap, whereas the screenshot holds the moved
    // pixels, so rows shifted by a wrong distance would show up as a difference.
    const QImage fresh = view.grab().toImage();
    const QRect inner = view.viewport()->geometry();
    // Both pictures are cut to the viewport and brought to one format without alpha, so that only
    // the colours of the text area are compared.
    QCOMPARE(shown.copy(inner).convertToFormat(QImage::Format_RGB32),
             fresh.copy(inner).convertToFormat(QImage::Format_RGB32));
}

QTEST_MAIN(TestBufferMime)
#include "tst_buffer_mime.moc"
