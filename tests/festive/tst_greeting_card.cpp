/*
 * Drives the greeting card window from its menu entry to the bytes it leaves on disk. Tests open a
 * card through the menu action and work its real widgets, found by object name. File paths are
 * queued in app.dialogs.paths before the click that uses them, and the boxes and file dialogs the
 * program asks for are read back from app.dialogs. Results are checked as soon as click() returns,
 * so a save has to finish within the click. Each test builds its own TestApp, while the clipboard
 * is shared by the process, so the tests that fill it clear it again.
 */
#include "festive/greeting_card.h"
#include "stderr_capture.h"
#include "test_app.h"
#include "test_files.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using namespace vexlin;
using namespace vexlin::test;

namespace {

// The untouched card as it must land on disk: UTF-8, LF, no line end after the last line.
const QByteArray untouched_card_bytes =
        "Дорогой друг!\n"
        "\n"
        "Желаю тебе в Новом Году:\n"
        "• Счастья и здоровья\n"
        "• Удачи во всех делах\n"
        "• Исполнения желаний\n"
        "\n"
        "С наилучшими пожеланиями!";

// Looks only at direct children of the main window, so a card counts only when the main window is
// its immediate parent. The list is a snapshot; a card opened later needs a new call.
QList<QWidget*> card_windows(const AppState& state)
{
    return state.root->findChildren<QWidget*>(QStringLiteral("card_window"), Qt::FindDirectChildrenOnly);
}

// Finds the new card by comparing the lists from before and after the trigger, which works with
// other cards already open. Returns null when the action did not add exactly one window or the
// text area did not settle, so callers check the result before using it.
QWidget* open_card(TestApp& app)
{
    const auto before = card_windows(*app.state);
    app.trigger(QStringLiteral("create_new_year_card"));
    const auto after = card_windows(*app.state);
    if (after.size() != before.size() + 1)
        return nullptr;
    for (QWidget* window : after) {
        if (before.contains(window))
            continue;
        // The text area settles its scroll bars once the layout has run.
        auto* text = window->findChild<QPlainTextEdit*>(QStringLiteral("card_text"));
        // qWaitFor runs the event loop while it polls, which is what lets the layout happen; a
        // plain loop would never see the bar go. It returns as soon as the bar is hidden and gives
        // up after two seconds.
        if (!QTest::qWaitFor([text] { return !text->verticalScrollBar()->isVisible(); }, 2000))
            return nullptr;
        return window;
    }
    return nullptr;
}

// Searches the whole tree below the window. The result belongs to the window and dies with it, and
// is null when no text area has that name.
QPlainTextEdit* card_text_of(QWidget* window)
{
    return window->findChild<QPlainTextEdit*>(QStringLiteral("card_text"));
}

QPushButton* button_of(QWidget* window)
{
    return window->findChild<QPushButton*>(QStringLiteral("save_card_button"));
}

// Takes image pixels, while callers pass widget coordinates; the two agree at a device pixel ratio
// of 1.
QColor pixel(const QImage& image, QPoint point)
{
    return image.pixelColor(point);
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is not a
// test: it fills the table, and the slot of the same name then runs once per row.
class TestGreetingCard : public QObject {
    Q_OBJECT

private slots:
    void menu_entry();
    void window_looks();
    void layout_stacks_and_centres();
    void colours_on_screen();
    void save_data();
    void save();
    void save_asks_with_its_dialog();
    void two_windows_keep_and_save_their_own_texts();
    void cancel_writes_nothing_and_shows_nothing();
    void failing_path_shows_no_box_and_reports();
    void save_replaces_an_existing_file_and_can_be_repeated();
    void windows_close_with_the_main_window();
    void ctrl_c_copies_plain_text_only();
    void ctrl_v_pastes_plain_text_only_data();
    void ctrl_v_pastes_plain_text_only();
};

void TestGreetingCard::menu_entry()
{
    TestApp app;
    QAction* action = app.action(QStringLiteral("create_new_year_card"));
    QVERIFY(action);
    QCOMPARE(action->text(), QStringLiteral("💌 Создать открытку"));
    auto* menu = app.state->main_menu->findChild<QMenu*>(QStringLiteral("menu_new_year"));
    QVERIFY(menu->actions().contains(action));
}

void TestGreetingCard::window_looks()
{
    TestApp app;
    QWidget* window = open_card(app);
    QVERIFY(window);
    QVERIFY(window->isWindow());
    QVERIFY(window->isVisible());
    // A modal card would block the main window, and a second card could not be opened from the
    // menu beside the first.
    QVERIFY(!window->isModal());
    // The parent link is what card_windows() searches by, and it also ties the card's life to the
    // main window, as windows_close_with_the_main_window() checks.
    QCOMPARE(window->parentWidget(), app.state->root.data());
    QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(window->windowTitle(), QStringLiteral("🎄 Создать новогоднюю открытку"));
    QCOMPARE(window->size(), QSize(600, 400));

    auto* heading = window->findChild<QLabel*>(QStringLiteral("card_heading"));
    QVERIFY(heading);
    QCOMPARE(heading->text(), QStringLiteral("🎅 Новогодняя Открытка 🎄"));
    QCOMPARE(heading->font().pointSize(), 20);
    QVERIFY(heading->font().bold());
    // QFontInfo gives the family that the system really uses for the requested one, so the check
    // also holds on a machine without Comic Sans MS.
    QCOMPARE(heading->font().families().first(), QFontInfo(QFont(QStringLiteral("Comic Sans MS"))).family());
    // Qt tries font families in order, so the emoji font comes last and serves only the characters
    // that the families before it lack.
    QCOMPARE(heading->font().families().last(), QStringLiteral("Noto Color Emoji"));

    QPlainTextEdit* text = card_text_of(window);
    QVERIFY(text);
    QCOMPARE(card_content(*text), QString::fromUtf8(untouched_card_bytes));
    QCOMPARE(card_template(), QString::fromUtf8(untouched_card_bytes));
    QCOMPARE(text->font().pointSize(), 12);
    QVERIFY(!text->font().bold());
    QCOMPARE(text->font().families().first(), QFontInfo(QFont(QStringLiteral("Arial"))).family());
    QVERIFY(!text->isReadOnly());
    // 10 lines of 50 average characters fit in the visible area, once laid out.
    QVERIFY(!text->verticalScrollBar()->isVisible());
    QVERIFY(!text->horizontalScrollBar()->isVisible());
    const QFontMetrics metrics(text->font());
    const int margin = qRound(text->document()->documentMargin());
    // The document margin lies on both sides of the text, so it is taken off twice. With a margin
    // of 4 and a line spacing of 18, the viewport must be 188 high: 188 - 8 = 180 = 18 * 10.
    QCOMPARE(text->viewport()->height() - 2 * margin, metrics.lineSpacing() * 10);
    // The width of the digit 0 stands for an average character, so the text width must be exactly
    // fifty of them.
    QCOMPARE(text->viewport()->width() - 2 * margin, metrics.horizontalAdvance(QLatin1Char('0')) * 50);

    QPushButton* button = button_of(window);
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("💾 Сохранить открытку"));
    QCOMPARE(button->font().pointSize(), 12);
    QVERIFY(button->font().bold());
    QCOMPARE(button->font().families().first(), QFontInfo(QFont(QStringLiteral("Arial"))).family());
    // Inner margins: 20 px left and right, 10 px top and bottom around the text.
    const QSize label_size = QFontMetrics(button->font()).size(Qt::TextShowMnemonic, button->text());
    // label_size covers the text alone, so 40 is 20 px on each side and the 20 below is 10 px
    // above and below. These are lower bounds, which leaves the style free to add a frame.
    QVERIFY(button->width() >= label_size.width() + 40);
    QVERIFY(button->height() >= label_size.height() + 20);
}

void TestGreetingCard::layout_stacks_and_centres()
{
    TestApp app;
    QWidget* window = open_card(app);
    QVERIFY(window);
    auto* heading = window->findChild<QLabel*>(QStringLiteral("card_heading"));
    QPlainTextEdit* text = card_text_of(window);
    QPushButton* button = button_of(window);
    // The tolerance of 1 absorbs integer rounding. A widget 200 wide at x = 200 spans 200 to 399,
    // so its centre comes out as 299, while half of a window 600 wide is 300.
    for (QWidget* widget : {static_cast<QWidget*>(heading), static_cast<QWidget*>(text), static_cast<QWidget*>(button)})
        QVERIFY(qAbs(widget->geometry().center().x() - window->width() / 2) <= 1);
    // Space above and below each adds up between neighbours.
    QCOMPARE(heading->geometry().top(), 10);
    // QRect::bottom() is the last row inside the rectangle, so the first free row is bottom + 1. A
    // heading at 10 with a height of 40 ends at 49, and after a gap of 20 the text area starts at
    // 70.
    QCOMPARE(text->geometry().top(), heading->geometry().bottom() + 1 + 20);
    QCOMPARE(button->geometry().top(), text->geometry().bottom() + 1 + 20);
    // Strict comparison: more than 10 px must remain under the button, so the fixed window size
    // does not cut it off.
    QVERIFY(button->geometry().bottom() + 10 < window->height());
}

void TestGreetingCard::colours_on_screen()
{
    TestApp app;
    QWidget* window = open_card(app);
    QVERIFY(window);
    QPlainTextEdit* text = card_text_of(window);
    QPushButton* button = button_of(window);
    // grab() renders the window with its children into a pixmap, so other windows lying over it on
    // the desktop do not affect the colours.
    const QImage image = window->grab().toImage();
    QCOMPARE(pixel(image, {3, 3}), QColor(QStringLiteral("#1E4D2B")));
    QCOMPARE(pixel(image, {3, window->height() - 3}), QColor(QStringLiteral("#1E4D2B")));
    auto* heading = window->findChild<QLabel*>(QStringLiteral("card_heading"));
    // The heading's own corner shows the window's green, so the label must not paint a box of
    // another colour.
    QCOMPARE(pixel(image, heading->geometry().topLeft() + QPoint(1, 1)), QColor(QStringLiteral("#1E4D2B")));
    // The card has eight lines in an area ten lines high, so the bottom right corner is bare
    // paper; 6 px inwards also keeps clear of the border.
    QCOMPARE(pixel(image, text->geometry().bottomRight() - QPoint(6, 6)), QColor(QStringLiteral("#FFFAF0")));
    // Four pixels from the left edge is still within the 20 px inner margin, so no letter of the
    // label can be hit.
    QCOMPARE(pixel(image, button->geometry().topLeft() + QPoint(4, button->height() / 2)),
             QColor(QStringLiteral("#C8102E")));

    // Text colours: the card text's ink, white heading and button label.
    auto count = [&image](QRect area, const QColor& colour) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                n += image.pixelColor(x, y) == colour;
        }
        return n;
    };
    QVERIFY(count(text->geometry(), QColor(QStringLiteral("#0C2340"))) > 50);
    QVERIFY(count(heading->geometry(), QColor(QStringLiteral("white"))) > 50);
    QVERIFY(count(button->geometry(), QColor(QStringLiteral("white"))) > 50);
}

// typed_name is what the dialog answers and saved_name is what must appear on disk. When edit is
// false the text column is ignored and the card is saved as it opened.
void TestGreetingCard::save_data()
{
    QTest::addColumn<QString>("typed_name");
    QTest::addColumn<QString>("saved_name");
    QTest::addColumn<bool>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("untouched .txt") << "card.txt" << "card.txt" << false << QString() << untouched_card_bytes;
    // The extension the user typed is kept, yet the content stays the same plain text.
    QTest::newRow("untouched, .docx name") << "card.docx" << "card.docx" << false << QString() << untouched_card_bytes;
    // A name without an extension gets .txt, and Cyrillic letters in it survive.
    QTest::newRow("untouched, Cyrillic name without extension")
            << "открытка" << "открытка.txt" << false << QString() << untouched_card_bytes;
    QTest::newRow("trimmed") << "t.txt" << "t.txt" << true << QStringLiteral("\n\t  Привет, 🎄!\n  \n\n")
                             << QByteArray("Привет, 🎄!");
    // The expected literal is split before the b because b is a hexadecimal digit and would
    // otherwise be read as part of the escape \xA0. The bytes C2 A0 are the UTF-8 form of the
    // inner no-break space.
    QTest::newRow("Unicode spaces trimmed, inner kept")
            << "u.txt" << "u.txt" << true << QStringLiteral("\u00A0\u2003 a\u00A0b \u3000\n") << QByteArray("a\xC2\xA0" "b");
    // U+2028 breaks a line without starting a new paragraph; in the file it must look the same as
    // the ordinary line end after "two".
    QTest::newRow("soft line break written as LF")
            << "s.txt" << "s.txt" << true << QStringLiteral("one\u2028two\nthree") << QByteArray("one\ntwo\nthree");
    // Trimming leaves nothing, and that still counts as a successful save: an empty file is
    // created and the usual box is shown.
    QTest::newRow("only white space") << "e.txt" << "e.txt" << true << QStringLiteral(" \n\t ") << QByteArray();
}

void TestGreetingCard::save()
{
    QFETCH(QString, typed_name);
    QFETCH(QString, saved_name);
    QFETCH(bool, edit);
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TestApp app;
    QWidget* window = open_card(app);
    QVERIFY(window);
    if (edit)
        card_text_of(window)->setPlainText(text);
    // The answer has to be waiting before the click, because the dialog is asked for while click()
    // runs.
    app.dialogs.paths.push_back(dir.filePath(typed_name));
    button_of(window)->click();

    // Comparing the whole listing proves two things at once: the file has the expected name, and
    // no second file stands beside it under the typed one.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{saved_name});
    QCOMPARE(file_bytes(dir.filePath(saved_name)), expected);
    QCOMPARE(app.dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(app.dialogs.boxes[0].kind, RecordedBox::information);
    QCOMPARE(app.dialogs.boxes[0].title, QStringLiteral("✅ Готово!"));
    QCOMPARE(app.dialogs.boxes[0].message, QStringLiteral("Открытка сохранена!"));
    // The window stays, its text unchanged.
    QVERIFY(window->isVisible());
    if (!edit)
        QCOMPARE(card_text_of(window)->toPlainText(), QString::fromUtf8(untouched_card_bytes));
    else
        QCOMPARE(card_text_of(window)->document()->characterCount() > 0, true);
}

void TestGreetingCard::save_asks_with_its_dialog()
{
    TestApp app;
    QWidget* window = open_card(app);
    QVERIFY(window);
    // No path is queued here, as only the recorded request matters, not what comes of it.
    button_of(window)->click();
    QCOMPARE(app.dialogs.file_dialogs.size(), std::size_t(1));
    const RecordedDialog& dialog = app.dialogs.file_dialogs[0];
    QCOMPARE(dialog.kind, RecordedDialog::save);
    QVERIFY(dialog.request.title.isEmpty());
    QCOMPARE(dialog.request.default_extension, QStringLiteral(".txt"));
    QCOMPARE(dialog.request.initial_name, QStringLiteral("новогодняя_открытка.txt"));
    QCOMPARE(dialog.request.filters.size(), std::size_t(2));
    QCOMPARE(dialog.request.filters[0].label, QStringLiteral("Текстовые файлы"));
    QCOMPARE(dialog.request.filters[0].patterns, QStringLiteral("*.txt"));
    QCOMPARE(dialog.request.filters[1].label, QStringLiteral("Все файлы"));
    QCOMPARE(dialog.request.filters[1].patterns, QStringLiteral("*.*"));
}

void TestGreetingCard::two_windows_keep_and_save_their_own_texts()
{
    QTemporaryDir dir;
    TestApp app;
    QWidget* first = open_card(app);
    QWidget* second = open_card(app);
    QVERIFY(first && second && first != second);
    QVERIFY(card_text_of(first) != card_text_of(second));
    card_text_of(first)->setPlainText(QStringLiteral("  Первая открытка  "));

    // Paths are handed out in the order the dialogs open, so the second card's file comes first to
    // match the clicks below. If the windows shared a text or a target, the wrong bytes would turn
    // up in one of the files.
    app.dialogs.paths = {dir.filePath(QStringLiteral("second.txt")), dir.filePath(QStringLiteral("first.txt"))};
    button_of(second)->click();
    button_of(first)->click();
    QCOMPARE(file_bytes(dir.filePath(QStringLiteral("second.txt"))), untouched_card_bytes);
    QCOMPARE(file_bytes(dir.filePath(QStringLiteral("first.txt"))), QByteArray("Первая открытка"));
    QCOMPARE(card_text_of(second)->toPlainText(), QString::fromUtf8(untouched_card_bytes));
    QCOMPARE(app.dialogs.boxes.size(), std::size_t(2));
    // The main text area is not touched by either.
    QVERIFY(app.text().content().startsWith(QLatin1Char('\n')));
}

void TestGreetingCard::cancel_writes_nothing_and_shows_nothing()
{
    QTemporaryDir dir;
    TestApp app;
    QWidget* window = open_card(app);
    QVERIFY(window);
    // An empty optional stands for a dialog that the user dismissed.
    app.dialogs.paths.push_back(std::nullopt);
    const QString before = QDir::currentPath();
    // A write to a relative name would land in the current directory, so that is moved to the
    // empty temporary one for the click, where the listing below would show it. It is put back
    // before the first check, since a failing check leaves the function at once.
    QDir::setCurrent(dir.path());
    button_of(window)->click();
    QDir::setCurrent(before);
    QCOMPARE(app.dialogs.file_dialogs.size(), std::size_t(1));
    QVERIFY(app.dialogs.boxes.empty());
    // Hidden entries are listed too, so a leftover dot file would also fail the test.
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

void TestGreetingCard::failing_path_shows_no_box_and_reports()
{
    QTemporaryDir dir;
    TestApp app;
    QWidget* window = open_card(app);
    QVERIFY(window);
    // The folder is never created, so the file cannot be opened for writing.
    const QString path = dir.filePath(QStringLiteral("no such folder/card.txt"));
    app.dialogs.paths.push_back(path);
    StderrCapture capture;
    button_of(window)->click();
    QVERIFY(app.dialogs.boxes.empty());
    QVERIFY(!QFile::exists(path));
    const QString report = capture.text();
    // The report must name both the failing operation and the path; QVERIFY2 prints what was
    // captured when either is absent.
    QVERIFY2(report.contains(QStringLiteral("save_card")), qPrintable(report));
    QVERIFY2(report.contains(path), qPrintable(report));
    // The window is still there and can save elsewhere.
    app.dialogs.paths.push_back(dir.filePath(QStringLiteral("ok.txt")));
    button_of(window)->click();
    QCOMPARE(file_bytes(dir.filePath(QStringLiteral("ok.txt"))), untouched_card_bytes);
    // One box after two clicks: it belongs to the second save, because the list was still empty
    // after the first.
    QCOMPARE(app.dialogs.boxes.size(), std::size_t(1));
}

void TestGreetingCard::save_replaces_an_existing_file_and_can_be_repeated()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("card.txt"));
    {
        // The inner block closes the file, and so flushes it, before the card writes to the same
        // path. Its 5000 bytes are longer than the card, so a save that did not cut the old file
        // short would leave a tail of x.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(5000, 'x'));
    }
    TestApp app;
    QWidget* window = open_card(app);
    QVERIFY(window);
    app.dialogs.paths = {path, path};
    button_of(window)->click();
    QCOMPARE(file_bytes(path), untouched_card_bytes);
    // Shorter than the untouched card, so the second save must shrink the file that the first one
    // wrote.
    card_text_of(window)->setPlainText(QStringLiteral("С Новым годом!"));
    button_of(window)->click();
    QCOMPARE(file_bytes(path), QByteArray("С Новым годом!"));
    QCOMPARE(app.dialogs.boxes.size(), std::size_t(2));
    // The listing includes hidden entries, so no temporary or backup file may remain next to the
    // card.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"card.txt"});
}

void TestGreetingCard::windows_close_with_the_main_window()
{
    TestApp app;
    // QPointer turns null when its object is deleted, so the checks at the end can ask about the
    // windows without touching freed memory.
    QPointer<QWidget> first = open_card(app);
    QPointer<QWidget> second = open_card(app);
    QPointer<QPlainTextEdit> text = card_text_of(first);
    app.state->root->close();
    // Deletion after close may wait for the event loop, so this polls until the main window is
    // gone. The cards get no further wait: they must be gone by then.
    QTRY_VERIFY(!app.state->root);
    QVERIFY(!first);
    QVERIFY(!second);
    QVERIFY(!text);
}

void TestGreetingCard::ctrl_c_copies_plain_text_only()
{
    TestApp app;
    QWidget* window = open_card(app);
    QVERIFY(window);
    QPlainTextEdit* text = card_text_of(window);
    QVERIFY(text);
    text->selectAll();
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    // The list must match exactly, so a rich format such as HTML offered beside the plain text
    // would fail here.
    QCOMPARE(data->formats(), QStringList{QStringLiteral("text/plain")});
    QCOMPARE(data->text(), QString::fromUtf8(untouched_card_bytes));
    QGuiApplication::clipboard()->clear();
}

void TestGreetingCard::ctrl_v_pastes_plain_text_only_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("inserted");
    // Under X11 a clipboard that nobody owns offers no format at all.
    QTest::newRow("nothing on the clipboard") << QString() << QByteArray() << "";
    QTest::newRow("plain text") << "text/plain" << QByteArray("С Новым годом! 🎄") << "С Новым годом! 🎄";
    // Markdown is text as well, but it is not offered as text/plain, so nothing may be inserted.
    QTest::newRow("markdown") << "text/markdown" << QByteArray("**Ура**") << "";
}

void TestGreetingCard::ctrl_v_pastes_plain_text_only()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, data);
    QFETCH(QString, inserted);
    TestApp app;
    QWidget* window = open_card(app);
    QVERIFY(window);
    QPlainTextEdit* text = card_text_of(window);
    QVERIFY(text);
    // The clipboard takes ownership in setMimeData(), so the object is not deleted here. For the
    // row without a format it stays empty.
    auto* source = new QMimeData;
    if (!format.isEmpty())
        source->setData(format, data);
    QGuiApplication::clipboard()->setMimeData(source);

    QTextCursor cursor = text->textCursor();
    // With the cursor at the very start, pasted text lands before the card, so the expected
    // content is simply the inserted text followed by the untouched card.
    cursor.setPosition(0);
    text->setTextCursor(cursor);
    QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(card_content(*text), inserted + QString::fromUtf8(untouched_card_bytes));
    QGuiApplication::clipboard()->clear();
}

// Q_OBJECT is used in a source file here, so the moc output has to be included below, after the
// class is defined.
QTEST_MAIN(TestGreetingCard)
#include "tst_greeting_card.moc"
