/*
 * Runs copy, paste and cut by triggering their menu actions, then compares the system clipboard
 * with the text area's content, cursor and selection. A typical test builds a fresh TestApp, fills
 * the text, selects a range with select() and triggers an entry found by hotkey_entry(). Many
 * tests run twice, with the keyboard focus in the text area and outside it, because a menu command
 * has to work on the text in both cases. The clipboard is the one state that outlives a test, so
 * init() empties it before each row. Positions are UTF-16 units, as QString counts them.
 */
#include "app/clipboard.h"
#include "menu_tree.h"
#include "test_app.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include <memory>

using namespace vexlin;
using namespace vexlin::test;

namespace {

// Offsets the tests rely on: "Привет" is 0 to 6, the comma 6, the space 7, "мир" 8 to 11, "!" 11,
// and "Hello" starts at 13. Changing this text means recounting the ranges and expected strings
// below.
const QString sample = QStringLiteral("Привет, мир! Hello");

/// The entry at a position of "Горячие клавиши".
QAction* hotkey_entry(const TestApp& app, int position)
{
    QMenu* menu = cascade_menu(app.state->main_menu, QStringLiteral("Горячие клавиши"));
    return menu ? action_at(menu, position) : nullptr;
}

// Selects the units from `from` up to but not including `to`, so 8 and 11 give "мир". Equal values
// select nothing and only place the cursor.
void select(TextArea& text, int from, int to)
{
    // The end of the range goes first and its start second; callers of select() give them in
    // reading order.
    text.set_cursor(to, from);
}

/// Puts the keyboard focus into the text area, or into another window so that the text area has none.
class Focus {
public:
    // Must be created after the TestApp it refers to, so that it is destroyed first. The main
    // window is shown and activated in both cases; the line edit then takes activation away from
    // it when the text should have no focus.
    Focus(TestApp& app, bool in_text) : app_(app)
    {
        app.state->root->show();
        QApplication::setActiveWindow(app.state->root);
        if (!in_text) {
            other_ = std::make_unique<QLineEdit>();
            other_->show();
            QApplication::setActiveWindow(other_.get());
            other_->setFocus();
        }
    }
    // Kept apart from the constructor so that the test itself can wrap it in QVERIFY: that macro
    // returns from the function it stands in, and from a constructor it would not end the test. It
    // waits for the window to become active, since activation may arrive later through the event
    // loop.
    bool check() const
    {
        if (other_)
            return QTest::qWaitForWindowActive(other_.get()) && !app_.text().hasFocus();
        return QTest::qWaitForWindowActive(app_.state->root) && app_.text().hasFocus();
    }

private:
    TestApp& app_;
    std::unique_ptr<QLineEdit> other_;
};

// Shared by the _data slots of the tests that run with and without focus. The column name must
// stay equal to the variable in their QFETCH(bool, focused), as Qt Test looks it up by that name
// at run time.
void add_focus_rows()
{
    QTest::addColumn<bool>("focused");
    QTest::newRow("focus in the text area") << true;
    QTest::newRow("focus elsewhere") << false;
}

}  // namespace

// Qt Test runs the private slots in the order of declaration and pairs each test with the slot of
// the same name ending in _data, so the two must be renamed together.
class TestClipboard : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();
    void menu_entries_data();
    void menu_entries();
    void copy_puts_the_selection_on_the_clipboard_data() { add_focus_rows(); }
    void copy_puts_the_selection_on_the_clipboard();
    void cut_moves_the_selection_to_the_clipboard_data() { add_focus_rows(); }
    void cut_moves_the_selection_to_the_clipboard();
    void paste_inserts_at_the_cursor_data() { add_focus_rows(); }
    void paste_inserts_at_the_cursor();
    void paste_replaces_the_selection_data() { add_focus_rows(); }
    void paste_replaces_the_selection();
    void copy_and_cut_without_selection_change_nothing_data() { add_focus_rows(); }
    void copy_and_cut_without_selection_change_nothing();
    void paste_with_empty_clipboard_changes_nothing_data() { add_focus_rows(); }
    void paste_with_empty_clipboard_changes_nothing();
    void paste_takes_the_plain_text_data();
    void paste_takes_the_plain_text();
    void copy_gives_the_characters_as_they_are_data();
    void copy_gives_the_characters_as_they_are();
    void copying_again_gives_the_text_as_it_is_now_data();
    void copying_again_gives_the_text_as_it_is_now();
};

// Qt Test calls this before every data row, not just once per test function.
// paste_with_empty_clipboard_changes_nothing() depends on it for its starting state.
void TestClipboard::init()
{
    QGuiApplication::clipboard()->clear();
}

// Runs once after the last test, so that no test text stays on a clipboard shared with the
// desktop.
void TestClipboard::cleanupTestCase()
{
    QGuiApplication::clipboard()->clear();
}

void TestClipboard::menu_entries_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("command");
    QTest::newRow("copy") << 1 << "ctrl+c" << "copy";
    QTest::newRow("paste") << 2 << "ctrl+v" << "paste";
    QTest::newRow("cut") << 3 << "ctrl+x" << "cut";
}

void TestClipboard::menu_entries()
{
    QFETCH(int, position);
    QFETCH(QString, label);
    QFETCH(QString, command);
    TestApp app;
    QMenu* menu = cascade_menu(app.state->main_menu, QStringLiteral("Горячие клавиши"));
    QVERIFY(menu);
    // This index counts from 0 among the main menu's actions, while the positions in the rows run
    // from 1 to 3 over a menu of three.
    QCOMPARE(app.state->main_menu->actions().indexOf(menu->menuAction()), 5);
    QCOMPARE(menu->actions().size(), 3);
    QAction* entry = action_at(menu, position);
    QVERIFY(entry);
    QCOMPARE(entry->text(), label);
    QCOMPARE(entry->objectName(), command);
}

void TestClipboard::copy_puts_the_selection_on_the_clipboard()
{
    QFETCH(bool, focused);
    TestApp app;
    const Focus focus(app, focused);
    QVERIFY(focus.check());
    app.text().set_content(sample);
    select(app.text(), 8, 11);

    hotkey_entry(app, 1)->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("мир"));
    // Copying must leave both the text and the selection as they were.
    QCOMPARE(app.text().content(), sample);
    QCOMPARE(app.text().selected_text(), QStringLiteral("мир"));
}

void TestClipboard::cut_moves_the_selection_to_the_clipboard()
{
    QFETCH(bool, focused);
    TestApp app;
    const Focus focus(app, focused);
    QVERIFY(focus.check());
    app.text().set_content(sample);
    select(app.text(), 6, 11);

    hotkey_entry(app, 3)->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral(", мир"));
    QCOMPARE(app.text().content(), QStringLiteral("Привет! Hello"));
    // The cursor ends where the removed range 6 to 11 began.
    QCOMPARE(app.text().cursor_position(), 6);
}

void TestClipboard::paste_inserts_at_the_cursor()
{
    QFETCH(bool, focused);
    TestApp app;
    const Focus focus(app, focused);
    QVERIFY(focus.check());
    app.text().set_content(sample);
    select(app.text(), 6, 6);
    QGuiApplication::clipboard()->setText(QStringLiteral(" и 🎄\nёлка"));

    hotkey_entry(app, 2)->trigger();
    QCOMPARE(app.text().content(), QStringLiteral("Привет и 🎄\nёлка, мир! Hello"));
    // The cursor ends after the inserted text: ten UTF-16 units, two of them for the tree.
    QCOMPARE(app.text().cursor_position(), 6 + 10);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral(" и 🎄\nёлка"));
}

void TestClipboard::paste_replaces_the_selection()
{
    QFETCH(bool, focused);
    TestApp app;
    const Focus focus(app, focused);
    QVERIFY(focus.check());
    app.text().set_content(sample);
    select(app.text(), 8, 11);
    QGuiApplication::clipboard()->setText(QStringLiteral("world"));

    hotkey_entry(app, 2)->trigger();
    QCOMPARE(app.text().content(), QStringLiteral("Привет, world! Hello"));
}

void TestClipboard::copy_and_cut_without_selection_change_nothing()
{
    QFETCH(bool, focused);
    TestApp app;
    const Focus focus(app, focused);
    QVERIFY(focus.check());
    app.text().set_content(sample);
    select(app.text(), 4, 4);
    // A marker text: if copy or cut wrote an empty selection to the clipboard, "before" would be
    // gone.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    hotkey_entry(app, 1)->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    QCOMPARE(app.text().content(), sample);
    QCOMPARE(app.text().cursor_position(), 4);

    hotkey_entry(app, 3)->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    QCOMPARE(app.text().content(), sample);
    QCOMPARE(app.text().cursor_position(), 4);

    // An empty clipboard stays empty, too.
    QGuiApplication::clipboard()->clear();
    hotkey_entry(app, 1)->trigger();
    hotkey_entry(app, 3)->trigger();
    QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
    QCOMPARE(app.text().content(), sample);
}

void TestClipboard::paste_with_empty_clipboard_changes_nothing()
{
    QFETCH(bool, focused);
    TestApp app;
    const Focus focus(app, focused);
    QVERIFY(focus.check());
    app.text().set_content(sample);
    // Checks the precondition set up by init(), so that a clipboard filled from elsewhere is not
    // mistaken for a paste error.
    QVERIFY(QGuiApplication::clipboard()->text().isEmpty());

    select(app.text(), 4, 4);
    hotkey_entry(app, 2)->trigger();
    QCOMPARE(app.text().content(), sample);
    QCOMPARE(app.text().cursor_position(), 4);

    // Not even a selection is replaced by nothing.
    select(app.text(), 8, 11);
    hotkey_entry(app, 2)->trigger();
    QCOMPARE(app.text().content(), sample);
    QCOMPARE(app.text().selected_text(), QStringLiteral("мир"));
}

void TestClipboard::paste_takes_the_plain_text_data()
{
    // `formats` and `data` are parallel lists: entry i of one belongs to entry i of the other.
    // `inserted` is empty where the paste must change nothing.
    QTest::addColumn<QStringList>("formats");
    QTest::addColumn<QByteArrayList>("data");
    QTest::addColumn<QString>("inserted");
    // Under X11 a clipboard that nobody owns offers no format at all.
    QTest::newRow("no format at all") << QStringList() << QByteArrayList() << "";
    QTest::newRow("an image only") << QStringList{"image/png"} << QByteArrayList{"\x89PNG"} << "";
    QTest::newRow("plain text") << QStringList{"text/plain"} << QByteArrayList{"ёлка 🎄"} << "ёлка 🎄";
    // The CR LF pair must arrive as a single LF, so 8 units on the clipboard become 7 in the text
    // and the cursor ends at 4 + 7 = 11.
    QTest::newRow("Windows line ends") << QStringList{"text/plain"} << QByteArrayList{"раз\r\nдва"} << "раз\nдва";
    QTest::newRow("markdown offered first")
        << QStringList{"text/markdown", "text/plain"} << QByteArrayList{"# Ёлка\n- шар", "# Ёлка\n- шар"}
        << "# Ёлка\n- шар";
    QTest::newRow("HTML beside the text")
        << QStringList{"text/html", "text/plain"} << QByteArrayList{"<b>жирный</b>", "жирный"} << "жирный";
}

void TestClipboard::paste_takes_the_plain_text()
{
    QFETCH(QStringList, formats);
    QFETCH(QByteArrayList, data);
    QFETCH(QString, inserted);
    TestApp app;
    app.text().set_content(sample);
    auto* source = new QMimeData;
    for (qsizetype i = 0; i < formats.size(); ++i)
        source->setData(formats[i], data[i]);
    // The clipboard takes ownership of `source`, so the test must not delete it.
    QGuiApplication::clipboard()->setMimeData(source);

    select(app.text(), 4, 4);
    hotkey_entry(app, 2)->trigger();
    QCOMPARE(app.text().content(), sample.left(4) + inserted + sample.mid(4));
    QCOMPARE(app.text().cursor_position(), 4 + inserted.size());
}

void TestClipboard::copy_gives_the_characters_as_they_are_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("filled");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("copied");
    const QString lines = QStringLiteral("раз\nдва\n\nтри");
    // In `lines` the breaks stand at 3, 7 and 8 and the length is 12, so 1 to 11 drops just the
    // first and the last letter.
    QTest::newRow("across lines and an empty one") << lines << false << 1 << 11 << "аз\nдва\n\nтр";
    QTest::newRow("everything") << lines << false << 0 << int(lines.size()) << lines;
    QTest::newRow("from a line's end") << lines << false << 3 << 4 << "\n";
    const QString marks = QStringLiteral("a\u00A0b\u2028c\td");
    // These characters must come through unchanged, not turned into a plain space or a line feed.
    QTest::newRow("no-break space, line separator, tab") << marks << false << 0 << int(marks.size()) << marks;
    const QString emoji = QStringLiteral("🎄❄️\n🎅");
    QTest::newRow("emoji whole") << emoji << false << 0 << int(emoji.size()) << emoji;
    // Filled the way a big file is, in pieces.
    QTest::newRow("a filled text, middle")
        << QStringLiteral("line 0\nline 1\nline 2\nline 3") << true << 8 << 20 << "ine 1\nline 2";
}

void TestClipboard::copy_gives_the_characters_as_they_are()
{
    QFETCH(QString, content);
    QFETCH(bool, filled);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, copied);
    TestApp app;
    if (filled) {
        // In two pieces, as the loader hands them over.
        app.text().begin_fill();
        // The 27 units are split at 13, just before the second line break, so the selection from 8
        // to 20 reaches across the join of the two pieces.
        app.text().append_fill(content.left(content.size() / 2));
        app.text().append_fill(content.mid(content.size() / 2));
        app.text().end_fill(true);
    } else {
        app.text().set_content(content);
    }
    select(app.text(), from, to);
    hotkey_entry(app, 1)->trigger();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    // Plain text must be the only format offered; a rich text version beside it would fail here.
    QCOMPARE(data->formats(), QStringList{QStringLiteral("text/plain")});
    QCOMPARE(data->text(), copied);
}

void TestClipboard::copying_again_gives_the_text_as_it_is_now_data()
{
    // What happens between two copies of the selection from 4 to 12, and what the second one gives.
    QTest::addColumn<QString>("between");
    QTest::addColumn<QString>("copied");
    QTest::newRow("nothing") << "" << "ет, мир!";
    // The "!" goes in at 10, between "и" and "р", so the same range now ends one original
    // character earlier and loses the old "!".
    QTest::newRow("typed inside") << "typed" << "ет, ми!р";
    QTest::newRow("typed, then undone") << "undone" << "ет, мир!";
    // Here and in the next row the range and the text length stay the same while the characters
    // differ, so a copy reused on the strength of those numbers would be caught.
    QTest::newRow("typed over, as long") << "typed over" << "ABCDEFGH";
    QTest::newRow("the same length filled in") << "filled" << "ЕТ, МИР!";
    QTest::newRow("another selection copied") << "other" << "ет, мир!";
}

void TestClipboard::copying_again_gives_the_text_as_it_is_now()
{
    QFETCH(QString, between);
    QFETCH(QString, copied);
    TestApp app;
    app.text().set_content(sample);
    select(app.text(), 4, 12);
    hotkey_entry(app, 1)->trigger();
    const QString first = QGuiApplication::clipboard()->text();
    QCOMPARE(first, QStringLiteral("ет, мир!"));

    if (between == QLatin1String("typed") || between == QLatin1String("undone")) {
        // Changes the buffer directly instead of through key presses, so the selection is not
        // typed over.
        app.text().buffer().insert(10, QStringLiteral("!"));
        if (between == QLatin1String("undone"))
            app.text().undo();
    } else if (between == QLatin1String("typed over")) {
        // The selection from 4 to 12 is still in place after the copy, so the first key replaces
        // it and the other seven follow.
        QTest::keyClicks(&app.text(), QStringLiteral("ABCDEFGH"));
    } else if (between == QLatin1String("filled")) {
        app.text().set_content(sample.toUpper());
    } else if (between == QLatin1String("other")) {
        select(app.text(), 0, 3);
        hotkey_entry(app, 1)->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("При"));
    }
    // Selects the range afresh, because the steps above may have moved the cursor or dropped the
    // selection. The "nothing" row matches no branch and comes straight here.
    select(app.text(), 4, 12);
    hotkey_entry(app, 1)->trigger();
    const QString second = QGuiApplication::clipboard()->text();
    QCOMPARE(second, copied);
}

// The test class is declared in a .cpp file, so the moc output included below is needed for its
// slots to be found.
QTEST_MAIN(TestClipboard)
#include "tst_clipboard.moc"
