/*
 * Checks the main window as it stands after the start, from title, sizes and menus to the text
 * area's look, start page, focus, cursor, wrapping and scrolling, and then the December notice,
 * the guard around callbacks and the closing. Each test builds its own TestApp, whose clock,
 * timers and dialogs are under the test's control, and reads the outcome from the widgets, the
 * recorded boxes or the captured error output. Tests of focus, painting and scrolling first show
 * the window and wait until it is active or exposed, because the values they read depend on that.
 */
#include "core/guard.h"
#include "core/menu_bar.h"
#include "core/text_area.h"
#include "stderr_capture.h"
#include "test_app.h"

#include <QApplication>
#include <QFontInfo>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTextLayout>

using namespace vexlin;
using namespace vexlin::test;

namespace {

// The start page as the user must see it, line for line.
const char* const start_page =
        "\n"
        "╔═══════════════════════════════════════════════════╗\n"
        "║             Vexlin Pro - Новогоднее Издание!      ║\n"
        "║                                                   ║\n"
        "║  ✨ Новые функции:                                ║\n"
        "║  • 🎄 Новогодние темы                             ║\n"
        "║  • 🎅 Обратный отсчет до Нового Года              ║\n"
        "║  • 🎁 Создание праздничных открыток               ║\n"
        "║  • 🎵 Новогодняя музыка                           ║\n"
        "║                                                   ║\n"
        "║  Настройки -> 🎄 Новый Год!                       ║\n"
        "╚═══════════════════════════════════════════════════╝\n"
        "\n"
        "Начните писать здесь...\n";

// Renders the widget into an image and reads one pixel, so other windows on the screen do not
// matter. The point is in the widget's coordinates, which match the image's pixels at a device
// pixel ratio of 1.
QColor pixel_at(QWidget* widget, QPoint point)
{
    return widget->grab().toImage().pixelColor(point);
}

}  // namespace

// Slots run in this order, and december_notice() once for each row of its _data slot. No state
// passes from one test to the next through the fixture, since it has no members.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void window_title_and_sizes();
    void menu_bar_has_the_eight_cascades_in_order();
    void text_area_starts_with_the_dark_look();
    void start_page_with_cursor_at_end_and_view_at_top();
    void focus_is_in_the_text_area();
    void cursor_is_painted_in_its_colour_and_blinks();
    void paragraph_spacing_only_after_the_last_wrapped_line();
    void scroll_bar_is_linked_both_ways();
    void december_notice_data();
    void december_notice();
    void guard_reports_and_keeps_earlier_changes();
    void closing_the_window_destroys_it();
};

void TestMainWindow::window_title_and_sizes()
{
    TestApp app;
    QMainWindow* root = app.state->root;
    QCOMPARE(root->windowTitle(), QStringLiteral("🎄 Текстовый редактор Vexlin Pro 🎅"));
    QCOMPARE(root->size(), QSize(650, 700));
    QCOMPARE(root->minimumSize(), QSize(400, 300));
    root->show();
    // Below the minimum in both directions, so the window stops at 400 by 300 instead of taking
    // the requested size.
    root->resize(100, 100);
    QCOMPARE(root->size(), QSize(400, 300));
}

void TestMainWindow::menu_bar_has_the_eight_cascades_in_order()
{
    TestApp app;
    QStringList labels;
    for (QAction* action : app.state->main_menu->actions()) {
        // Comes first because the next line uses the menu; an entry without a cascade fails here.
        QVERIFY(action->menu());
        QVERIFY(!action->menu()->isTearOffEnabled());
        labels << action->text();
    }
    const QStringList expected = {"Файл", "Вид", "Вид2", "🎄 Новый Год!", "Музыка", "Горячие клавиши",
                                  "Помощь", "Прозрачность"};
    QCOMPARE(labels, expected);
}

void TestMainWindow::text_area_starts_with_the_dark_look()
{
    TestApp app;
    TextArea& text = app.text();
    QCOMPARE(text.background(), QColor(0, 0, 0));
    QCOMPARE(text.text_color(), QColor(0, 0xFF, 0));
    QCOMPARE(text.cursor_color(), QColor(0xA5, 0x2A, 0x2A));
    QCOMPARE(text.selection_background(), QColor(0x8D, 0x91, 0x7A));
    const QFontInfo font(text.text_font());
    QCOMPARE(font.pointSize(), 14);
    QVERIFY(font.bold());
    // Both sides go through QFontInfo, which names the font really used. Where Arial is not
    // installed, both resolve to the same substitute and the check still holds.
    QCOMPARE(font.family(), QFontInfo(QFont(QStringLiteral("Arial"))).family());
    QCOMPARE(text.inner_margin(), 10.0);
    // Long lines wrap at word boundaries, a word longer than the line inside it.
    QCOMPARE(text.wrap_mode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
}

void TestMainWindow::start_page_with_cursor_at_end_and_view_at_top()
{
    TestApp app;
    app.state->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.state->root));
    const QString content = app.text().content();
    QCOMPARE(content, QString::fromUtf8(start_page));
    // The page ends with a newline, so the cursor at the end stands on an empty line below the
    // last text.
    QCOMPARE(content.count(QLatin1Char('\n')), 14);
    QCOMPARE(app.text().cursor_position(), app.text().buffer().size());
    // The cursor is at the far end, yet the view must not have followed it down.
    QCOMPARE(app.text().verticalScrollBar()->value(), 0);
    QCOMPARE(app.text().buffer().line_at(app.text().first_visible_offset()), 0);
}

void TestMainWindow::focus_is_in_the_text_area()
{
    TestApp app;
    app.state->root->show();
    QApplication::setActiveWindow(app.state->root);
    QVERIFY(QTest::qWaitForWindowActive(app.state->root));
    // The test never sets the focus itself: activating the window has to be enough. The cast gives
    // both sides one type, as QCOMPARE requires.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(app.state->text_fild));
}

void TestMainWindow::cursor_is_painted_in_its_colour_and_blinks()
{
    TestApp app;
    app.state->root->show();
    QApplication::setActiveWindow(app.state->root);
    QVERIFY(QTest::qWaitForWindowActive(app.state->root));
    TextArea& text = app.text();
    // The cursor may be in the hidden half of its blink at this moment, so the test waits for it
    // to show before reading the pixel.
    QTRY_VERIFY(text.cursor_shown());
    // Left column of the cursor at half its height. The cursor does not move in this test, so the
    // same point serves all three readings.
    const QPoint inside(text.cursor_rect().left(), text.cursor_rect().center().y());
    QCOMPARE(pixel_at(text.viewport(), inside), QColor(0xA5, 0x2A, 0x2A));

    text.set_cursor_color(QColor(0xC8, 0x10, 0x2E));
    QTRY_VERIFY(text.cursor_shown());
    QCOMPARE(pixel_at(text.viewport(), inside), QColor(0xC8, 0x10, 0x2E));

    // The blink hides it for a while: then the background shows where it stood. The blink's own
    // timer is made quick, so the test does not wait out the desktop's blink time.
    auto* blink = text.findChild<QTimer*>(QStringLiteral("cursor_blink"));
    QVERIFY(blink);
    blink->setInterval(1);
    QTRY_VERIFY_WITH_TIMEOUT(!text.cursor_shown(), 2000);
    // Black is the background the text area starts with.
    QCOMPARE(pixel_at(text.viewport(), inside), QColor(0, 0, 0));
}

void TestMainWindow::paragraph_spacing_only_after_the_last_wrapped_line()
{
    TestApp app;
    app.state->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.state->root));
    TextArea& text = app.text();
    // 400 characters in one paragraph, enough to wrap, and a second paragraph to measure the gap
    // to.
    text.set_content(QStringLiteral("word ").repeated(80) + QStringLiteral("\nnext"));
    const QRectF first_row = text.row_rect(0);
    const QRectF last_row = text.row_rect(text.buffer().line_end(0));
    const qreal line_height = first_row.height();
    // Counts the rows from the distance between the first and last one. With rows 20 px high and
    // tops at 10 and 110, that is 100 / 20 + 1 = 6.
    const int rows = qRound((last_row.top() - first_row.top()) / line_height) + 1;
    // If the paragraph fitted on one row, the checks on wrapped rows would prove nothing.
    QVERIFY(rows > 1);
    // Wrapped lines of one paragraph sit directly below each other...
    const QRectF second_row = text.row_rect(text.offset_at(QPoint(20, qRound(first_row.top() + 1.5 * line_height))));
    // The second row was found by a point one and a half row heights below the first row's top,
    // which is the middle of that row. Exact equality leaves no room for spacing between wrapped
    // rows.
    QCOMPARE(second_row.top() - first_row.top(), line_height);
    QCOMPARE(last_row.top() - first_row.top(), (rows - 1) * line_height);
    // ...and the next paragraph starts 10 px below the last of them.
    const QRectF next = text.row_rect(text.buffer().line_start(1));
    // For 6 rows of 20 px, the next paragraph starts at 6 * 20 + 10 = 130 px below the first row's
    // top.
    QCOMPARE(next.top() - first_row.top(), rows * line_height + 10);
}

// Moves the outer bar and reads the text area's own, then moves the view through the cursor and
// reads the outer bar, so each direction is checked by itself.
void TestMainWindow::scroll_bar_is_linked_both_ways()
{
    TestApp app;
    app.state->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.state->root));
    QStringList lines;
    for (int i = 0; i < 500; ++i)
        lines << QStringLiteral("line %1").arg(i);
    app.text().set_content(lines.join(QLatin1Char('\n')));
    QScrollBar* inner = app.text().verticalScrollBar();
    QScrollBar* outer = app.state->scroll;
    // The range may grow only as the lines are laid out, so the test waits for it. It must be well
    // above zero for a fifth of it to be a real move.
    QTRY_VERIFY(outer->maximum() > 100);
    QCOMPARE(outer->maximum(), inner->maximum());
    QVERIFY(outer->isVisible());

    // The bar counts pixels: a fifth of the way down shows a line near the 100th of 500.
    const int fifth = outer->maximum() / 5;
    outer->setValue(fifth);
    QCOMPARE(inner->value(), fifth);
    const qint64 line = app.text().buffer().line_at(app.text().first_visible_offset());
    QVERIFY2(line > 80 && line < 120, qPrintable(QString::number(line)));

    app.text().set_cursor(app.text().buffer().size());
    app.text().ensure_cursor_visible();
    QCOMPARE(outer->value(), inner->value());
    // Equal values alone would also hold if neither bar had moved; this shows that the view did go
    // down.
    QVERIFY(outer->value() > fifth);
}

// The rows stand at the edges of the month: its first moment and last second must bring the
// notice, the second before and the day after must not. July stands for the rest of the year.
void TestMainWindow::december_notice_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<bool>("shown");
    QTest::newRow("1 December") << QDateTime(QDate(2026, 12, 1), QTime(0, 0)) << true;
    QTest::newRow("31 December, last second") << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)) << true;
    QTest::newRow("30 November, last second") << QDateTime(QDate(2026, 11, 30), QTime(23, 59, 59)) << false;
    QTest::newRow("1 January") << QDateTime(QDate(2027, 1, 1), QTime(0, 0)) << false;
    QTest::newRow("July") << QDateTime(QDate(2026, 7, 14), QTime(10, 0)) << false;
}

void TestMainWindow::december_notice()
{
    QFETCH(QDateTime, start);
    QFETCH(bool, shown);
    TestApp app(start);
    // The month is read once: December beginning later changes nothing.
    app.clock.current = QDateTime(QDate(2026, 12, 15), QTime(12, 0));
    app.timers.advance(700);
    QVERIFY(app.dialogs.boxes.empty());
    if (!shown) {
        // 700 + 800 = 1500 ms in all, well past the second after which the notice would come. No
        // timer may be left waiting either.
        app.timers.advance(800);
        QVERIFY(app.dialogs.boxes.empty());
        QCOMPARE(app.timers.pending(), 0);
        return;
    }
    // One second after the start, not a moment before.
    app.timers.advance(299);
    // 700 + 299 = 999 ms have passed, one short of the second; the next step makes it 1000.
    QVERIFY(app.dialogs.boxes.empty());
    app.timers.advance(1);
    QCOMPARE(app.dialogs.boxes.size(), std::size_t(1));
    const RecordedBox& box = app.dialogs.boxes.front();
    QCOMPARE(box.kind, RecordedBox::information);
    QCOMPARE(box.title, QStringLiteral("🎄 Внимание!"));
    QCOMPARE(box.message, QStringLiteral("Включены новогодние функции!\nЗагляните в меню '🎄 Новый Год!'\n"));
    // More than another full second: the notice comes once and does not repeat.
    app.timers.advance(1200);
    QCOMPARE(app.dialogs.boxes.size(), std::size_t(1));
}

// A guarded callback that throws must return normally to its caller, leave what it did before the
// throw in place and report the failure on standard error.
void TestMainWindow::guard_reports_and_keeps_earlier_changes()
{
    TestApp app;
    // Has to exist before the callback runs, or the report would go out uncaptured.
    StderrCapture captured;
    bool after_failure = false;
    auto callback = guarded("demo_command", [&] {
        app.text().set_content(QStringLiteral("changed"));
        throw std::runtime_error("it broke\nbadly");
        after_failure = true;
    });
    callback();
    QVERIFY(!after_failure);
    QCOMPARE(app.text().content(), QStringLiteral("changed"));
    // The report is a single line of program, command and message, so the newline inside "it
    // broke\nbadly" becomes a space.
    QCOMPARE(captured.text(), QStringLiteral("vexlin-pro: demo_command: it broke badly\n"));
}

void TestMainWindow::closing_the_window_destroys_it()
{
    TestApp app;
    app.state->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.state->root));
    QPointer<QMainWindow> root = app.state->root;
    // Connected before the close, since the signal is sent while the window is being destroyed.
    QSignalSpy destroyed(root.data(), &QObject::destroyed);
    root->close();
    // The window deletes itself when the event loop gets to it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(destroyed.count(), 1);
    // The state outlives its window, and its pointer must read as null afterwards instead of
    // dangling.
    QVERIFY(app.state->root.isNull());
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
