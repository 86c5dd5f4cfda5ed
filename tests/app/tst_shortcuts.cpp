/*
 * Checks that a key press in the main window runs its command once, and that other combinations
 * and other windows are left alone. Each test builds its own TestApp, shows its window, sends key
 * events straight to a widget and then reads the traces a command leaves: recorded message boxes
 * and file dialogs, the text, the clipboard, the snow state. The window has to be shown and active
 * before keys are sent. The clipboard outlives each TestApp, so a test that depends on it fills it
 * first.
 */
#include "app/shortcuts.h"
#include "festive/new_year_page.h"
#include "stderr_capture.h"
#include "festive/snowfall.h"
#include "test_app.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>


using namespace vexlin;
using namespace vexlin::test;

namespace {

// Showing and activating a window are asynchronous, so both are waited for. In a window that is
// not yet active, setFocus() merely notes the widget, which gets the focus once the window becomes
// active.
void show(TestApp& app)
{
    app.state->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.state->root));
    app.state->root->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(app.state->root));
}

/// "hello world" with "hello" selected and the focus in the text area.
void prepare_text(TestApp& app)
{
    TextArea& text = app.text();
    text.set_content(QStringLiteral("hello world"));
    // The selection covers units 0 to 5, "hello", so a paste has to leave "XY world" and a cut "
    // world".
    text.set_cursor(5, 0);
    text.setFocus();
}

// Sends a press and a release to `widget` itself, whichever widget has the focus. `key` is a plain
// int so that rows can pass Cyrillic code points as well as Qt::Key values.
void press(QWidget* widget, int key, const QString& text, Qt::KeyboardModifiers modifiers)
{
    // With the text given, QTest does not try to spell the key in ASCII (Cyrillic keys would assert).
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(key), text, modifiers);
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is not a test: it fills the rows
// for the slot of the same name, which then runs once per row.
class TestShortcuts : public QObject {
    Q_OBJECT

private slots:
    void each_press_runs_its_command_once_data();
    void each_press_runs_its_command_once();
    void snow_key_twice_shows_the_stop_box_once();
    void works_wherever_the_focus_is_in_the_main_window_data();
    void works_wherever_the_focus_is_in_the_main_window();
    void other_windows_keep_their_own_keys();
    void a_shortcut_bound_elsewhere_does_not_fire_too();
    void failing_command_is_reported_under_its_name();
};

// `effect` names the branch the test takes, so its spelling must match there: a word without a
// branch is checked like "none".
void TestShortcuts::each_press_runs_its_command_once_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("effect");
    // Plain ints, because the type streamed into a row must be exactly the type its column was
    // declared with.
    const int ctrl = Qt::ControlModifier;
    const int ctrl_shift = Qt::ControlModifier | Qt::ShiftModifier;

    QTest::newRow("Ctrl+C") << int(Qt::Key_C) << "c" << ctrl << "copy";
    QTest::newRow("Ctrl+V") << int(Qt::Key_V) << "v" << ctrl << "paste";
    QTest::newRow("Ctrl+X") << int(Qt::Key_X) << "x" << ctrl << "cut";
    QTest::newRow("Ctrl+O") << int(Qt::Key_O) << "o" << ctrl << "open";
    QTest::newRow("Ctrl+S") << int(Qt::Key_S) << "s" << ctrl << "save";
    QTest::newRow("Ctrl+E") << int(Qt::Key_E) << "e" << ctrl << "exit";
    QTest::newRow("Ctrl+N") << int(Qt::Key_N) << "n" << ctrl << "theme";
    QTest::newRow("Ctrl+G") << int(Qt::Key_G) << "g" << ctrl << "greeting";
    QTest::newRow("Ctrl+Shift+S") << int(Qt::Key_S) << "S" << ctrl_shift << "snow";

    // A Russian layout alone reports the Cyrillic capital letter of the same physical key.
    QTest::newRow("Ctrl+С") << 0x0421 << "с" << ctrl << "copy";
    // Letters go by their place on the keyboard, not by look or sound: М (0x041C) sits on the V
    // key, so it pastes.
    QTest::newRow("Ctrl+М") << 0x041C << "м" << ctrl << "paste";
    QTest::newRow("Ctrl+Ч") << 0x0427 << "ч" << ctrl << "cut";
    QTest::newRow("Ctrl+Щ") << 0x0429 << "щ" << ctrl << "open";
    QTest::newRow("Ctrl+Ы") << 0x042B << "ы" << ctrl << "save";
    QTest::newRow("Ctrl+У") << 0x0423 << "у" << ctrl << "exit";
    QTest::newRow("Ctrl+Т") << 0x0422 << "т" << ctrl << "theme";
    QTest::newRow("Ctrl+П") << 0x041F << "п" << ctrl << "greeting";
    // The same key code as the save row above; Shift alone turns it into snow.
    QTest::newRow("Ctrl+Shift+Ы") << 0x042B << "Ы" << ctrl_shift << "snow";

    // Combinations of no row: the upper-case symbol of another letter, other letters, no Control.
    QTest::newRow("Ctrl+Shift+G") << int(Qt::Key_G) << "G" << ctrl_shift << "none";
    QTest::newRow("Ctrl+Shift+O") << int(Qt::Key_O) << "O" << ctrl_shift << "none";
    QTest::newRow("Ctrl+Q") << int(Qt::Key_Q) << "q" << ctrl << "none";
    // Й sits on the Q key, so this is the previous row under the other layout.
    QTest::newRow("Ctrl+Й") << 0x0419 << "й" << ctrl << "none";
    // S has two commands, both with Control; this row and the next show that Alt or Shift in its
    // place runs neither.
    QTest::newRow("Alt+S") << int(Qt::Key_S) << "s" << int(Qt::AltModifier) << "none";
    QTest::newRow("Shift+S") << int(Qt::Key_S) << "S" << int(Qt::ShiftModifier) << "none";
}

// Looks for the expected effect and also for traces of the others, so a press that runs a second
// command as well is caught.
void TestShortcuts::each_press_runs_its_command_once()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(int, modifiers);
    QFETCH(QString, effect);
    TestApp app;
    show(app);
    prepare_text(app);
    QClipboard* clipboard = QGuiApplication::clipboard();
    // "XY" is what a paste inserts and also the mark that the other commands left the clipboard
    // alone. It is set before the spy exists, so that this change is not counted.
    clipboard->setText(QStringLiteral("XY"));
    QSignalSpy clipboard_changes(clipboard, &QClipboard::dataChanged);

    press(app.state->text_fild, key, text, Qt::KeyboardModifiers(modifiers));

    const auto& boxes = app.dialogs.boxes;
    const auto& dialogs = app.dialogs.file_dialogs;
    const QString content = app.text().content();
    // Paste is held to this too: it reads the clipboard and must not write it.
    if (effect != QStringLiteral("copy") && effect != QStringLiteral("cut")) {
        QCOMPARE(clipboard_changes.count(), 0);
        QCOMPARE(clipboard->text(), QStringLiteral("XY"));
    }
    if (effect != QStringLiteral("snow"))
        QVERIFY(!snow_state(*app.state).snow_animation_active);

    if (effect == QStringLiteral("copy")) {
        // One change means one copy. If the text area also handled the key by itself, the count
        // would go up although the text would look right.
        QCOMPARE(clipboard_changes.count(), 1);
        QCOMPARE(clipboard->text(), QStringLiteral("hello"));
        QCOMPARE(content, QStringLiteral("hello world"));
    } else if (effect == QStringLiteral("paste")) {
        // A paste that ran twice would give "XYXY world".
        QCOMPARE(content, QStringLiteral("XY world"));
    } else if (effect == QStringLiteral("cut")) {
        QCOMPARE(clipboard_changes.count(), 1);
        QCOMPARE(clipboard->text(), QStringLiteral("hello"));
        QCOMPARE(content, QStringLiteral(" world"));
    } else if (effect == QStringLiteral("open") || effect == QStringLiteral("save")) {
        QCOMPARE(dialogs.size(), std::size_t(1));
        QCOMPARE(dialogs[0].kind, effect == QStringLiteral("open") ? RecordedDialog::open : RecordedDialog::save);
        QVERIFY(boxes.empty());
    } else if (effect == QStringLiteral("exit")) {
        // QCOMPARE leaves the test when the size differs, so boxes[0] is read only if it exists.
        QCOMPARE(boxes.size(), std::size_t(1));
        QCOMPARE(boxes[0].kind, RecordedBox::ok_cancel);
        QCOMPARE(boxes[0].title, QStringLiteral("Выход"));
        // The box was closed: nothing the event loop or a timer delivers later closes the window.
        app.timers.advance(1000);
        QVERIFY(!app.state->root.isNull());
    } else if (effect == QStringLiteral("theme")) {
        QCOMPARE(content, new_year_text());
        QVERIFY(boxes.empty());
    } else if (effect == QStringLiteral("greeting")) {
        QCOMPARE(boxes.size(), std::size_t(1));
        QCOMPARE(boxes[0].title, QStringLiteral("🎄 С Новым Годом!"));
        // The greeting is added after a blank line and ends with a line end. Comparing with the
        // recorded message ties the text to the box without fixing its wording, and a second run
        // would add it twice.
        QCOMPARE(content, QStringLiteral("hello world\n\n") + boxes[0].message + QStringLiteral("\n"));
    } else if (effect == QStringLiteral("snow")) {
        QVERIFY(snow_state(*app.state).snow_animation_active);
        QVERIFY(snow_state(*app.state).snow_canvas);
        QVERIFY(boxes.empty());
        QVERIFY(dialogs.empty());
        QCOMPARE(content, QStringLiteral("hello world"));
    } else {
        QVERIFY(boxes.empty());
        QVERIFY(dialogs.empty());
    }
    if (effect != QStringLiteral("open") && effect != QStringLiteral("save"))
        QVERIFY(dialogs.empty());
}

// The command is a toggle: the first press starts the snow silently, the second stops it and shows
// the box. If one press ran it twice, the snow would already be off after the first.
void TestShortcuts::snow_key_twice_shows_the_stop_box_once()
{
    TestApp app;
    show(app);
    app.text().setFocus();
    press(app.state->text_fild, Qt::Key_S, QStringLiteral("S"), Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(snow_state(*app.state).snow_animation_active);
    QVERIFY(app.dialogs.boxes.empty());
    press(app.state->text_fild, Qt::Key_S, QStringLiteral("S"), Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!snow_state(*app.state).snow_animation_active);
    QCOMPARE(app.dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(app.dialogs.boxes[0].message, QStringLiteral("Снегопад остановлен!"));
    QVERIFY(app.dialogs.file_dialogs.empty());
}

void TestShortcuts::works_wherever_the_focus_is_in_the_main_window_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("scroll bar") << "scroll";
    QTest::newRow("menu bar") << "menu";
    QTest::newRow("text frame") << "frame";
    QTest::newRow("main window") << "root";
}

void TestShortcuts::works_wherever_the_focus_is_in_the_main_window()
{
    QFETCH(QString, target);
    TestApp app;
    show(app);
    // "root" has no comparison of its own: it is what remains when the other three do not match.
    QWidget* widget = target == QStringLiteral("scroll") ? static_cast<QWidget*>(app.state->scroll.data())
                      : target == QStringLiteral("menu") ? app.state->main_menu.data()
                      : target == QStringLiteral("frame") ? app.state->f_text.data()
                                                          : app.state->root.data();
    // The greeting needs neither a selection nor the clipboard, so it works the same from any
    // widget, and its box can be counted.
    press(widget, Qt::Key_G, QStringLiteral("g"), Qt::ControlModifier);
    QCOMPARE(app.dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(app.dialogs.boxes[0].title, QStringLiteral("🎄 С Новым Годом!"));
}

void TestShortcuts::other_windows_keep_their_own_keys()
{
    TestApp app;
    show(app);
    const QString before = app.text().content();
    // A window of the program's own, like the card editor, and one that belongs to nobody.
    auto* card = new QWidget(app.state->root, Qt::Window);
    // The card is a child of the main window but, with Qt::Window, a window of its own, so being
    // owned by the main window must not be enough to catch its keys.
    auto* field = new QLineEdit(card);
    card->show();
    QWidget loose;
    auto* loose_field = new QLineEdit(&loose);
    loose.show();
    QGuiApplication::clipboard()->setText(QStringLiteral("вставка"));

    // The first four presses would leave four different traces in the main window: a box, a
    // changed text, running snow and a file dialog. The checks after the loop look for each.
    for (QLineEdit* edit : {field, loose_field}) {
        press(edit, Qt::Key_G, QStringLiteral("g"), Qt::ControlModifier);
        press(edit, Qt::Key_N, QStringLiteral("n"), Qt::ControlModifier);
        press(edit, Qt::Key_S, QStringLiteral("S"), Qt::ControlModifier | Qt::ShiftModifier);
        press(edit, Qt::Key_S, QStringLiteral("s"), Qt::ControlModifier);
        // Its own paste still works there.
        press(edit, Qt::Key_V, QStringLiteral("v"), Qt::ControlModifier);
        // The field started empty, so the exact match also shows that the four earlier presses
        // typed nothing into it.
        QCOMPARE(edit->text(), QStringLiteral("вставка"));
    }
    QVERIFY(app.dialogs.boxes.empty());
    QVERIFY(app.dialogs.file_dialogs.empty());
    QVERIFY(!snow_state(*app.state).snow_animation_active);
    QCOMPARE(app.text().content(), before);
}

void TestShortcuts::a_shortcut_bound_elsewhere_does_not_fire_too()
{
    TestApp app;
    show(app);
    auto* other = new QAction(app.state->root);
    other->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    // A parent alone does not make an action's shortcut work; it has to be added to a widget.
    // Without this the spy would stay at 0 whatever the program did with the key.
    app.state->root->addAction(other);
    QSignalSpy fired(other, &QAction::triggered);
    app.text().setFocus();

    press(app.state->text_fild, Qt::Key_G, QStringLiteral("g"), Qt::ControlModifier);

    QCOMPARE(app.dialogs.boxes.size(), std::size_t(1));
    // Together with the single box this shows that the key went to the program's command and was
    // not passed on to the action.
    QCOMPARE(fired.count(), 0);
}

void TestShortcuts::failing_command_is_reported_under_its_name()
{
    TestApp app;
    show(app);
    app.text().setFocus();
    app.dialogs.paths = {QStringLiteral("/nonexistent/folder/file.txt")};
    QString report;
    {
        // The text is taken out while the capture still exists, and the block ends before the
        // checks, which keeps their own output out of it.
        StderrCapture capture;
        press(app.state->text_fild, Qt::Key_O, QStringLiteral("o"), Qt::ControlModifier);
        report = capture.text();
    }
    // Only the prefix with the command's name is fixed; the reason after it may vary. The single
    // line end checked next means one report of one line.
    QVERIFY2(report.startsWith(QStringLiteral("vexlin-pro: open_file: ")), qPrintable(report));
    QCOMPARE(report.count(QLatin1Char('\n')), 1);
    QCOMPARE(app.dialogs.file_dialogs.size(), std::size_t(1));
}

// The class is defined in a .cpp file, so the moc output for its Q_OBJECT has to be included here,
// after the definition.
QTEST_MAIN(TestShortcuts)
#include "tst_shortcuts.moc"
