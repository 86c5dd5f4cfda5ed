/*
 * Checks the New Year countdown at two levels: as plain arithmetic on a given date and time, and
 * as windows opened through the main menu and refreshed by timers. The arithmetic tests call
 * countdown_text or time_left_to_new_year directly. The window tests build a whole application on
 * fake services, trigger the menu action and look for windows under the root. Where ticks matter,
 * a test sets the clock first and then advances the scripted timers, since an open label takes up
 * a new time only on its next tick. Counts of clock reads show whether a timer chain is still
 * alive.
 */
#include "core/app_state.h"
#include "app/application.h"
#include "festive/countdown.h"
#include "fakes.h"
#include "test_app.h"

#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimeZone>

using namespace vexlin;
using namespace vexlin::test;

namespace {

/// A settable clock that counts how often it is read.
class CountingClock : public Clock {
public:
    QDateTime current = QDateTime(QDate(2026, 6, 15), QTime(12, 0));
    int reads = 0;
    QDateTime now() override
    {
        ++reads;
        return current;
    }
};

/// The application on fake services with a counting clock.
struct CountingApp {
    // The services are declared before state, and members are destroyed in reverse order, so every
    // fake outlives the application that was built on it.
    FakeDialogs dialogs;
    CountingClock clock;
    ScriptedRandom random;
    FakeMixer mixer;
    ScriptedTimers timers;
    std::unique_ptr<AppState> state;

    CountingApp() { state = create_application({dialogs, clock, random, mixer, timers}); }
    // Deletes the window tree while state and the fakes still exist, because a destructor body
    // runs before the members go. After a test has closed the main window, root is null and the
    // delete does nothing.
    ~CountingApp() { delete state->root.data(); }

    // Goes through the menu action, found by its object name, so the wiring is tested as well. The
    // new window shows clock.current at once, so set that first.
    void open_countdown() const
    {
        state->main_menu->findChild<QAction*>(QStringLiteral("new_year_countdown"))->trigger();
    }
};

QString expected_text(const QString& days, const QString& clock)
{
    return QStringLiteral("🎄 До Нового Года: ") + days + QStringLiteral(" д. ") + clock +
           QStringLiteral(" 🎅");
}

// Looks at direct children only, since a countdown window has the root as its parent.
// two_windows_are_independent relies on getting them in the order of opening.
QList<QWidget*> countdown_windows(const AppState& state)
{
    return state.root->findChildren<QWidget*>(QStringLiteral("countdown_window"), Qt::FindDirectChildrenOnly);
}

QLabel* label_of(QWidget* window)
{
    return window->findChild<QLabel*>(QStringLiteral("countdown_label"));
}

QDateTime berlin(QDate date, QTime time)
{
    return QDateTime(date, time, QTimeZone("Europe/Berlin"));
}

qint64 total_seconds(const TimeLeft& left)
{
    return left.days * 86400 + left.hours * 3600 + left.minutes * 60 + left.seconds;
}

}  // namespace

// QTest runs the private slots one by one, except that text_data() only supplies the rows for
// text(), matched by its name.
class TestCountdown : public QObject {
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void text_is_the_plain_calendar_difference_every_day();
    void zone_arithmetic_would_differ_on_the_clock_change_days();
    void menu_entry();
    void window_looks();
    void label_shows_colour_emoji();
    void ticks_refresh_from_the_clock();
    void closed_window_ends_its_chain();
    void two_windows_are_independent();
    void windows_close_with_the_main_window();
};

void TestCountdown::text_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("expected");

    // Only 600 ms are left, and seconds are rounded down, so the text is already zero before
    // midnight.
    QTest::newRow("31 Dec 23:59:59.400 drops the fraction")
            << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 400)) << expected_text("0", "00:00:00");
    QTest::newRow("31 Dec 23:59:59.999") << QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59, 999))
                                         << expected_text("0", "00:00:00");
    QTest::newRow("31 Dec 23:59:58.001") << QDateTime(QDate(2025, 12, 31), QTime(23, 59, 58, 1))
                                         << expected_text("0", "00:00:01");
    // At midnight on 1 January the target is the next year's 1 January, so the full length of the
    // year is shown and not zero.
    QTest::newRow("1 Jan of leap 2024") << QDateTime(QDate(2024, 1, 1), QTime(0, 0)) << expected_text("366", "00:00:00");
    QTest::newRow("1 Jan of 2025") << QDateTime(QDate(2025, 1, 1), QTime(0, 0)) << expected_text("365", "00:00:00");
    QTest::newRow("1 Jan of 2100, not leap") << QDateTime(QDate(2100, 1, 1), QTime(0, 0)) << expected_text("365", "00:00:00");
    QTest::newRow("1 Jan of 2000, leap") << QDateTime(QDate(2000, 1, 1), QTime(0, 0)) << expected_text("366", "00:00:00");
    QTest::newRow("1 Jan 00:00:00.500") << QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0, 500))
                                        << expected_text("364", "23:59:59");
    QTest::newRow("30 Dec 12:00:00") << QDateTime(QDate(2026, 12, 30), QTime(12, 0)) << expected_text("1", "12:00:00");
    QTest::newRow("31 Dec 00:00:00") << QDateTime(QDate(2026, 12, 31), QTime(0, 0)) << expected_text("1", "00:00:00");
    QTest::newRow("padded fields") << QDateTime(QDate(2026, 12, 31), QTime(14, 55, 51)) << expected_text("0", "09:04:09");
    QTest::newRow("mid-year") << QDateTime(QDate(2026, 6, 15), QTime(12, 0)) << expected_text("199", "12:00:00");
    // From 29 February to 1 January 2025 is 307 days, and taking off 06:30:15 leaves 306 days
    // 17:29:45.
    QTest::newRow("29 Feb 2024") << QDateTime(QDate(2024, 2, 29), QTime(6, 30, 15)) << expected_text("306", "17:29:45");
    QTest::newRow("UTC") << QDateTime(QDate(2026, 12, 30), QTime(12, 0), QTimeZone::utc())
                         << expected_text("1", "12:00:00");

    // Berlin changes its clocks on both days; the countdown must not notice.
    QTest::newRow("Berlin 29 Mar 2026 01:30 CET") << berlin(QDate(2026, 3, 29), QTime(1, 30))
                                                  << expected_text("277", "22:30:00");
    // Summer time is in force here and winter time at the target, so 277 days 21:30:00 really
    // pass. The expected 20:30:00 is the difference between the two calendar readings.
    QTest::newRow("Berlin 29 Mar 2026 03:30 CEST") << berlin(QDate(2026, 3, 29), QTime(3, 30))
                                                   << expected_text("277", "20:30:00");
    QTest::newRow("Berlin 29 Mar 2026 12:00 CEST") << berlin(QDate(2026, 3, 29), QTime(12, 0))
                                                   << expected_text("277", "12:00:00");
    QTest::newRow("Berlin 25 Oct 2026 01:30 CEST") << berlin(QDate(2026, 10, 25), QTime(1, 30))
                                                   << expected_text("67", "22:30:00");
    QTest::newRow("Berlin 25 Oct 2026 12:00 CET") << berlin(QDate(2026, 10, 25), QTime(12, 0))
                                                  << expected_text("67", "12:00:00");
    QTest::newRow("Berlin 31 Dec 2026 23:59:59.400") << berlin(QDate(2026, 12, 31), QTime(23, 59, 59, 400))
                                                     << expected_text("0", "00:00:00");
}

void TestCountdown::text()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, expected);
    // Without zone data the Berlin rows would hold invalid times, and the test stops here instead
    // of comparing their text.
    QVERIFY(now.isValid());
    QCOMPARE(countdown_text(now), expected);
}

void TestCountdown::text_is_the_plain_calendar_difference_every_day()
{
    // Every day of a leap and a common year, at both ends of the day, against UTC arithmetic,
    // where a plain difference and msecsTo agree.
    for (int year : {2024, 2025}) {
        const QDateTime target(QDate(year + 1, 1, 1), QTime(0, 0), QTimeZone::utc());
        for (QDate day(year, 1, 1); day.year() == year; day = day.addDays(1)) {
            for (QTime time : {QTime(0, 0), QTime(13, 7, 5, 250), QTime(23, 59, 59, 999)}) {
                // Integer division drops the rest of a second, as the countdown does: at
                // 23:59:59.999 on 31 December, 1 / 1000 gives 0.
                const qint64 expected = QDateTime(day, time, QTimeZone::utc()).msecsTo(target) / 1000;
                const TimeLeft left = time_left_to_new_year(QDateTime(day, time));
                // The ranges are checked apart from the sum, because 0 days 25 hours would add up
                // to a right total as well.
                QVERIFY(left.days >= 0);
                QVERIFY(left.hours >= 0 && left.hours < 24);
                QVERIFY(left.minutes >= 0 && left.minutes < 60);
                QVERIFY(left.seconds >= 0 && left.seconds < 60);
                QCOMPARE(total_seconds(left), expected);
            }
        }
    }
}

void TestCountdown::zone_arithmetic_would_differ_on_the_clock_change_days()
{
    // Guards the Berlin rows above: there secsTo gives another answer, so they test something.
    QVERIFY(QTimeZone("Europe/Berlin").isValid());
    const QDateTime target = berlin(QDate(2027, 1, 1), QTime(0, 0));
    // Both moments lie in summer time and the target in winter time. From 29 March 12:00, 277 days
    // 13 hours pass, while the calendar difference is 277 days 12 hours.
    for (const QDateTime& now : {berlin(QDate(2026, 3, 29), QTime(12, 0)), berlin(QDate(2026, 10, 25), QTime(1, 30))})
        QCOMPARE(now.secsTo(target), total_seconds(time_left_to_new_year(now)) + 3600);
}

void TestCountdown::menu_entry()
{
    TestApp app;
    QAction* action = app.action(QStringLiteral("new_year_countdown"));
    QVERIFY(action);
    QCOMPARE(action->text(), QStringLiteral("🎅 Обратный отсчет"));
    auto* menu = app.state->main_menu->findChild<QMenu*>(QStringLiteral("menu_new_year"));
    QVERIFY(menu);
    QVERIFY(menu->actions().contains(action));
}

void TestCountdown::window_looks()
{
    TestApp app(QDateTime(QDate(2026, 12, 30), QTime(12, 0)));
    app.trigger(QStringLiteral("new_year_countdown"));
    const auto windows = countdown_windows(*app.state);
    QCOMPARE(windows.size(), 1);
    QWidget* window = windows.first();
    QVERIFY(window->isWindow());
    QVERIFY(window->isVisible());
    QVERIFY(!window->isModal());
    QCOMPARE(window->parentWidget(), app.state->root.data());
    QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(window->windowTitle(), QStringLiteral("🎅 Новогодний отсчет!"));
    QCOMPARE(window->size(), QSize(400, 150));

    QLabel* label = label_of(window);
    QVERIFY(label);
    QCOMPARE(label->text(), expected_text("1", "12:00:00"));
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    // The label fills the window, so the corner pixels sampled below belong to the label's
    // background.
    QCOMPARE(label->geometry(), window->rect());
    QCOMPARE(label->font().pointSize(), 16);
    QVERIFY(label->font().bold());
    // QFontInfo gives the family that Arial resolves to on this machine, so the check also holds
    // where a substitute is used. The emoji font stays last, as the fallback for glyphs the text
    // font lacks.
    QCOMPARE(label->font().families().first(), QFontInfo(QFont(QStringLiteral("Arial"))).family());
    QCOMPARE(label->font().families().last(), QStringLiteral("Noto Color Emoji"));

    const QImage image = window->grab().toImage();
    QCOMPARE(image.pixelColor(2, 2), QColor(QStringLiteral("#C8102E")));
    QCOMPARE(image.pixelColor(image.width() - 3, image.height() - 3), QColor(QStringLiteral("#C8102E")));
    int white = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            white += image.pixelColor(x, y) == QColor(QStringLiteral("white"));
    }
    QVERIFY2(white > 50, "the text is drawn in white");
}

void TestCountdown::label_shows_colour_emoji()
{
    TestApp app;
    app.trigger(QStringLiteral("new_year_countdown"));
    const QImage image = countdown_windows(*app.state).first()->grab().toImage();
    // The tree is green; a black-and-white glyph would give only red, white and their blends.
    int green = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The background has 200 red and 16 green, white has 255 of both, and no blend of them
            // has more green than red. The margin of 40 keeps out small colour errors.
            green += c.green() > c.red() + 40;
        }
    }
    QVERIFY2(green > 20, qPrintable(QStringLiteral("%1 green pixels").arg(green)));
}

void TestCountdown::ticks_refresh_from_the_clock()
{
    CountingApp app;
    app.clock.current = QDateTime(QDate(2026, 12, 31), QTime(23, 0));
    app.open_countdown();
    QLabel* label = label_of(countdown_windows(*app.state).first());
    QCOMPARE(label->text(), expected_text("0", "01:00:00"));
    app.clock.current = QDateTime(QDate(2026, 12, 31), QTime(23, 30, 1));
    // The label keeps its text until the next tick, a second later.
    app.timers.advance(999);
    QCOMPARE(label->text(), expected_text("0", "01:00:00"));
    app.timers.advance(1);
    QCOMPARE(label->text(), expected_text("0", "00:29:59"));
    // Reaching midnight does not stop the chain: the next tick counts towards 1 January 2028, 365
    // days ahead.
    app.clock.current = QDateTime(QDate(2027, 1, 1), QTime(0, 0));
    app.timers.advance(1000);
    QCOMPARE(label->text(), expected_text("365", "00:00:00"));
}

void TestCountdown::closed_window_ends_its_chain()
{
    CountingApp app;
    app.open_countdown();
    QPointer<QWidget> window = countdown_windows(*app.state).first();
    // 1200 ms takes in one tick and leaves the next one pending when the window closes.
    app.timers.advance(1200);
    QVERIFY(window);
    const int reads_while_open = app.clock.reads;
    window->close();
    // WA_DeleteOnClose deletes the window later, from the event loop, so the pointer is checked
    // only after this step.
    app.timers.advance(0);
    QVERIFY(!window);
    const int reads_at_close = app.clock.reads;
    QVERIFY(reads_at_close - reads_while_open <= 1);
    QCOMPARE(app.timers.pending(), 0);
    app.timers.advance(2300);
    QCOMPARE(app.clock.reads, reads_at_close);
    QVERIFY(countdown_windows(*app.state).isEmpty());
}

void TestCountdown::two_windows_are_independent()
{
    CountingApp app;
    app.clock.current = QDateTime(QDate(2026, 12, 31), QTime(20, 0));
    app.open_countdown();
    app.clock.current = QDateTime(QDate(2026, 12, 31), QTime(21, 0));
    app.open_countdown();
    const auto windows = countdown_windows(*app.state);
    QCOMPARE(windows.size(), 2);
    QPointer<QWidget> first = windows[0];
    QPointer<QWidget> second = windows[1];
    // No tick has run between the two openings, so each label still shows the time at which its
    // window opened.
    QCOMPARE(label_of(first)->text(), expected_text("0", "04:00:00"));
    QCOMPARE(label_of(second)->text(), expected_text("0", "03:00:00"));

    first->close();
    app.timers.advance(0);
    QVERIFY(!first);
    app.clock.current = QDateTime(QDate(2026, 12, 31), QTime(22, 0));
    const int reads = app.clock.reads;
    app.timers.advance(1000);
    QCOMPARE(label_of(second)->text(), expected_text("0", "02:00:00"));
    app.timers.advance(2100);
    // Only the second window's chain reads the clock now: about once a second.
    const int more = app.clock.reads - reads;
    // 3100 ms hold three ticks of the second window, so 3 reads fit the range; a chain left over
    // from the first window would make about 6.
    QVERIFY2(more >= 1 && more <= 4, qPrintable(QString::number(more)));
    QVERIFY(second->isVisible());
}

void TestCountdown::windows_close_with_the_main_window()
{
    CountingApp app;
    app.open_countdown();
    app.open_countdown();
    QPointer<QWidget> first = countdown_windows(*app.state)[0];
    QPointer<QWidget> second = countdown_windows(*app.state)[1];
    QPointer<QLabel> label = label_of(first);
    app.state->root->close();
    app.timers.advance(0);
    QVERIFY(!app.state->root);
    QVERIFY(!first);
    QVERIFY(!second);
    QVERIFY(!label);
    // No timer may be left that could fire into the destroyed windows. The 1500 ms below would
    // hold one more tick.
    QCOMPARE(app.timers.pending(), 0);
    const int reads = app.clock.reads;
    app.timers.advance(1500);
    QCOMPARE(app.clock.reads, reads);
}

// Supplies main() with the QApplication that widgets need. The moc output follows because the
// Q_OBJECT class is defined in a source, not a header.
QTEST_MAIN(TestCountdown)
#include "tst_countdown.moc"
