/*
 * Checks the New Year menu actions that change the main text area: the themed page, the random
 * greeting, the random decoration and the automatic frame. Most tests set the content, trigger an
 * action by name and compare the whole resulting text. Where the result depends on chance,
 * app.random.script supplies the numbers beforehand and app.random.draws shows how many were asked
 * for and over which ranges. Tests about scrolling, painting or layout first call show(), since
 * they need a window on screen. Each test starts from its own TestApp, so content, undo history
 * and draws do not carry over.
 */
#include "festive/new_year_page.h"
#include "test_app.h"

#include <QScrollBar>
#include <QTest>

using namespace vexlin;
using namespace vexlin::test;

namespace {

// The page as the user must see it, line for line; the last line is four spaces with no line end.
const char* const new_year_page =
        "\n"
        "    ╔══════════════════════════════════════╗\n"
        "    ║        🎄 С НОВЫМ ГОДОМ! 🎅         ║\n"
        "    ║                                      ║\n"
        "    ║  Пусть этот год принесет:            ║\n"
        "    ║  ❄️  Радость и веселье               ║\n"
        "    ║  🎁  Исполнение желаний              ║\n"
        "    ║  ✨  Новые возможности                ║\n"
        "    ║  ⛄  Здоровье и удачу                 ║\n"
        "    ║                                      ║\n"
        "    ╚══════════════════════════════════════╝\n"
        "\n"
        "    Начните писать здесь...\n"
        "    ";

// One code point but two UTF-16 units, like the santa below. Forty of them are 80 units in a
// QString, which is why the tests keep counts of code points and of units apart.
const QString tree = QStringLiteral("🎄");
const QString santa = QStringLiteral("🎅");

/// True when no surrogate stands without its partner.
bool valid_utf16(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate()) {
            // A high half must have a low half right after it; the size test comes first so that a
            // high half at the very end is rejected without reading past the string.
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return false;
            // Steps over the low half just checked. Without it the next round would meet that half
            // on its own and reject a valid pair.
            ++i;
        } else if (text[i].isLowSurrogate()) {
            // Low halves of valid pairs are skipped above, so one that is met here has no partner.
            return false;
        }
    }
    return true;
}

// Waits until the window is really exposed, because scroll positions, rectangles and grabbed
// images mean little before the first layout.
void show(TestApp& app)
{
    app.state->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.state->root));
}

// Numbers start at 1 and no line end follows the last line, so the text has exactly count lines
// and line n sits at index n - 1 in the buffer.
QString numbered_lines(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("строка %1").arg(i);
    return lines.join(QLatin1Char('\n'));
}

void put_cursor_at(TextArea& text, int position)
{
    text.set_cursor(position);
}

// Judges the vertical place only, in viewport coordinates. An empty rectangle counts as out of
// view.
bool position_in_view(TextArea& text, int position)
{
    const QRect r = text.rect_at(position);
    return !r.isEmpty() && r.top() >= 0 && r.bottom() <= text.viewport()->height();
}

}  // namespace

// The _data slots supply rows to the tests of the same name. Expected texts are written out in
// full, so a stray or absent line end shows up as a failure.
class TestNewYearPage : public QObject {
    Q_OBJECT

private slots:
    void menu_entries_data();
    void menu_entries();
    void theme_replaces_the_content_with_the_page();
    void theme_after_light_colours_keeps_text_colours();
    void greeting_data();
    void greeting();
    void greeting_scrolls_to_the_end_without_moving_the_cursor();
    void decoration_on_blank_content_does_nothing_data();
    void decoration_on_blank_content_does_nothing();
    void decoration_at_drawn_place_data();
    void decoration_at_drawn_place();
    void snowflake_goes_in_as_one_unit();
    void decoration_scrolls_to_it_without_moving_the_cursor();
    void auto_decorate_threshold_data();
    void auto_decorate_threshold();
    void auto_decorate_wraps_again_and_resets_the_view();
    void auto_decorate_leaves_the_lines_between_alone();
};

// Each row names the entry of the row before it, so the rows together fix the order of all four.
// The first has none and skips that check.
void TestNewYearPage::menu_entries_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("after");  // the entry that comes before it in the cascade, if any of ours
    QTest::newRow("1") << "new_year_theme" << "🎄 Новогодняя тема" << "";
    QTest::newRow("3") << "new_year_greeting" << "🎁 Поздравить" << "new_year_theme";
    QTest::newRow("6") << "random_decoration" << "✨ Украсить текст" << "new_year_greeting";
    QTest::newRow("7") << "auto_decorate" << "🎉 Авто-украшение" << "random_decoration";
}

void TestNewYearPage::menu_entries()
{
    QFETCH(QString, name);
    QFETCH(QString, label);
    QFETCH(QString, after);
    TestApp app;
    auto* menu = app.state->main_menu->findChild<QMenu*>(QStringLiteral("menu_new_year"));
    QVERIFY(menu);
    QAction* action = app.action(name);
    QVERIFY(action);
    QCOMPARE(action->text(), label);
    const QList<QAction*> actions = menu->actions();
    QVERIFY(actions.contains(action));
    // Only the relative order is compared, so other entries may stand between the two.
    if (!after.isEmpty())
        QVERIFY(actions.indexOf(app.action(after)) < actions.indexOf(action));
}

void TestNewYearPage::theme_replaces_the_content_with_the_page()
{
    TestApp app;
    show(app);
    app.text().set_content(QStringLiteral("текст пользователя"));
    app.trigger(QStringLiteral("new_year_theme"));

    const QString page = QString::fromUtf8(new_year_page);
    // Checked twice on purpose: the text area must show the page, and new_year_text() must return
    // the same page to its callers.
    QCOMPARE(app.text().content(), page);
    QCOMPARE(new_year_text(), page);
    // Thirteen lines and a line end before them; the snowflake keeps its presentation selector.
    QCOMPARE(app.text().buffer().line_count(), 14);
    QVERIFY(page.contains(QStringLiteral("\u2744\uFE0F  Радость")));
    QVERIFY(page.endsWith(QStringLiteral("\n    ")));
    QVERIFY(app.dialogs.boxes.empty());
    // A whole new content: the cursor at its end, the view at its beginning.
    QCOMPARE(app.text().cursor_position(), app.text().buffer().size());
    QCOMPARE(app.text().verticalScrollBar()->value(), 0);
    // One undo step brings the user's text back, and a redo the page.
    app.text().undo();
    // The whole replacement has to be a single step: were removing the old text and inserting the
    // page recorded separately, one undo would leave the area in between.
    QCOMPARE(app.text().content(), QStringLiteral("текст пользователя"));
    app.text().redo();
    QCOMPARE(app.text().content(), page);
}

void TestNewYearPage::theme_after_light_colours_keeps_text_colours()
{
    TestApp app;
    show(app);
    TextArea& text = app.text();
    // Taken before the theme runs, so the later comparison holds for any style. Child widgets
    // inherit their parent's palette by default, so the menu bar would otherwise follow the main
    // window.
    const QColor menu_before = app.state->main_menu->palette().color(QPalette::Window);
    // What a light theme leaves: black on white.
    text.set_background(QColor(QStringLiteral("#FFFFFF")));
    text.set_text_color(QColor(QStringLiteral("#000000")));
    app.trigger(QStringLiteral("new_year_theme"));

    // The theme leaves the paper and ink of the text area as it found them and sets only the
    // cursor, the selection and the surroundings.
    QCOMPARE(text.background(), QColor(QStringLiteral("#FFFFFF")));
    QCOMPARE(text.text_color(), QColor(QStringLiteral("#000000")));
    QCOMPARE(text.cursor_color(), QColor(QStringLiteral("#C8102E")));
    QCOMPARE(text.selection_background(), QColor(QStringLiteral("#1E4D2B")));
    for (QWidget* widget : {static_cast<QWidget*>(app.state->root.data()), app.state->f_text.data()}) {
        QCOMPARE(widget->palette().color(QPalette::Window), QColor(QStringLiteral("#0C2340")));
        // A palette colour alone is not enough: a child widget fills its background with it only
        // when autoFillBackground is on.
        QVERIFY(widget->autoFillBackground());
    }
    // The menu bar does not take the window's dark colour under its dark labels.
    QCOMPARE(app.state->main_menu->palette().color(QPalette::Window), menu_before);

    // A selection shows on the new colour, the text still on white.
    text.select_all();
    const QImage shot = text.viewport()->grab().toImage();
    // Line index 1 is the top row of the frame, which starts with four spaces. A few pixels right
    // of its first position is still blank, so the pixel shows the bare selection colour and no
    // part of a glyph.
    const QPoint inside = text.rect_at(text.buffer().line_start(1)).center() + QPoint(6, 0);
    QCOMPARE(shot.pixelColor(inside), QColor(QStringLiteral("#1E4D2B")));
    // The bottom right corner lies beyond the text, so even with everything selected it shows the
    // plain background.
    QCOMPARE(shot.pixelColor(QPoint(text.viewport()->width() - 3, text.viewport()->height() - 3)),
             QColor(QStringLiteral("#FFFFFF")));
}

// drawn is the index the random source returns, and it counts from 0 in the order of the list
// below.
void TestNewYearPage::greeting_data()
{
    QTest::addColumn<int>("drawn");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("greeting");
    const QStringList greetings = {
        QStringLiteral("🎄 С Новым Годом! Пусть сбудутся все мечты! 🎅"),
        QStringLiteral("✨ Желаю счастья, здоровья и удачи в Новом Году! 🎁"),
        QStringLiteral("❄️ Пусть Новый Год принесет много радостных моментов! ⛄"),
        QStringLiteral("🎉 С наступающим! Пусть каждый день будет волшебным! 🎊"),
        QStringLiteral("🌟 Новых достижений и ярких впечатлений в Новом Году! ✨"),
    };
    // The row names count from 1 while the draws count from 0, so "greeting 1" is draw 0.
    for (int i = 0; i < 5; ++i)
        QTest::addRow("greeting %d on empty area", i + 1) << i << QString() << greetings[i];
    QTest::newRow("after text without line end") << 2 << QStringLiteral("abc") << greetings[2];
    // The two line ends before the greeting are added whatever the text ends with, so "abc\n" is
    // followed by three line ends in a row, not two.
    QTest::newRow("after text with line end") << 4 << QStringLiteral("abc\n") << greetings[4];
}

void TestNewYearPage::greeting()
{
    QFETCH(int, drawn);
    QFETCH(QString, before);
    QFETCH(QString, greeting);
    TestApp app;
    app.text().set_content(before);
    QString content_at_box;
    // The hook runs when the program asks for its box, so it records what the text area held at
    // that moment. A greeting inserted only afterwards would be absent from the copy.
    app.dialogs.on_box = [&](const RecordedBox&) { content_at_box = app.text().content(); };
    app.random.script = {double(drawn)};
    app.trigger(QStringLiteral("new_year_greeting"));

    const QString expected = before + QStringLiteral("\n\n") + greeting + QStringLiteral("\n");
    QCOMPARE(app.text().content(), expected);
    // Exactly one number is drawn, from 0 to 4 with both ends included, which covers the five
    // greetings.
    QCOMPARE(app.random.draws.size(), std::size_t(1));
    QCOMPARE(app.random.draws[0].low, 0.0);
    QCOMPARE(app.random.draws[0].high, 4.0);
    QCOMPARE(app.dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(app.dialogs.boxes[0].kind, RecordedBox::information);
    QCOMPARE(app.dialogs.boxes[0].title, QStringLiteral("🎄 С Новым Годом!"));
    QCOMPARE(app.dialogs.boxes[0].message, greeting);
    // The greeting is in the text before the box opens.
    QCOMPARE(content_at_box, expected);
    // It went in at the cursor's place, the end, so before the cursor: what is typed next follows it.
    QCOMPARE(app.text().cursor_position(), app.text().buffer().size());
    // The typed letter travels as the event's text; the key code is left unknown because only the
    // text matters for the insertion.
    QTest::sendKeyEvent(QTest::Click, &app.text(), Qt::Key_unknown, QStringLiteral("й"), Qt::NoModifier);
    QCOMPARE(app.text().content(), expected + QStringLiteral("й"));
}

void TestNewYearPage::greeting_scrolls_to_the_end_without_moving_the_cursor()
{
    TestApp app;
    show(app);
    TextArea& text = app.text();
    // Three hundred lines are more than the window shows, so the end is out of sight until
    // something scrolls to it.
    text.set_content(numbered_lines(300));
    put_cursor_at(text, 5);
    // Puts the view back at the top after the cursor was placed, so a value above 0 later can only
    // come from the greeting.
    text.verticalScrollBar()->setValue(0);
    app.trigger(QStringLiteral("new_year_greeting"));

    // The greeting goes in at the end, far behind position 5, so the cursor must stay on the same
    // character and no selection may appear.
    QCOMPARE(text.cursor_position(), 5);
    QVERIFY(!text.has_selection());
    QVERIFY(text.verticalScrollBar()->value() > 0);
    QVERIFY(position_in_view(text, text.buffer().size()));
}

void TestNewYearPage::decoration_on_blank_content_does_nothing_data()
{
    QTest::addColumn<QString>("content");
    QTest::newRow("empty") << QString();
    QTest::newRow("spaces") << QStringLiteral("     ");
    QTest::newRow("spaces and line ends") << QStringLiteral("  \n \n\n   \n");
    // No-break, em and ideographic spaces count as blank too, not just the ASCII ones.
    QTest::newRow("tabs and other spaces") << QStringLiteral("\t \u00A0\u2003\n\u3000");
}

void TestNewYearPage::decoration_on_blank_content_does_nothing()
{
    QFETCH(QString, content);
    TestApp app;
    app.text().set_content(content);
    app.trigger(QStringLiteral("random_decoration"));
    QCOMPARE(app.text().content(), content);
    // The blank check has to come before the first draw; otherwise numbers would be used up for
    // nothing.
    QVERIFY(app.random.draws.empty());
}

// Lines count from 1 and columns from 0, as drawn. The draw may also give line count + 1, meaning
// the end of the text: "abc" has one line, so the line is drawn from 1 to 2.
void TestNewYearPage::decoration_at_drawn_place_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("decoration");
    QTest::addColumn<int>("lines");       // the line draw's upper end: line count + 1
    QTest::addColumn<int>("line_length");  // the column draw's upper end
    QTest::addColumn<QString>("expected");

    const QString abc = QStringLiteral("abc");
    QTest::newRow("abc, column 0") << abc << 1 << 0 << 0 << 2 << 3 << QStringLiteral("🎄abc");
    QTest::newRow("abc, column 1") << abc << 1 << 1 << 1 << 2 << 3 << QStringLiteral("a🎅bc");
    QTest::newRow("abc, column 2") << abc << 1 << 2 << 3 << 2 << 3 << QStringLiteral("ab⛄c");
    QTest::newRow("abc, column 3 is the line's end") << abc << 1 << 3 << 9 << 2 << 3 << QStringLiteral("abc🔔");
    QTest::newRow("abc, line 2 is after the last letter") << abc << 2 << 0 << 8 << 2 << 0 << QStringLiteral("abc🦌");

    // Emoji outside the basic plane: columns count code points and never split a pair.
    const QString emoji = QStringLiteral("🎄🎅");
    QTest::newRow("emoji, column 0") << emoji << 1 << 0 << 7 << 2 << 2 << QStringLiteral("🌟🎄🎅");
    // Column 1 is one code point, which is two UTF-16 units, so the star goes in at unit 2. Taken
    // as a unit offset, 1 would cut the tree in half.
    QTest::newRow("emoji, column 1") << emoji << 1 << 1 << 5 << 2 << 2 << QStringLiteral("🎄✨🎅");
    QTest::newRow("emoji, column 2") << emoji << 1 << 2 << 4 << 2 << 2 << QStringLiteral("🎄🎅🎁");

    const QString lines = QStringLiteral("ab\n🎄c🎅\n");
    // The final line end opens an empty third line, so the line draw reaches 4. The second line
    // has three code points, though five units, so its column draw reaches 3.
    QTest::newRow("second line after an emoji") << lines << 2 << 1 << 6 << 4 << 3 << QStringLiteral("ab\n🎄🎉c🎅\n");
    QTest::newRow("second line, end") << lines << 2 << 3 << 0 << 4 << 3 << QStringLiteral("ab\n🎄c🎅🎄\n");
    QTest::newRow("empty last line") << lines << 3 << 0 << 1 << 4 << 0 << QStringLiteral("ab\n🎄c🎅\n🎅");
    QTest::newRow("line count + 1 is the end") << lines << 4 << 0 << 1 << 4 << 0 << QStringLiteral("ab\n🎄c🎅\n🎅");
    // Spaces at the end of the line count towards its length: two, the x and two more make 5, so
    // column 5 is behind them all.
    QTest::newRow("spaces around a letter") << QStringLiteral("  x  ") << 1 << 5 << 2 << 2 << 5 << QStringLiteral("  x  ❄️");
}

void TestNewYearPage::decoration_at_drawn_place()
{
    QFETCH(QString, content);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(int, decoration);
    QFETCH(int, lines);
    QFETCH(int, line_length);
    QFETCH(QString, expected);
    TestApp app;
    app.text().set_content(content);
    // The numbers are consumed in the order the program draws them. The line has to come first,
    // because the range of the column depends on the length of that line.
    app.random.script = {double(line), double(column), double(decoration)};
    app.trigger(QStringLiteral("random_decoration"));

    QCOMPARE(app.text().content(), expected);
    QVERIFY(valid_utf16(app.text().content()));
    // The cursor stood at the end: a decoration there went in before it, one elsewhere moved it on.
    QCOMPARE(app.text().cursor_position(), app.text().buffer().size());
    // Drawn in the order line, column, decoration, over these ranges.
    const auto& draws = app.random.draws;
    // Three draws and no more; the ranges below include both ends, so 0 to 9 covers ten
    // decorations.
    QCOMPARE(draws.size(), std::size_t(3));
    QCOMPARE(draws[0].low, 1.0);
    QCOMPARE(draws[0].high, double(lines));
    QCOMPARE(draws[1].low, 0.0);
    QCOMPARE(draws[1].high, double(line_length));
    QCOMPARE(draws[2].low, 0.0);
    QCOMPARE(draws[2].high, 9.0);
    QVERIFY(app.dialogs.boxes.empty());
}

void TestNewYearPage::snowflake_goes_in_as_one_unit()
{
    TestApp app;
    app.text().set_content(QStringLiteral("ab"));
    app.random.script = {1, 1, 2};
    app.trigger(QStringLiteral("random_decoration"));
    QCOMPARE(app.text().content(), QStringLiteral("a\u2744\uFE0Fb"));
    app.text().undo();
    QCOMPARE(app.text().content(), QStringLiteral("ab"));
}

void TestNewYearPage::decoration_scrolls_to_it_without_moving_the_cursor()
{
    TestApp app;
    show(app);
    TextArea& text = app.text();
    text.set_content(numbered_lines(300));
    put_cursor_at(text, 3);
    text.verticalScrollBar()->setValue(0);
    app.random.script = {250, 2, 0};
    app.trigger(QStringLiteral("random_decoration"));

    QCOMPARE(text.buffer().line_text(249), QStringLiteral("ст🎄рока 250"));
    QCOMPARE(text.cursor_position(), 3);
    QVERIFY(!text.has_selection());
    QVERIFY(position_in_view(text, int(text.buffer().line_start(249)) + 2));

    // Back near the top: the view follows there too.
    app.random.script = {2, 0, 0};
    app.trigger(QStringLiteral("random_decoration"));
    QVERIFY(position_in_view(text, int(text.buffer().line_start(1))));
    QCOMPARE(text.cursor_position(), 3);
}

// The frame needs at least ten code points. Line ends and spaces count as well, so content that is
// wholly blank can qualify here, although random_decoration leaves such content alone.
void TestNewYearPage::auto_decorate_threshold_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("framed");
    QTest::newRow("9 letters") << QStringLiteral("абвгдежзи") << false;
    QTest::newRow("10 letters") << QStringLiteral("абвгдежзик") << true;
    // Nine code points but eighteen UTF-16 units.
    QTest::newRow("9 emoji") << QString(tree).repeated(9) << false;
    QTest::newRow("10 emoji") << QString(tree).repeated(10) << true;
    // Five letters and four line ends make nine, one short of the limit.
    QTest::newRow("9 with line ends") << QStringLiteral("a\nb\nc\nd\ne") << false;
    // Five symbols and five line ends make ten; the emoji count once each, not twice.
    QTest::newRow("10 with line ends and emoji") << QStringLiteral("🎄\n🎅\nc\nd\n🎁\n") << true;
    QTest::newRow("9 spaces") << QStringLiteral("         ") << false;
    QTest::newRow("10 spaces") << QStringLiteral("          ") << true;
    QTest::newRow("empty") << QString() << false;
}

void TestNewYearPage::auto_decorate_threshold()
{
    QFETCH(QString, content);
    QFETCH(bool, framed);
    TestApp app;
    app.text().set_content(content);
    app.trigger(QStringLiteral("auto_decorate"));
    // The frame is not symmetrical: one line end follows the trees, but two stand before the
    // santas. Content below the limit must come back untouched.
    const QString expected = framed ? tree.repeated(40) + QStringLiteral("\n") + content + QStringLiteral("\n\n") +
                                          santa.repeated(40)
                                    : content;
    QCOMPARE(app.text().content(), expected);
    QVERIFY(app.random.draws.empty());
}

void TestNewYearPage::auto_decorate_wraps_again_and_resets_the_view()
{
    TestApp app;
    show(app);
    TextArea& text = app.text();
    const QString old = numbered_lines(200);
    text.set_content(old);
    put_cursor_at(text, 40);
    app.trigger(QStringLiteral("auto_decorate"));
    // The second run does not look for an existing frame; the first one is treated as ordinary
    // content and wrapped whole, so both rows appear twice.
    app.trigger(QStringLiteral("auto_decorate"));

    const QString trees = tree.repeated(40);
    const QString santas = santa.repeated(40);
    const QString once = trees + QStringLiteral("\n") + old + QStringLiteral("\n\n") + santas;
    QCOMPARE(text.content(), trees + QStringLiteral("\n") + once + QStringLiteral("\n\n") + santas);
    // Ties the literal rows used in these tests to the functions that build them, so a change of
    // symbol or length shows up here.
    QCOMPARE(tree_row(), trees);
    QCOMPARE(santa_row(), santas);
    // As after any whole new content: the cursor at the end, the view at the beginning.
    QCOMPARE(text.cursor_position(), text.buffer().size());
    QCOMPARE(text.verticalScrollBar()->value(), 0);
}

void TestNewYearPage::auto_decorate_leaves_the_lines_between_alone()
{
    // The rows go in at both ends; the lines between are not laid out again, and one undo takes
    // both rows away. An edit spanning the whole text would make the view visit every line of it.
    TestApp app;
    show(app);
    TextArea& text = app.text();
    const QString old = numbered_lines(200);
    text.set_content(old);
    // Painting once lays out the visible lines before the counter is read, so that first work is
    // not blamed on the action.
    text.viewport()->grab();
    const qint64 made = text.layouts_made();

    app.trigger(QStringLiteral("auto_decorate"));
    // Painting again makes the view lay out whatever it now needs, which brings any delayed work
    // into the count.
    text.viewport()->grab();
    // The limit lies well below the 200 lines of the text, so laying out each of them again would
    // exceed it, while a screenful of new lines fits.
    QVERIFY2(text.layouts_made() - made < 100, qPrintable(QString::number(text.layouts_made() - made)));
    // The row of trees took index 0 and pushed the old lines down by one, so index 101 now holds
    // line number 101.
    QCOMPARE(text.buffer().line_text(101), QStringLiteral("строка 101"));

    text.undo();
    QCOMPARE(text.content(), old);
}

QTEST_MAIN(TestNewYearPage)
#include "tst_new_year_page.moc"
