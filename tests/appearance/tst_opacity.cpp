#include "appearance/opacity.h"
#include "menu_tree.h"
#include "test_app.h"

#include <QTest>

#include <memory>

using namespace vexlin;
using namespace vexlin::test;

namespace {

/// Opacity is kept by the window system in steps of 1/255.
constexpr double opacity_step = 1.0 / 255;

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
    QCOMPARE(app.state->root->windowOpacity(), 1.0);
    entry->trigger();
    QVERIFY(qAbs(app.state->root->windowOpacity() - opacity) <= opacity_step);
    // Choosing it again leaves the same value, not a product of the two.
    entry->trigger();
    QVERIFY(qAbs(app.state->root->windowOpacity() - opacity) <= opacity_step);
    // From any other level, too.
    action_at(opacity_cascade(app), 5)->trigger();
    entry->trigger();
    QVERIFY(qAbs(app.state->root->windowOpacity() - opacity) <= opacity_step);
}

void TestOpacity::not_transparent_restores_full_opacity()
{
    QFETCH(int, position);
    TestApp app;
    action_at(opacity_cascade(app), position)->trigger();
    action_at(opacity_cascade(app), 6)->trigger();
    QCOMPARE(app.state->root->windowOpacity(), 1.0);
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
    QVERIFY(qAbs(app.state->root->windowOpacity() - 0.7) <= opacity_step);
    QCOMPARE(before->windowOpacity(), 1.0);
    QCOMPARE(after->windowOpacity(), 1.0);
}

void TestOpacity::commands_set_only_the_opacity()
{
    TestApp app;
    const QPalette palette = app.text().palette();
    const QFont font = app.text().font();
    const QString content = app.text().content();
    for (auto command : {pro_zr, pro_zr1, pro_zr2, pro_zr3, pro_zr4, nepro_zr})
        command(*app.state);
    QCOMPARE(app.state->root->windowOpacity(), 1.0);
    QCOMPARE(app.text().palette(), palette);
    QCOMPARE(app.text().font(), font);
    QCOMPARE(app.text().content(), content);
}

QTEST_MAIN(TestOpacity)
#include "tst_opacity.moc"
