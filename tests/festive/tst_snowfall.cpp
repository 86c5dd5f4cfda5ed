/*
 * Checks the snowfall drawn over the text: how flakes are created, moved, repainted and stopped,
 * and how the text below stays untouched. Each test builds its own TestApp, shows the window and
 * only then starts the snow, because the number of flakes follows the width. Timers, random draws
 * and dialogs are scripted, so a frame runs only on a start, when a test advances app.timers, or
 * when it calls animate_snow itself. A flake exists twice, as a Snowflake in the state and as a
 * disc in the canvas under the same id, and the tests hold the two against each other.
 */
#include "festive/snow_canvas.h"
#include "festive/snowfall.h"
#include "stderr_capture.h"
#include "test_app.h"

#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <stdexcept>

using namespace vexlin;
using namespace vexlin::test;

namespace {

// Waits until the window is both exposed and active: pictures taken from the screen need the
// first, and hasFocus() can only be true in an active window. The width matters to callers because
// the flake count and the wrapping limits come from it.
void show(TestApp& app, int width)
{
    app.state->root->resize(width, 700);
    app.state->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.state->root));
    app.state->root->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(app.state->root));
}

// Asks the state anew at each call, so the result is null once the snow has stopped and a
// different canvas after a new start. Keep a QPointer instead when a test must watch one canvas
// across a stop.
SnowCanvas* canvas(TestApp& app)
{
    return snow_state(*app.state).snow_canvas;
}

// The whole pixels a flake covers, in canvas coordinates: the position is rounded and the size is
// already whole. A flake at 5.25, -49 of size 3 gives the rectangle 5, -49, 3 by 3.
QRect pixels(const Snowflake& flake)
{
    return QRect(qRound(flake.x), qRound(flake.y), flake.size, flake.size);
}

/// Puts the flakes where the test wants them and their discs with them.
void place(TestApp& app, std::size_t index, double x, double y)
{
    // The index must name an existing flake, since at() throws otherwise. The snow must therefore
    // have been started first.
    Snowflake& flake = snow_state(*app.state).snowflakes.at(index);
    flake.x = x;
    flake.y = y;
    // The canvas keeps its own box for the disc, so changing the flake alone would leave the two
    // apart until something moved the disc. show_moves then puts the move through without a frame
    // having to run.
    canvas(app)->move_oval(flake.id, QRectF(x, y, flake.size, flake.size));
    canvas(app)->show_moves();
}

/// Counts the paint events a widget gets: Qt paints a window on a request it posts to itself, so a
/// test waits for the paint rather than for a while.
class PaintCount : public QObject {
public:
    // The filter needs no removal: Qt drops it when this object is destroyed, so a local
    // PaintCount may go before the widget does.
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Paint;
        // False passes the event on. Returning true would swallow the paint, and the widget would
        // never draw what the test waits for.
        return false;
    }
};

}  // namespace

// QtTest runs the private slots as tests, except that a slot ending in _data only fills the table
// for the test of the same name. Such a pair has to be renamed together, or the test loses its
// rows.
class TestSnowfall : public QObject {
    Q_OBJECT

private slots:
    void flake_count_follows_width_data();
    void flake_count_follows_width();
    void flakes_are_drawn_in_order_and_enter_from_above();
    void overlay_covers_the_text_frame_and_lets_it_show();
    void restart_and_wrap_data();
    void restart_and_wrap();
    void frames_move_the_same_discs_one_step_per_50_ms();
    void a_frame_repaints_only_where_flakes_were_and_are();
    void screen_shows_the_text_and_the_flakes_only_data();
    void screen_shows_the_text_and_the_flakes_only();
    void stopping_shows_its_box_once_and_a_new_start_builds_anew();
    void failed_frame_prints_its_line_and_stops();
    void pointer_over_the_snow_only_focuses_the_text_data();
    void pointer_over_the_snow_only_focuses_the_text();
    void exit_while_snowing_data();
    void exit_while_snowing();
};

// The rows follow one flake per 20 pixels of width, fractions dropped, with a ceiling of 40: 650 /
// 20 = 32, 799 / 20 = 39, 800 / 20 = 40, and 1000 stays at 40 instead of 50. The pair 799 and 800
// pins the step where the ceiling is reached.
void TestSnowfall::flake_count_follows_width_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("count");
    QTest::newRow("initial 650") << 650 << 32;
    QTest::newRow("minimum 400") << 400 << 20;
    QTest::newRow("799") << 799 << 39;
    QTest::newRow("800") << 800 << 40;
    QTest::newRow("1000") << 1000 << 40;
}

void TestSnowfall::flake_count_follows_width()
{
    QFETCH(int, width);
    QFETCH(int, count);
    TestApp app;
    show(app, width);
    toggle_snow(*app.state);

    QVERIFY(snow_state(*app.state).snow_animation_active);
    QCOMPARE(canvas(app)->width(), width);
    QCOMPARE(int(snow_state(*app.state).snowflakes.size()), count);
    QCOMPARE(canvas(app)->oval_count(), count);
    // Counts the discs ever made, not just those present, so a start that built discs and threw
    // some away would fail here although oval_count matched.
    QCOMPARE(canvas(app)->ovals_created(), count);
    for (const Snowflake& flake : snow_state(*app.state).snowflakes)
        QCOMPARE(canvas(app)->oval_tag(flake.id), QStringLiteral("snowflake"));
    QVERIFY(app.dialogs.boxes.empty());
    QCOMPARE(snowflake_count(width), count);
}

void TestSnowfall::flakes_are_drawn_in_order_and_enter_from_above()
{
    TestApp app;
    show(app, 400);
    // The first flake fully scripted: x, y, size, speed, drift, colour.
    app.random.script = {5, -50, 3, 1.0, 0.25, 2};
    toggle_snow(*app.state);

    const auto& draws = app.random.draws;
    // A width of 400 gives 20 flakes with six draws each, 120 in all. The first frame has already
    // run by now, so this also proves that it drew nothing.
    QCOMPARE(draws.size(), std::size_t(20 * 6));
    struct Range { bool integer; double low, high; };
    // The ranges stand in the order of the draws, which is part of what is checked: scripts
    // elsewhere rely on it to shape the first flake. The upper limit of x is the window width,
    // hence 400 here.
    const Range ranges[6] = {{true, 0, 400}, {true, -100, -10}, {true, 2, 5}, {false, 0.5, 1.5}, {false, -0.3, 0.3}, {true, 0, 3}};
    for (std::size_t i = 0; i < draws.size(); ++i) {
        // Draws of successive flakes lie end to end, so the remainder tells which property a draw
        // belongs to: index 7 is 7 % 6 = 1, the y of the second flake.
        const Range& r = ranges[i % 6];
        QCOMPARE(draws[i].integer, r.integer);
        QCOMPARE(draws[i].low, r.low);
        QCOMPARE(draws[i].high, r.high);
    }
    // The first frame ran at once.
    const Snowflake& first = snow_state(*app.state).snowflakes.front();
    // One step adds drift to x and speed to y: 5 + 0.25 = 5.25 and -50 + 1.0 = -49.
    QCOMPARE(first.x, 5.25);
    QCOMPARE(first.y, -49.0);
    QCOMPARE(first.size, 3);
    QCOMPARE(first.color, QColor(QStringLiteral("#E6F7FF")));
    QCOMPARE(canvas(app)->oval_box(first.id), QRectF(5.25, -49, 3, 3));
    QCOMPARE(canvas(app)->oval_color(first.id), QColor(QStringLiteral("#E6F7FF")));
    for (const Snowflake& flake : snow_state(*app.state).snowflakes) {
        // Holds even for the lowest possible flake after the first frame: it starts at -10, falls
        // 1.5 and is 5 high, so its lower edge is at -3.5, still above the canvas.
        QVERIFY(flake.y + flake.size <= 0);
        QVERIFY(std::find(snowflake_colors().begin(), snowflake_colors().end(), flake.color.name(QColor::HexRgb).toUpper()) !=
                snowflake_colors().end());
    }
}

void TestSnowfall::overlay_covers_the_text_frame_and_lets_it_show()
{
    TestApp app;
    show(app, 650);
    app.text().clearFocus();  // no blinking cursor between the two pictures
    QWidget* frame = app.state->f_text;
    const QRect area(frame->mapTo(app.state->root, QPoint(0, 0)), frame->size());
    // Taken before the snow starts, as the reference for every pixel that no flake covers.
    const QImage before = app.state->root->grab(area).toImage();

    // Size 5, no drift and the first colour, white. The other flakes are still above the canvas
    // after the first frame, so once this one is placed it is the only one in the picture.
    app.random.script = {300, -50, 5, 1.0, 0.0, 0};
    toggle_snow(*app.state);
    SnowCanvas* snow = canvas(app);
    QCOMPARE(snow->parentWidget(), static_cast<QWidget*>(app.state->root));
    QCOMPARE(snow->geometry(), area);
    QVERIFY(snow->testAttribute(Qt::WA_NoSystemBackground));
    QVERIFY(!snow->autoFillBackground());
    // Above the text and the scroll bar.
    const QPoint over_text = app.text().mapTo(app.state->root, app.text().rect().center());
    const QPoint over_bar = app.state->scroll->mapTo(app.state->root, app.state->scroll->rect().center());
    QCOMPARE(app.state->root->childAt(over_text), snow);
    QCOMPARE(app.state->root->childAt(over_bar), snow);

    // Only the flake shows; every other pixel is the text frame's own.
    place(app, 0, 300, 200);
    const QImage during = app.state->root->grab(area).toImage();
    // The picture is cut to the text frame, and the canvas has the same geometry, so flake
    // coordinates serve as picture coordinates without any shift. Placed at 300, 200 with size 5,
    // the flake covers 300 to 304 across, and its centre is 302, 202.
    const QRect flake = pixels(snow_state(*app.state).snowflakes.front());
    QCOMPARE(during.pixelColor(flake.center()), QColor(QStringLiteral("#FFFFFF")));
    int differing = 0;
    for (int y = 0; y < during.height(); ++y) {
        for (int x = 0; x < during.width(); ++x) {
            if (during.pixel(x, y) != before.pixel(x, y)) {
                ++differing;
                QVERIFY2(flake.contains(x, y), qPrintable(QStringLiteral("pixel %1,%2 changed").arg(x).arg(y)));
            }
        }
    }
    // Without this the loop would also pass if the flake were not drawn at all.
    QVERIFY(differing > 0);

    // It follows the window.
    app.state->root->resize(900, 500);
    QTRY_COMPARE(snow->geometry(), QRect(frame->mapTo(app.state->root, QPoint(0, 0)), frame->size()));
    QCOMPARE(snow->width(), 900);
}

void TestSnowfall::restart_and_wrap_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("above_bottom");  // y = H - this
    QTest::addColumn<double>("speed");
    QTest::addColumn<double>("drift");
    QTest::addColumn<int>("shrink_to");  // a window width set before the frame, or 0
    QTest::addColumn<QList<double>>("script");
    QTest::addColumn<QString>("expected_x");  // a number, "W+20" or "W+50"
    QTest::addColumn<double>("expected_y");
    QTest::addColumn<bool>("y_from_bottom");  // expected_y counts up from H

    // Each row sits just beyond or exactly on a limit after one step. Here y goes from H - 0.5 to
    // H + 0.5, past the bottom, so the flake starts over with the scripted y of -60 and then x of
    // 123. In the row that lands on H exactly, H - 1 + 1, it stays and draws nothing.
    QTest::newRow("below the bottom starts over") << 100.0 << 0.5 << 1.0 << 0.2 << 0 << QList<double>{-60, 123} << "123" << -60.0 << false;
    QTest::newRow("start over as high as -100") << 100.0 << 0.5 << 1.0 << 0.2 << 0 << QList<double>{-100, 0} << "0" << -100.0 << false;
    QTest::newRow("exactly at the bottom stays") << 100.0 << 1.0 << 1.0 << 0.0 << 0 << QList<double>{} << "100" << 0.0 << true;
    // With a width of 400, -49.9 - 0.2 = -50.1 lies beyond -50, so the flake reappears at W + 20 =
    // 420. The next row ends on -50 exactly and stays; its quarters are exact in binary, so no
    // rounding can tip it over the limit.
    QTest::newRow("past the left edge") << -49.9 << 300.0 << 1.0 << -0.2 << 0 << QList<double>{} << "W+20" << 299.0 << true;
    QTest::newRow("exactly -50 stays") << -49.75 << 300.0 << 1.0 << -0.25 << 0 << QList<double>{} << "-50" << 299.0 << true;
    // The mirror case: 449.9 + 0.2 = 450.1 is beyond W + 50 = 450 and wraps to -20, while 449.75 +
    // 0.25 = 450 stays.
    QTest::newRow("past the right edge") << 449.9 << 300.0 << 1.0 << 0.2 << 0 << QList<double>{} << "-20" << 299.0 << true;
    QTest::newRow("exactly W+50 stays") << 449.75 << 300.0 << 1.0 << 0.25 << 0 << QList<double>{} << "W+50" << 299.0 << true;
    QTest::newRow("window shrunk under the flake") << 700.0 << 300.0 << 1.0 << 0.1 << 400 << QList<double>{} << "-20" << 299.0 << true;
}

void TestSnowfall::restart_and_wrap()
{
    QFETCH(double, x);
    QFETCH(double, above_bottom);
    QFETCH(double, speed);
    QFETCH(double, drift);
    QFETCH(int, shrink_to);
    QFETCH(QList<double>, script);
    QFETCH(QString, expected_x);
    QFETCH(double, expected_y);
    QFETCH(bool, y_from_bottom);
    TestApp app;
    show(app, shrink_to ? 800 : 400);
    toggle_snow(*app.state);
    if (shrink_to) {
        app.state->root->resize(shrink_to, 700);
        // The canvas takes its new width through the event loop, and both the frame and the
        // expectations below depend on it. Timers run on the test's own time, so no frame slips in
        // during the wait.
        QTRY_COMPARE(canvas(app)->width(), shrink_to);
    }
    const int width = canvas(app)->width();
    const int height = canvas(app)->height();
    // The reference is read again after the frame, which works because a frame alters flakes in
    // place; rebuilding the vector would leave it dangling.
    Snowflake& flake = snow_state(*app.state).snowflakes.front();
    flake.speed = speed;
    flake.drift = drift;
    place(app, 0, x, height - above_bottom);
    // The start has already recorded its own draws, 120 at a width of 400 and 240 at 800, so the
    // frame's draws are those from this index on. The other flakes are still near the top and
    // cannot start over, so they add none.
    const std::size_t draws_before = app.random.draws.size();
    app.random.script.assign(script.begin(), script.end());

    animate_snow(*app.state);

    double want_x = expected_x == QStringLiteral("W+20") ? width + 20
                    : expected_x == QStringLiteral("W+50") ? width + 50
                                                           : expected_x.toDouble();
    // A row counted from the bottom expects its starting height plus one step: 300 above the
    // bottom at speed 1 gives H - 299.
    const double want_y = y_from_bottom ? height - above_bottom + speed : expected_y;
    QCOMPARE(flake.x, want_x);
    QCOMPARE(flake.y, want_y);
    QCOMPARE(canvas(app)->oval_box(flake.id), QRectF(want_x, want_y, flake.size, flake.size));
    // A restart draws y, then x; nothing else draws in a frame.
    const std::size_t drawn = app.random.draws.size() - draws_before;
    QCOMPARE(drawn, std::size_t(script.size()));
    if (drawn == 2) {
        QCOMPARE(app.random.draws[draws_before].low, -100.0);
        QCOMPARE(app.random.draws[draws_before].high, -20.0);
        QCOMPARE(app.random.draws[draws_before + 1].low, 0.0);
        QCOMPARE(app.random.draws[draws_before + 1].high, double(width));
    }
}

void TestSnowfall::frames_move_the_same_discs_one_step_per_50_ms()
{
    TestApp app;
    show(app, 650);
    toggle_snow(*app.state);
    // A copy, because the frames change the flakes in place; a reference would compare them with
    // themselves.
    const auto start = snow_state(*app.state).snowflakes;
    const int created = canvas(app)->ovals_created();

    app.timers.advance(1000);

    const auto& now = snow_state(*app.state).snowflakes;
    QCOMPARE(now.size(), start.size());
    QCOMPARE(canvas(app)->ovals_created(), created);
    QCOMPARE(canvas(app)->oval_count(), int(start.size()));
    for (std::size_t i = 0; i < now.size(); ++i) {
        QCOMPARE(now[i].id, start[i].id);
        QCOMPARE(canvas(app)->oval_box(now[i].id), QRectF(now[i].x, now[i].y, now[i].size, now[i].size));
        // Never more than one frame per 50 ms, and the chain keeps going.
        const double frames = (now[i].y - start[i].y) / now[i].speed;
        // The distance fallen divided by the speed counts the frames, since no flake can start
        // over in this time: from -10 at most, 21 steps of 1.5 reach only 21.5. A delay of 50 ms
        // lets 20 frames into 1000 ms; the upper bound allows one more and a little for rounding.
        QVERIFY2(frames >= 5 && frames <= 21.01, qPrintable(QString::number(frames)));
    }
}

void TestSnowfall::a_frame_repaints_only_where_flakes_were_and_are()
{
    TestApp app;
    show(app, 650);
    app.text().set_content(QStringLiteral("текст под снегом 🎄\n").repeated(40));
    app.text().clearFocus();  // no blinking cursor between the pictures
    toggle_snow(*app.state);
    // Installed before the flakes are placed, so that the paint their moves ask for is counted.
    PaintCount paints(canvas(app));
    for (std::size_t i = 0; i < snow_state(*app.state).snowflakes.size(); ++i)
        place(app, i, 15.0 * double(i), 20.0 + 17.0 * double(i));
    // The window's first paint with the overlay on it: the text below and the flakes.
    QVERIFY(QTest::qWaitFor([&] { return paints.count > 0; }));

    QWidget* root = app.state->root;
    // Reads what is really on display. Grabbing the widget would render everything afresh and hide
    // a part the frame had failed to update. The common pixel format makes the values comparable.
    const auto screen = [root] {
        return root->screen()->grabWindow(root->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    // Only the frame below moves the flakes: the chain stops here, and the frame it arms finds it stopped.
    snow_state(*app.state).snow_animation_active = false;
    const QImage before = screen();
    std::vector<QRect> was;
    for (const Snowflake& flake : snow_state(*app.state).snowflakes)
        was.push_back(pixels(flake));
    const int frames = canvas(app)->frames_painted();
    const int sent = canvas(app)->frames_sent_to_x11();
    const int paints_before = paints.count;
    // The flag is raised for this one call only, so exactly one frame separates the two pictures.
    snow_state(*app.state).snow_animation_active = true;
    animate_snow(*app.state);
    snow_state(*app.state).snow_animation_active = false;
    // On X11 the frame is on screen at once, put there from the copy of what lies below (on an X
    // server of 24-bit colour sent to it past Qt, in a build with libxcb; through Qt's backing
    // store without); elsewhere Qt paints it with the next update.
    const bool on_x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    QCOMPARE(canvas(app)->composes_frames(), on_x11);
    QCOMPARE(canvas(app)->frames_painted(), frames + (on_x11 ? 1 : 0));
    QCOMPARE(canvas(app)->frames_sent_to_x11(), sent + (on_x11 && SnowCanvas::can_send_to_x11 ? 1 : 0));
    if (!on_x11)
        QVERIFY(QTest::qWaitFor([&] { return paints.count > paints_before; }));
    const QImage after = screen();

    const QPoint origin = canvas(app)->mapTo(root, QPoint(0, 0));
    // For each flake, the box around its old and new place, shifted from canvas to window
    // coordinates. A flake of size 3 going from 15, 37 to 15, 38 allows 3 by 4 pixels from 15, 37.
    QRegion allowed;
    for (std::size_t i = 0; i < was.size(); ++i)
        allowed += was[i].united(pixels(snow_state(*app.state).snowflakes[i])).translated(origin);
    int changed = 0;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            if (after.pixel(x, y) == before.pixel(x, y))
                continue;
            ++changed;
            QVERIFY2(allowed.contains(QPoint(x, y)), qPrintable(QStringLiteral("pixel %1,%2 changed").arg(x).arg(y)));
        }
    }
    // A frame that changed nothing would satisfy the loop above. The flakes were placed on whole
    // pixels and fall at least 0.5, which rounds up, so each of them moves down by a pixel or
    // more.
    QVERIFY(changed > 0);
}

void TestSnowfall::screen_shows_the_text_and_the_flakes_only_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("nothing else") << "";
    QTest::newRow("typing") << "type";
    QTest::newRow("scrolling") << "scroll";
    QTest::newRow("new page") << "page";
    // Each disc's move then repaints parts of its neighbours, which must not be drawn twice.
    QTest::newRow("flakes crowded together") << "crowd";
}

void TestSnowfall::screen_shows_the_text_and_the_flakes_only()
{
    // Frames put their moves on screen from what the surface remembers of the text below it:
    // after frames and changes below, the screen must be what a full repaint would show.
    QFETCH(QString, meanwhile);
    TestApp app;
    show(app, 650);
    TextArea& text = app.text();
    QStringList lines;
    for (int i = 0; i < 80; ++i)
        lines << QStringLiteral("строка %1 🎄 снег").arg(i);
    text.set_content(lines.join(QLatin1Char('\n')));
    text.clearFocus();  // no blinking cursor between the pictures
    toggle_snow(*app.state);
    const bool crowd = meanwhile == QStringLiteral("crowd");
    // The crowd is a grid of 8 by 4 flakes only 2 pixels apart, from 100, 100 to 114, 106, so
    // discs of up to 5 pixels overlap. Otherwise they run down a diagonal in steps of 19 and keep
    // clear of each other.
    for (std::size_t i = 0; i < snow_state(*app.state).snowflakes.size(); ++i) {
        if (crowd)
            place(app, i, 100.0 + 2.0 * double(i % 8), 100.0 + 2.0 * double(i / 8));
        else
            place(app, i, 19.0 * double(i), 10.0 + 19.0 * double(i));
    }
    // Lets up to four frames run before the text changes, so that the canvas already holds a
    // memory of the old text. The 300 ms afterwards would then bring outdated pixels to the screen
    // if that memory were not renewed.
    app.timers.advance(200);
    if (meanwhile == QStringLiteral("type"))
        text.insert_text(QStringLiteral("новый текст под снегом"));
    else if (meanwhile == QStringLiteral("scroll"))
        text.verticalScrollBar()->setValue(7);
    else if (meanwhile == QStringLiteral("page"))
        text.set_content(QStringLiteral("совсем другой текст"));
    app.timers.advance(300);

    // Stop the chain where it is, then compare the screen with a fresh rendering.
    const auto flakes = snow_state(*app.state).snowflakes;
    QPointer<SnowCanvas> snow = canvas(app);
    snow_state(*app.state).snow_animation_active = false;
    // Every frame's paint request was delivered as the timers ran; a paint may have asked for one more.
    QCoreApplication::processEvents();
    QWidget* root = app.state->root;
    // Compares two sources: the screen holds what the frames built up bit by bit, while grab()
    // below renders the whole window anew. A trace left behind or a disc drawn twice shows as a
    // difference.
    const QImage screen = root->screen()->grabWindow(root->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage fresh = root->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(screen.size(), fresh.size());
    int differing = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            differing += screen.pixel(x, y) != fresh.pixel(x, y);
    QCOMPARE(differing, 0);
    // And the flakes are on it.
    const QPoint origin = snow->mapTo(root, QPoint(0, 0));
    int shown = 0;
    for (const Snowflake& flake : flakes) {
        const QRect r = pixels(flake).translated(origin);
        // Only flakes lying wholly inside the canvas and at least 4 pixels wide are judged, by a
        // light pixel at their centre; flakes cut off by an edge have no reliable centre on
        // screen.
        if (snow->rect().translated(origin).contains(r) && flake.size >= 4)
            shown += QColor(screen.pixel(r.center())).lightness() > 200;
    }
    QVERIFY(shown > 0);
}

void TestSnowfall::stopping_shows_its_box_once_and_a_new_start_builds_anew()
{
    TestApp app;
    show(app, 650);
    // These start as the opposite of what is expected, so the checks below also fail if no box
    // ever opens and the hook never runs.
    bool active_at_box = true;
    bool canvas_at_box = true;
    std::size_t flakes_at_box = 1;
    app.dialogs.on_box = [&](const RecordedBox&) {
        active_at_box = snow_state(*app.state).snow_animation_active;
        canvas_at_box = !snow_state(*app.state).snow_canvas.isNull();
        flakes_at_box = snow_state(*app.state).snowflakes.size();
    };

    toggle_snow(*app.state);
    QVERIFY(app.dialogs.boxes.empty());
    // Turns null by itself when the canvas is destroyed, which is how the test tells hidden from
    // deleted.
    QPointer<SnowCanvas> first = canvas(app);
    toggle_snow(*app.state);
    QCOMPARE(app.dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(app.dialogs.boxes[0].kind, RecordedBox::information);
    QCOMPARE(app.dialogs.boxes[0].title, QStringLiteral("❄️ Снегопад"));
    QCOMPARE(app.dialogs.boxes[0].message, QStringLiteral("Снегопад остановлен!"));
    // The overlay and its flakes are gone before the box shows.
    QVERIFY(!active_at_box);
    QVERIFY(!canvas_at_box);
    QCOMPARE(flakes_at_box, std::size_t(0));
    // Hidden at once, deleted when the event loop gets to it.
    QVERIFY(first && first->isHidden());
    // Deferred deletions have to be asked for by type here: processEvents() does not deliver them
    // to objects marked for deletion outside a running event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first.isNull());

    // The frame still pending finds nothing to do and arms nothing.
    app.timers.advance(150);
    QCOMPARE(app.dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(app.timers.pending(), 0);

    snow_animation(*app.state);
    QVERIFY(snow_state(*app.state).snow_animation_active);
    QVERIFY(canvas(app));
    // The count is 650 / 20 = 32 again and not 64, so this is a new canvas and not the old one
    // filled a second time.
    QCOMPARE(canvas(app)->ovals_created(), 32);
    QCOMPARE(int(snow_state(*app.state).snowflakes.size()), 32);
    // Starting again while it snows stops it, with the box.
    snow_animation(*app.state);
    QVERIFY(!snow_state(*app.state).snow_animation_active);
    QCOMPARE(app.dialogs.boxes.size(), std::size_t(2));
}

void TestSnowfall::failed_frame_prints_its_line_and_stops()
{
    TestApp app;
    show(app, 400);
    toggle_snow(*app.state);
    Snowflake& flake = snow_state(*app.state).snowflakes.front();
    flake.speed = 1.0;
    // One step at speed 1 takes the flake from H to H + 1, past the bottom, which forces the
    // restart and with it a draw.
    place(app, 0, 10, canvas(app)->height());
    // The restart's draw gets a value outside its range: the generator throws inside the frame.
    QString reason;
    // Gets the expected wording by provoking the same error, with the same value and range, in a
    // generator of its own, so the test does not repeat the text of the message.
    try {
        ScriptedRandom probe;
        probe.script = {5};
        probe.uniform_int(-100, -20);
    } catch (const std::logic_error& error) {
        reason = QString::fromUtf8(error.what());
    }
    QVERIFY(!reason.isEmpty());
    // Set only after the start, since the first flake's own draws would otherwise have used up the
    // value.
    app.random.script = {5};

    QString printed;
    {
        // The block ends the capture before the comparison, so the test's own output is not
        // caught. The frame must handle the exception itself, and because it empties the flakes,
        // the reference taken above must not be used after it.
        StdoutCapture capture;
        animate_snow(*app.state);
        printed = capture.text();
    }
    QCOMPARE(printed, QStringLiteral("Ошибка в анимации снега: ") + reason + QStringLiteral("\n"));
    QVERIFY(!snow_state(*app.state).snow_animation_active);
    QVERIFY(!canvas(app));
    QVERIFY(snow_state(*app.state).snowflakes.empty());
    QCOMPARE(app.dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(app.dialogs.boxes[0].message, QStringLiteral("Снегопад остановлен!"));
}

void TestSnowfall::pointer_over_the_snow_only_focuses_the_text_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<bool>("focuses");
    QTest::newRow("press over the text") << "press" << true;
    QTest::newRow("press over the scroll bar") << "press bar" << true;
    QTest::newRow("double click") << "double" << true;
    QTest::newRow("drag") << "drag" << true;
    QTest::newRow("wheel") << "wheel" << true;
    QTest::newRow("right button") << "right" << false;
}

void TestSnowfall::pointer_over_the_snow_only_focuses_the_text()
{
    QFETCH(QString, gesture);
    QFETCH(bool, focuses);
    TestApp app;
    show(app, 650);
    TextArea& text = app.text();
    QStringList lines;
    // Many more lines than the window can show, so the text could scroll and a position still at 0
    // means something.
    for (int i = 0; i < 300; ++i)
        lines << QStringLiteral("строка %1").arg(i);
    text.set_content(lines.join(QLatin1Char('\n')));
    text.set_cursor(10);
    text.verticalScrollBar()->setValue(0);
    toggle_snow(*app.state);
    text.clearFocus();
    QVERIFY(!text.hasFocus());

    SnowCanvas* snow = canvas(app);
    // Goes from the text to the window and then, less the canvas position, into canvas
    // coordinates, because the events are sent to the canvas directly.
    const QPoint over_text = text.mapTo(snow->parentWidget(), QPoint(60, 40)) - snow->pos();
    const QPoint over_bar = app.state->scroll->mapTo(snow->parentWidget(), QPoint(5, app.state->scroll->height() - 30)) - snow->pos();
    bool accepted = false;
    if (gesture == QStringLiteral("press") || gesture == QStringLiteral("press bar")) {
        const QPoint at = gesture == QStringLiteral("press") ? over_text : over_bar;
        // Built by hand because QTest::mousePress does not tell whether the event was accepted.
        QMouseEvent press(QEvent::MouseButtonPress, at, snow->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(snow, &press);
        accepted = press.isAccepted();
        QTest::mouseRelease(snow, Qt::LeftButton, {}, at);
    } else if (gesture == QStringLiteral("double")) {
        QTest::mouseDClick(snow, Qt::LeftButton, {}, over_text);
        // QTest gives no acceptance back for a double click, so this row rests on the focus and on
        // the unchanged text alone.
        accepted = true;
    } else if (gesture == QStringLiteral("drag")) {
        // A move carries no button of its own; the held left button in the second argument is what
        // makes it a drag. A text that received it could extend its selection.
        QMouseEvent move(QEvent::MouseMove, over_text + QPoint(200, 300), snow->mapToGlobal(over_text + QPoint(200, 300)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(snow, &move);
        accepted = move.isAccepted();
    } else if (gesture == QStringLiteral("wheel")) {
        // An angle of -360 is three wheel notches of 120 downwards, enough to scroll the text if
        // the event got through to it.
        QWheelEvent wheel(over_text, snow->mapToGlobal(over_text), QPoint(), QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(snow, &wheel);
        accepted = wheel.isAccepted();
    } else {
        QMouseEvent press(QEvent::MouseButtonPress, over_text, snow->mapToGlobal(over_text), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(snow, &press);
    }

    QCOMPARE(text.hasFocus(), focuses);
    if (focuses)
        QVERIFY(accepted);
    // Cursor, selection and both scroll values are as they were before the gesture: the canvas
    // passes on the focus but not the event.
    QCOMPARE(text.cursor_position(), 10);
    QVERIFY(!text.has_selection());
    QCOMPARE(text.verticalScrollBar()->value(), 0);
    QCOMPARE(app.state->scroll->value(), 0);
}

void TestSnowfall::exit_while_snowing_data()
{
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<bool>("leaves");
    QTest::newRow("yes") << QList<bool>{true} << true;
    QTest::newRow("no") << QList<bool>{false} << false;
    // With no answer left, the scripted dialogs count the box as closed, which has to act like a
    // no.
    QTest::newRow("box closed") << QList<bool>{} << false;
}

void TestSnowfall::exit_while_snowing()
{
    QFETCH(QList<bool>, answers);
    QFETCH(bool, leaves);
    TestApp app;
    show(app, 650);
    app.text().set_content(QStringLiteral("несохранённый текст"));
    toggle_snow(*app.state);
    app.dialogs.answers.assign(answers.begin(), answers.end());
    std::vector<bool> window_alive_at_box;
    // Adds one entry per box, so the list shows both how many boxes opened and whether the window
    // still existed at each.
    app.dialogs.on_box = [&](const RecordedBox&) { window_alive_at_box.push_back(!app.state->root.isNull()); };

    app.trigger(QStringLiteral("notepad_exit"));

    const auto& boxes = app.dialogs.boxes;
    // Only the question takes an answer from the script. A yes adds the box of the stop, and any
    // further question on leaving would break the count.
    QCOMPARE(boxes.size(), std::size_t(leaves ? 2 : 1));
    QCOMPARE(boxes[0].kind, RecordedBox::yes_no);
    QCOMPARE(boxes[0].title, QStringLiteral("❄️ Выход"));
    QCOMPARE(boxes[0].message, QStringLiteral("Сейчас идет снегопад!\n\nВы действительно хотите выйти?\n"
                                              "Снегопад будет автоматически остановлен."));
    if (leaves) {
        QCOMPARE(boxes[1].kind, RecordedBox::information);
        QCOMPARE(boxes[1].title, QStringLiteral("❄️ Снегопад"));
        QCOMPARE(boxes[1].message, QStringLiteral("Снегопад остановлен!"));
        // The stop box comes while the window still stands; then the window goes.
        QCOMPARE(window_alive_at_box, (std::vector<bool>{true, true}));
        QVERIFY(!snow_state(*app.state).snow_animation_active);
        // The window is destroyed through the event loop and not within the command, so the test
        // has to wait for it.
        QTRY_VERIFY(app.state->root.isNull());
    } else {
        QVERIFY(snow_state(*app.state).snow_animation_active);
        QVERIFY(canvas(app));
        // Time for two more frames: a refused exit must leave no closing under way, and the snow
        // goes on over the same text.
        app.timers.advance(100);
        QVERIFY(!app.state->root.isNull());
        QCOMPARE(app.text().content(), QStringLiteral("несохранённый текст"));
        QVERIFY(snow_state(*app.state).snow_animation_active);
    }
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestSnowfall)
#include "tst_snowfall.moc"
