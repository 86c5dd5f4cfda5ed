#include "app/application.h"
#include "appearance/opacity.h"
#include "festive/snowfall.h"
#include "test_app.h"
#include "weston.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <chrono>
#include <future>
#include <memory>

using namespace vexlin;
using namespace vexlin::test;

namespace {

/// Pixels of the start page as the compositor shows it: its black background and its lime text.
struct StartPage {
    int black = 0;
    int lime = 0;
};

StartPage count_start_page(const QImage& screen)
{
    StartPage page;
    for (int y = 0; y < screen.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            const QRgb pixel = row[x] & 0xffffff;
            page.black += pixel == 0;
            page.lime += pixel == 0x00ff00;
        }
    }
    return page;
}

/// The compositor's screen, taken on a thread of its own while the event loop runs here, so that
/// the application goes on painting meanwhile.
QImage look(const HeadlessWeston& weston)
{
    std::future<QImage> screen = std::async(std::launch::async, [&weston] { return weston.screenshot(); });
    // The tool is given up on after a while by screenshot() itself.
    static_cast<void>(
        QTest::qWaitFor([&] { return screen.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
    return screen.get();
}

/// Looks at the compositor's screen until it satisfies `ready`: at once, and again as soon as the
/// last look is done. The last screen taken.
template <typename Ready>
QImage wait_for_screen(const HeadlessWeston& weston, Ready ready, int timeout_ms = 15000)
{
    QImage screen;
    // The callers judge the screen returned themselves.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            screen = look(weston);
            return !screen.isNull() && ready(screen);
        },
        timeout_ms));
    return screen;
}

/// Whether two screens show the same: the compositor's repaints may differ by a step of colour.
bool same_screen(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        const auto* row_a = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* row_b = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (qAbs(qRed(row_a[x]) - qRed(row_b[x])) > 2 || qAbs(qGreen(row_a[x]) - qGreen(row_b[x])) > 2 ||
                qAbs(qBlue(row_a[x]) - qBlue(row_b[x])) > 2)
                return false;
        }
    }
    return true;
}

/// `ready`, made to hold only once the screen has also stayed the same for `steady_ms`: Weston
/// tells its clients nothing when an animation of its own (the desktop fading in) has ended.
template <typename Ready>
auto steady(Ready ready, int steady_ms = 200)
{
    return [ready, steady_ms, since = QImage(), unchanged = QElapsedTimer()](const QImage& shown) mutable {
        if (!unchanged.isValid() || !same_screen(shown, since)) {
            since = shown;
            unchanged.start();
        }
        return ready(shown) && unchanged.elapsed() >= steady_ms;
    };
}

/// Counts the update requests a window gets.
class UpdateRequests : public QObject {
public:
    explicit UpdateRequests(QWindow* window) { window->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::UpdateRequest;
        return false;
    }
};

/// Waits until the compositor has shown the last frame the window handed it: on Wayland Qt asks
/// the compositor to call back once a frame is shown, and holds a requested update until then.
bool last_frame_shown(QWidget* window, int timeout_ms = 15000)
{
    QWindow* handle = window->windowHandle();
    UpdateRequests requests(handle);
    handle->requestUpdate();
    return QTest::qWaitFor([&] { return requests.count > 0; }, timeout_ms);
}

}  // namespace

class TestOnWayland : public QObject {
    Q_OBJECT
public:
    explicit TestOnWayland(const HeadlessWeston& weston) : weston_(weston) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void the_editor_starts_and_stays_up_without_a_warning();
    void menu_command_opens_its_window_data();
    void menu_command_opens_its_window();
    void opacity_shows_the_desktop_through_the_window_data();
    void opacity_shows_the_desktop_through_the_window();
    void snowfall_leaves_the_text_in_view();

private:
    /// The application shown on the compositor, with the text unfocused (no blinking cursor) and
    /// the screen taken once the start page is on it.
    std::unique_ptr<TestApp> shown_app(QImage* screen);

    const HeadlessWeston& weston_;
    QImage desktop_;
};

void TestOnWayland::initTestCase()
{
    if (!weston_.running())
        QSKIP(qPrintable(QStringLiteral("no Wayland compositor: ") + weston_.failure()));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    // The desktop is drawn by a client of Weston's own, a moment after it starts, and fades in.
    bool settled = false;
    auto desktop_shown =
        steady([](const QImage& shown) { return shown.pixel(shown.width() / 2, shown.height() / 2) != qRgb(0, 0, 0); });
    desktop_ = wait_for_screen(weston_, [&](const QImage& shown) { return settled = desktop_shown(shown); });
    QVERIFY2(settled, "Weston's desktop never came");
}

void TestOnWayland::init()
{
    // Qt warns of what the platform cannot do ("This plugin does not support setting window
    // opacity" and the like): on Wayland nothing of that may show.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void TestOnWayland::cleanup()
{
    // The next test's window is placed anew (Weston places windows at random): it starts from the
    // bare desktop.
    const QImage screen = wait_for_screen(weston_, [this](const QImage& shown) { return same_screen(shown, desktop_); });
    QVERIFY2(same_screen(screen, desktop_), "a window of the last test is still on the screen");
}

std::unique_ptr<TestApp> TestOnWayland::shown_app(QImage* screen)
{
    auto app = std::make_unique<TestApp>();
    app->state->root->show();
    if (!QTest::qWaitForWindowExposed(app->state->root))
        return nullptr;
    app->text().clearFocus();
    // Shown, and no longer changing.
    *screen =
        wait_for_screen(weston_, steady([](const QImage& shown) { return count_start_page(shown).black > 100000; }));
    return app;
}

void TestOnWayland::the_editor_starts_and_stays_up_without_a_warning()
{
    // The real program, as a person starts it on a Wayland desktop.
    QProcessEnvironment env = weston_.environment();
    env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // A day in June, so that no December notice comes up whatever the real date is.
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VEXLIN_LIBFAKETIME));
    env.insert(QStringLiteral("FAKETIME"), QStringLiteral("@2026-06-15 12:00:00"));
    env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    QProcess editor;
    editor.setProcessEnvironment(env);
    editor.start(QStringLiteral(VEXLIN_BINARY), {});
    QVERIFY(editor.waitForStarted(5000));

    const QImage screen =
        wait_for_screen(weston_, [](const QImage& shown) { return count_start_page(shown).lime > 2000; });
    const StartPage page = count_start_page(screen);
    QVERIFY2(page.black > 100000 && page.lime > 2000,
             qPrintable(QStringLiteral("black %1, lime %2").arg(page.black).arg(page.lime)));
    QVERIFY(!editor.waitForFinished(2000));
    QCOMPARE(editor.state(), QProcess::Running);

    editor.terminate();
    QVERIFY(editor.waitForFinished(5000));
    QCOMPARE(QString::fromUtf8(editor.readAllStandardError()), QString());
}

void TestOnWayland::menu_command_opens_its_window_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("countdown") << "new_year_countdown";
    QTest::newRow("greeting card") << "create_new_year_card";
}

void TestOnWayland::menu_command_opens_its_window()
{
    QFETCH(QString, command);
    QImage before;
    std::unique_ptr<TestApp> app = shown_app(&before);
    QVERIFY(app);
    const QWidgetList windows = QApplication::topLevelWidgets();
    QAction* entry = app->action(command);
    QVERIFY(entry);
    entry->trigger();

    QWidget* opened = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!windows.contains(window) && window->isVisible())
            opened = window;
    }
    QVERIFY(opened);
    QVERIFY(QTest::qWaitForWindowExposed(opened));
    // On the compositor's screen: a surface more than before, over the desktop.
    const auto changed = [&before](const QImage& shown) {
        int count = 0;
        for (int y = 0; y < shown.height(); y += 4)
            for (int x = 0; x < shown.width(); x += 4)
                count += shown.pixel(x, y) != before.pixel(x, y);
        return count;
    };
    const QImage after = wait_for_screen(weston_, [&](const QImage& shown) { return changed(shown) > 1000; });
    QVERIFY2(changed(after) > 1000, qPrintable(QString::number(changed(after))));
    opened->close();
}

void TestOnWayland::opacity_shows_the_desktop_through_the_window_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<double>("opacity");
    QTest::newRow("0.5") << "pro_zr4" << 0.5;
    QTest::newRow("0.8") << "pro_zr1" << 0.8;
}

void TestOnWayland::opacity_shows_the_desktop_through_the_window()
{
    // Where the opaque window shows its black text background, the compositor must now show the
    // desktop at (1 - opacity): what it shows for a window whose opacity the window system sets.
    QFETCH(QString, command);
    QFETCH(double, opacity);
    QImage opaque;
    std::unique_ptr<TestApp> app = shown_app(&opaque);
    QVERIFY(app);
    app->trigger(command);
    const auto expected = [&](int x, int y) {
        const QRgb below = desktop_.pixel(x, y);
        return qRgb(qRound(qRed(below) * (1 - opacity)), qRound(qGreen(below) * (1 - opacity)),
                    qRound(qBlue(below) * (1 - opacity)));
    };
    const auto near = [](QRgb a, QRgb b) {
        return qAbs(qRed(a) - qRed(b)) <= 2 && qAbs(qGreen(a) - qGreen(b)) <= 2 && qAbs(qBlue(a) - qBlue(b)) <= 2;
    };
    int sampled = 0;
    int right = 0;
    const QImage seen = wait_for_screen(weston_, [&](const QImage& shown) {
        sampled = right = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                if ((opaque.pixel(x, y) & 0xffffff) != 0 || (desktop_.pixel(x, y) & 0xffffff) == 0)
                    continue;
                ++sampled;
                right += near(shown.pixel(x, y), expected(x, y));
            }
        }
        return right == sampled;
    });
    QVERIFY2(sampled > 100000, qPrintable(QString::number(sampled)));
    QVERIFY2(right == sampled, qPrintable(QStringLiteral("%1 of %2 pixels right").arg(right).arg(sampled)));

    // And back: the window is opaque again.
    app->trigger(QStringLiteral("nepro_zr"));
    const QImage again = wait_for_screen(weston_, [&](const QImage& shown) { return same_screen(shown, opaque); });
    QVERIFY(same_screen(again, opaque));
}

void TestOnWayland::snowfall_leaves_the_text_in_view()
{
    // Under Weston the flakes once drew an opaque rectangle over the text that grew frame by
    // frame: now only the flakes may differ from the window without snow.
    QImage without;
    std::unique_ptr<TestApp> app = shown_app(&without);
    QVERIFY(app);
    const StartPage page = count_start_page(without);
    toggle_snow(*app->state);
    app->timers.advance(4000);  // 80 frames: the flakes are well into the window
    QVERIFY(last_frame_shown(app->state->root));
    QVERIFY(snow_state(*app->state).snow_animation_active);
    const int flakes = int(snow_state(*app->state).snowflakes.size());
    const QImage with = look(weston_);
    QVERIFY(!with.isNull());

    int changed = 0;
    int light = 0;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            const QRgb now = with.pixel(x, y);
            if (now == without.pixel(x, y))
                continue;
            ++changed;
            light += qGray(now) > 200;
        }
    }
    // Every flake is a disc of at most 5 by 5 pixels.
    QVERIFY2(changed <= flakes * 25, qPrintable(QStringLiteral("%1 pixels changed").arg(changed)));
    QVERIFY2(light >= 10, qPrintable(QStringLiteral("%1 light pixels").arg(light)));
    const StartPage during = count_start_page(with);
    QVERIFY(during.lime >= page.lime - flakes * 25);

    toggle_snow(*app->state);
    QVERIFY(!snow_state(*app->state).snow_canvas);
    QCOMPARE(app->dialogs.boxes.size(), std::size_t(1));
}

int main(int argc, char* argv[])
{
    // The compositor comes first: the application's platform plugin connects to it when made.
    HeadlessWeston weston;
    if (weston.running())
        weston.use_in_this_process();
    else
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestOnWayland test(weston);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_on_wayland.moc"
