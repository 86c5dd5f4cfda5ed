#include "appearance/opacity.h"
#include "festive/snowfall.h"
#include "menu_tree.h"
#include "test_app.h"

#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace vexlin;
using namespace vexlin::test;

namespace {

/// Opacity is kept by the window system in steps of 1/255.
constexpr double opacity_step = 1.0 / 255;

void show(TestApp& app)
{
    app.state->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.state->root));
    app.text().clearFocus();  // no blinking cursor between the pictures
}

/// What the window paints, premultiplied, on a surface with an alpha channel as a translucent
/// window's is: colour and alpha as the compositor gets them. (The offscreen platform's own
/// backing store has no alpha channel; the Wayland run looks at the compositor's screen.)
QImage on_screen(const TestApp& app)
{
    QWidget* root = app.state->root;
    QCoreApplication::processEvents();
    QImage image(root->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    root->render(&image);
    return image;
}

/// Whether every pixel of `seen` is `opaque`'s, premultiplied by `opacity`, to within rounding.
bool painted_at(const QImage& seen, const QImage& opaque, double opacity, QString* first_fault)
{
    if (seen.size() != opaque.size()) {
        *first_fault = QStringLiteral("size");
        return false;
    }
    const auto near = [](int a, double b) { return qAbs(a - b) <= 1.5; };
    for (int y = 0; y < seen.height(); ++y) {
        for (int x = 0; x < seen.width(); ++x) {
            const QRgb s = seen.pixel(x, y);
            const QRgb o = opaque.pixel(x, y);
            if (!near(qAlpha(s), qAlpha(o) * opacity) || !near(qRed(s), qRed(o) * opacity) ||
                !near(qGreen(s), qGreen(o) * opacity) || !near(qBlue(s), qBlue(o) * opacity)) {
                *first_fault = QStringLiteral("pixel %1,%2: %3 against %4")
                                   .arg(x).arg(y).arg(s, 8, 16, QLatin1Char('0')).arg(o, 8, 16, QLatin1Char('0'));
                return false;
            }
        }
    }
    return true;
}

/// The first pixel of `image` that is not fully opaque, or an empty string.
QString first_see_through(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 255)
                return QStringLiteral("pixel %1,%2").arg(x).arg(y);
        }
    }
    return {};
}

QMenu* opacity_cascade(const TestApp& app)
{
    return cascade_menu(app.state->main_menu, QStringLiteral("Прозрачность"));
}

void add_rows()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("command");
    QTest::addColumn<double>("opacity");
    QTest::newRow("pro_zr") << 1 << "0.9" << "pro_zr" << 0.9;
    QTest::newRow("pro_zr1") << 2 << "0.8" << "pro_zr1" << 0.8;
    QTest::newRow("pro_zr2") << 3 << "0.7" << "pro_zr2" << 0.7;
    QTest::newRow("pro_zr3") << 4 << "0.6" << "pro_zr3" << 0.6;
    QTest::newRow("pro_zr4") << 5 << "0.5" << "pro_zr4" << 0.5;
    QTest::newRow("nepro_zr") << 6 << "Не прозрачно" << "nepro_zr" << 1.0;
}

}  // namespace

class TestOpacity : public QObject {
    Q_OBJECT

private slots:
    void cascade_is_the_last_with_six_entries();
    void menu_entry_data() { add_rows(); }
    void menu_entry();
    void opacity_is_absolute_data() { add_rows(); }
    void opacity_is_absolute();
    void not_transparent_restores_full_opacity_data() { add_rows(); }
    void not_transparent_restores_full_opacity();
    void other_windows_stay_opaque();
    void window_is_painted_at_the_opacity_data() { add_rows(); }
    void window_is_painted_at_the_opacity();
    void snowfall_started_later_is_painted_at_it_too();
    void commands_print_no_warning();
    void commands_set_only_the_opacity();
};

void TestOpacity::cascade_is_the_last_with_six_entries()
{
    TestApp app;
    const QList<QAction*> cascades = app.state->main_menu->actions();
    QCOMPARE(cascades.size(), 8);
    QCOMPARE(cascades.last()->text(), QStringLiteral("Прозрачность"));
    QMenu* menu = opacity_cascade(app);
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 6);
    QVERIFY(!menu->isTearOffEnabled());
}

void TestOpacity::menu_entry()
{
    QFETCH(int, position);
    QFETCH(QString, label);
    QFETCH(QString, command);
    TestApp app;
    QAction* entry = action_at(opacity_cascade(app), position);
    QVERIFY(entry);
    QVERIFY(!entry->menu());
    QVERIFY(!entry->isSeparator());
    QCOMPARE(entry->text(), label);
    QCOMPARE(entry->objectName(), command);
}

void TestOpacity::opacity_is_absolute()
{
    QFETCH(int, position);
    QFETCH(double, opacity);
    TestApp app;
    QAction* entry = action_at(opacity_cascade(app), position);
    QVERIFY(entry);
    QCOMPARE(window_opacity(app.state->root), 1.0);
    entry->trigger();
    QVERIFY(qAbs(window_opacity(app.state->root) - opacity) <= opacity_step);
    // Choosing it again leaves the same value, not a product of the two.
    entry->trigger();
    QVERIFY(qAbs(window_opacity(app.state->root) - opacity) <= opacity_step);
    // From any other level, too.
    action_at(opacity_cascade(app), 5)->trigger();
    entry->trigger();
    QVERIFY(qAbs(window_opacity(app.state->root) - opacity) <= opacity_step);
}

void TestOpacity::not_transparent_restores_full_opacity()
{
    QFETCH(int, position);
    TestApp app;
    action_at(opacity_cascade(app), position)->trigger();
    action_at(opacity_cascade(app), 6)->trigger();
    QCOMPARE(window_opacity(app.state->root), 1.0);
}

void TestOpacity::other_windows_stay_opaque()
{
    TestApp app;
    // Stand-ins for the countdown and card windows, one opened before and one after.
    auto before = std::make_unique<QWidget>(app.state->root, Qt::Window);
    before->show();
    app.trigger(QStringLiteral("pro_zr4"));
    auto after = std::make_unique<QWidget>(app.state->root, Qt::Window);
    after->show();
    app.trigger(QStringLiteral("pro_zr2"));
    QVERIFY(qAbs(window_opacity(app.state->root) - 0.7) <= opacity_step);
    QCOMPARE(window_opacity(before.get()), 1.0);
    QCOMPARE(window_opacity(after.get()), 1.0);
}

void TestOpacity::window_is_painted_at_the_opacity()
{
    // Where the window system has no opacity of its own, the window's pixels carry it: every one,
    // the menu bar's and the text's alike, at the chosen opacity of what an opaque window shows.
    if (window_system_opacity())
        QSKIP("The window system sets the opacity here");
    QFETCH(int, position);
    QFETCH(double, opacity);
    TestApp app;
    show(app);
    // Translucent, and yet at full opacity nothing of the desktop shows through.
    const QImage opaque = on_screen(app);
    QCOMPARE(first_see_through(opaque), QString());

    action_at(opacity_cascade(app), 5)->trigger();
    action_at(opacity_cascade(app), position)->trigger();
    QString fault;
    QVERIFY2(painted_at(on_screen(app), opaque, opacity, &fault), qPrintable(fault));
    // The menu and the text answer as before: nothing lies in the way of the pointer.
    const QPoint over_text = app.text().mapTo(app.state->root, app.text().rect().center());
    QCOMPARE(app.state->root->childAt(over_text), app.text().viewport());

    // A window made larger is covered, too.
    app.state->root->resize(900, 760);
    QTRY_COMPARE(on_screen(app).size(), QSize(900, 760));
    action_at(opacity_cascade(app), 6)->trigger();
    const QImage larger = on_screen(app);
    QCOMPARE(first_see_through(larger), QString());
    action_at(opacity_cascade(app), position)->trigger();
    QVERIFY2(painted_at(on_screen(app), larger, opacity, &fault), qPrintable(fault));
}

void TestOpacity::snowfall_started_later_is_painted_at_it_too()
{
    if (window_system_opacity())
        QSKIP("The window system sets the opacity here");
    TestApp app;
    show(app);
    app.trigger(QStringLiteral("pro_zr4"));
    app.random.script = {300, -50, 5, 1.0, 0.0, 0};
    toggle_snow(*app.state);
    // The first flake, white, stopped where the test can find it.
    snow_state(*app.state).snow_animation_active = false;
    Snowflake& flake = snow_state(*app.state).snowflakes.front();
    flake.y = 200;
    SnowCanvas* canvas = snow_state(*app.state).snow_canvas;
    canvas->move_oval(flake.id, QRectF(flake.x, flake.y, flake.size, flake.size));
    canvas->show_moves();
    // The veil goes back above the new overlay on the event loop's next turn, which on_screen runs.
    const QPoint centre = canvas->mapTo(app.state->root, QRect(qRound(flake.x), qRound(flake.y), 5, 5).center());
    const QRgb seen = on_screen(app).pixel(centre);
    QVERIFY2(qAbs(qAlpha(seen) - 128) <= 1 && qAbs(qRed(seen) - 128) <= 1, qPrintable(QString::number(seen, 16)));
}

void TestOpacity::commands_print_no_warning()
{
    // Qt warns when asked for an opacity the platform cannot set.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    TestApp app;
    show(app);
    for (int position = 1; position <= 6; ++position) {
        action_at(opacity_cascade(app), position)->trigger();
        QCoreApplication::processEvents();
    }
    QCOMPARE(window_opacity(app.state->root), 1.0);
}

void TestOpacity::commands_set_only_the_opacity()
{
    TestApp app;
    const QPalette palette = app.text().palette();
    const QFont font = app.text().font();
    const QString content = app.text().content();
    for (auto command : {pro_zr, pro_zr1, pro_zr2, pro_zr3, pro_zr4, nepro_zr})
        command(*app.state);
    QCOMPARE(window_opacity(app.state->root), 1.0);
    QCOMPARE(app.text().palette(), palette);
    QCOMPARE(app.text().font(), font);
    QCOMPARE(app.text().content(), content);
}

QTEST_MAIN(TestOpacity)
#include "tst_opacity.moc"
