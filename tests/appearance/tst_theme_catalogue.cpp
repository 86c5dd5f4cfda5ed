/*
 * Checks the theme catalogue against one table of expected themes, from the stored strings through
 * the menu entries to the painted pixels. Table-driven tests turn each table row into a Qt Test
 * row and fetch the columns they need by name; the others look up single themes or walk whole
 * menus. Tests that need a running program build their own TestApp, so a theme applied in one does
 * not carry over to the next. Where pixels are compared, the window must be active and the cursor
 * shown before anything is grabbed.
 */
#include "appearance/theme_catalogue.h"
#include "menu_tree.h"
#include "test_app.h"

#include <QApplication>
#include <QFontInfo>
#include <QTest>

#include <map>

using namespace vexlin;
using namespace vexlin::test;

namespace {

/// The two theme tables as they must be: cascade, position, label, key, the four colours as
/// stored, festive.
struct ExpectedTheme {
    const char* cascade;
    // Counted from 1 and started again in each cascade: "red" is the fourteenth row, yet has
    // position 1 in "Вид2". The order of the rows matters too, since catalogue_is_in_menu_order
    // compares them by index.
    int position;
    const char* label;
    // Must be unique. It finds the theme in view_color, names the test row and follows
    // "chenge_theme:" in the object name of the menu entry.
    const char* key;
    // The colours are kept as text because the catalogue is compared letter for letter: "black"
    // and "#000000" are different here, and so are "#cd7f32" and "#CD7F32".
    const char* text_bg;
    const char* text_fg;
    const char* cursor;
    const char* select_bg;
    // True when the theme also colours the main window and the text frame with text_bg; otherwise
    // only the text area changes.
    bool festive;
};

// clang-format off
const ExpectedTheme expected_themes[] = {
    {"Вид",  1,  "🎄 Новогодняя ночь",           "new_year",    "#0C2340", "#FFFFFF", "#C8102E", "#1E4D2B", true},
    {"Вид",  2,  "❄️ Снежная сказка",            "snow",        "#E6F7FF", "#0C2340", "#FF6B6B", "#C8E6C9", true},
    {"Вид",  3,  "🎅 Рождество",                 "christmas",   "#1E4D2B", "#FFFFFF", "#C8102E", "#FFD700", true},
    {"Вид",  4,  "Жёлтая=)",                     "yellow",      "yellow",  "black",   "#A5A5A5", "#cd7f32", false},
    {"Вид",  5,  "Тёмная(Для программистов:/)",  "dark",        "black",   "lime",    "brown",   "#8D917A", false},
    {"Вид",  6,  "Windows=)",                    "blue ecran",  "#4682B4", "#FFFFFF", "#FFFFFF", "#4682B4", false},
    {"Вид",  7,  "ту ту ту ту ту туутутуту!",    "wagnai",      "#FF0000", "#FFFFFF", "#0000FF", "#008000", false},
    {"Вид",  8,  "Не заходить!",                 "ramdom",      "#C71585", "#008000", "#FFFF00", "#FFFFE0", false},
    {"Вид",  9,  "Светлая(Стандарт)",            "light",       "white",   "black",   "#A5A5A5", "#FAEEDD", false},
    {"Вид",  10, "peaches(Угадай)",              "peaches",     "#E59F71", "#8BA6A9", "#2f4858", "#0d1321", false},
    {"Вид",  11, "Консоль(Чёрная как не..)",     "consol",      "#000000", "#FFFFFF", "#FFFFFF", "#000000", false},
    {"Вид",  12, "\"Лучшая тема\"",              "lyshaz tema", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFF00", false},
    {"Вид",  13, "Для богатых",                  "Rich",        "#D4AF37", "#b9f2ff", "#FF0000", "#B5B6BA", false},
    {"Вид2", 1,  "Для меломанов",                "red",         "#582707", "#972D07", "#FF4B3E", "#FFB20F", false},
    {"Вид2", 2,  "Ёлка",                         "elka",        "#19381F", "#0D0630", "#99C24D", "#946846", false},
    {"Вид2", 3,  "Школа(ненавижу)",              "ad",          "#293F14", "#B6EEA6", "#BF0603", "#8D0801", false},
    {"Вид2", 4,  "Сигма крипер вместе с сигма свинкой", "1",    "#293F14", "#988F2A", "#FE5F00", "#8D0801", false},
    {"Вид2", 5,  "Для меломанов(вторая версия)", "12",          "#E88D67", "#BB999C", "#9999C3", "#7B8CDE", false},
    {"Вид2", 6,  "Linux(Busybox)",               "2",           "#0E0004", "#F8333C", "#F8333C", "#0E0004", false},
    {"Вид2", 7,  "Python",                       "python",      "#0E0004", "#697A21", "#697A21", "#0E0004", false},
    {"Вид2", 8,  "Коллаба (секрет)",             "3",           "#232528", "#88D9E6", "#DACC3E", "#232528", false},
};
// clang-format on

/// The colour names used by the themes, with their CSS/X11 values.
QColor css(const char* stored)
{
    // Written out here so that the expected colour does not depend on how Qt reads a name. "lime"
    // is full green, #00FF00.
    static const std::map<QString, QString> names = {
        {"black", "#000000"}, {"white", "#FFFFFF"}, {"yellow", "#FFFF00"}, {"lime", "#00FF00"}, {"brown", "#A52A2A"}};
    const QString text = QString::fromUtf8(stored);
    // Text that is not in the map goes to QColor as it is, so "#cd7f32" gives red 205, green 127,
    // blue 50. A theme using a further colour name needs an entry in the map, or Qt's own value is
    // what gets expected.
    const auto named = names.find(text);
    return QColor(named == names.end() ? text : named->second);
}

// Goes from the cascade to its first submenu and then to the entry at `position`, counted from 1.
// A missing cascade or submenu gives null, so callers verify the result before triggering it.
QAction* theme_entry(const TestApp& app, const QString& cascade, int position)
{
    QMenu* menu = cascade_menu(app.state->main_menu, cascade);
    QMenu* themes = menu ? submenu_at(menu, 1) : nullptr;
    return themes ? action_at(themes, position) : nullptr;
}

// Activation and focus arrive through the event loop, so both are waited for. Tests that look at
// the cursor or compare grabs call this first.
void show_active(TestApp& app)
{
    app.state->root->show();
    QApplication::setActiveWindow(app.state->root);
    QVERIFY(QTest::qWaitForWindowActive(app.state->root));
    QTRY_VERIFY(app.text().hasFocus());
}

/// Only the widget's own background, without its children.
QColor own_background(QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. Starting from transparent means a widget that paints no
    // background leaves alpha 0 at the centre, which cannot equal an opaque theme colour.
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Counts exact matches only: the blended pixels at the edge of a smoothed glyph are not included.
int count_pixels(const QImage& image, const QColor& color)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == color;
    }
    return count;
}

// Shared by three tests, each reading only some of the columns. QFETCH finds a column by name and
// type, so a renamed column must be renamed in those tests as well.
void add_theme_columns()
{
    QTest::addColumn<QString>("cascade");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text_bg");
    QTest::addColumn<QString>("text_fg");
    QTest::addColumn<QString>("cursor");
    QTest::addColumn<QString>("select_bg");
    QTest::addColumn<bool>("festive");
    for (const ExpectedTheme& t : expected_themes) {
        // The values must be streamed in the order the columns were added above. Naming the row by
        // its key makes a failure show which theme it was.
        QTest::newRow(t.key) << QString::fromUtf8(t.cascade) << t.position << QString::fromUtf8(t.label)
                             << QString::fromUtf8(t.key) << QString::fromUtf8(t.text_bg)
                             << QString::fromUtf8(t.text_fg) << QString::fromUtf8(t.cursor)
                             << QString::fromUtf8(t.select_bg) << t.festive;
    }
}

}  // namespace

class TestThemeCatalogue : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test pairs a test with the slot of the same name plus "_data", so each test run over the
    // table needs its own forwarding slot.
    void catalogue_matches_the_expected_table_data() { add_theme_columns(); }
    void catalogue_matches_the_expected_table();
    void catalogue_is_in_menu_order();
    void colour_names_have_their_css_values_data();
    void colour_names_have_their_css_values();
    void menu_entry_data() { add_theme_columns(); }
    void menu_entry();
    void theme_sub_cascades_come_first();
    void every_key_from_exactly_one_entry();
    void applying_gives_the_four_colours_data() { add_theme_columns(); }
    void applying_gives_the_four_colours();
    void festive_background_survives_later_themes();
    void lyshaz_tema_is_white_on_white_and_selects_on_yellow();
    void dark_at_start_changes_nothing_visible();
    void unknown_key_is_refused();
};

void TestThemeCatalogue::initTestCase()
{
    // The painted cursor then never blinks off between a change and a grab.
    QApplication::setCursorFlashTime(0);
}

void TestThemeCatalogue::catalogue_matches_the_expected_table()
{
    QFETCH(QString, cascade);
    QFETCH(int, position);
    QFETCH(QString, label);
    QFETCH(QString, key);
    QFETCH(QString, text_bg);
    QFETCH(QString, text_fg);
    QFETCH(QString, cursor);
    QFETCH(QString, select_bg);
    QFETCH(bool, festive);

    const Theme& theme = view_color(key);
    QCOMPARE(theme.key, key);
    QCOMPARE(theme.label, label);
    // Compares the stored strings, not the colours they stand for, so another spelling of the same
    // colour fails.
    QCOMPARE(theme.text_bg, text_bg);
    QCOMPARE(theme.text_fg, text_fg);
    QCOMPARE(theme.cursor, cursor);
    QCOMPARE(theme.select_bg, select_bg);
    QCOMPARE(theme.festive, festive);
    QCOMPARE(cascade_label(theme.cascade), cascade);
    QCOMPARE(theme.position, position);
}

void TestThemeCatalogue::catalogue_is_in_menu_order()
{
    // Comes before the loop because a failed QCOMPARE leaves the function, which keeps the index
    // below within both tables.
    QCOMPARE(view_colors().size(), std::size(expected_themes));
    for (std::size_t i = 0; i < std::size(expected_themes); ++i)
        QCOMPARE(view_colors()[i].key, QString::fromUtf8(expected_themes[i].key));
}

void TestThemeCatalogue::colour_names_have_their_css_values_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("value");
    QTest::newRow("yellow") << "yellow" << QColor(0xFF, 0xFF, 0x00);
    QTest::newRow("black") << "black" << QColor(0x00, 0x00, 0x00);
    QTest::newRow("white") << "white" << QColor(0xFF, 0xFF, 0xFF);
    QTest::newRow("lime") << "lime" << QColor(0x00, 0xFF, 0x00);
    QTest::newRow("brown") << "brown" << QColor(0xA5, 0x2A, 0x2A);
}

void TestThemeCatalogue::colour_names_have_their_css_values()
{
    QFETCH(QString, name);
    QFETCH(QColor, value);
    // Here Qt itself reads the name. Together with the map in css() this ties the names in the
    // catalogue to fixed values.
    QCOMPARE(QColor(name), value);
}

void TestThemeCatalogue::menu_entry()
{
    QFETCH(QString, cascade);
    QFETCH(int, position);
    QFETCH(QString, label);
    QFETCH(QString, key);

    TestApp app;
    QMenu* menu = cascade_menu(app.state->main_menu, cascade);
    QVERIFY(menu);
    // The theme submenu is the first one in its cascade; theme_entry relies on the same place.
    QMenu* themes = submenu_at(menu, 1);
    QVERIFY(themes);
    QCOMPARE(themes->title(), QStringLiteral("Тема"));
    QAction* entry = action_at(themes, position);
    QVERIFY(entry);
    QVERIFY(!entry->menu());
    QCOMPARE(entry->text(), label);
    // This is the string the other tests hand to app.trigger to choose a theme.
    QCOMPARE(entry->objectName(), QStringLiteral("chenge_theme:") + key);
}

void TestThemeCatalogue::theme_sub_cascades_come_first()
{
    TestApp app;
    const struct {
        QString cascade;
        QString name;
        // 13 and 8 add up to the 21 rows of the expected table, so a new theme changes both that
        // table and one of these numbers.
        qsizetype entries;
    } expected[] = {{"Вид", "view_theme", 13}, {"Вид2", "view2_theme", 8}};
    for (const auto& e : expected) {
        QMenu* menu = cascade_menu(app.state->main_menu, e.cascade);
        QVERIFY(menu);
        QMenu* themes = submenu_at(menu, 1);
        QVERIFY(themes);
        QCOMPARE(themes->objectName(), e.name);
        QCOMPARE(themes->title(), QStringLiteral("Тема"));
        QCOMPARE(themes->actions().size(), e.entries);
        QVERIFY(!themes->isTearOffEnabled());
        for (QAction* action : themes->actions()) {
            // With separators and nested menus ruled out, the number of actions is the number of
            // themes.
            QVERIFY(!action->isSeparator());
            QVERIFY(!action->menu());
        }
    }
}

void TestThemeCatalogue::every_key_from_exactly_one_entry()
{
    TestApp app;
    std::map<QString, int> uses;
    // Searches the commands of the whole main menu, so a second entry for a theme is counted
    // wherever it sits.
    for (QAction* action : command_entries(app.state->main_menu)) {
        if (action->objectName().startsWith(QStringLiteral("chenge_theme:")))
            ++uses[action->objectName().mid(13)];
    }
    // Must precede the loop, since uses[...] adds a missing key with the value 0. The size reveals
    // extra keys here, and a missing one then fails below as 0 against 1.
    QCOMPARE(uses.size(), std::size(expected_themes));
    for (const ExpectedTheme& t : expected_themes)
        QCOMPARE(uses[QString::fromUtf8(t.key)], 1);
}

void TestThemeCatalogue::applying_gives_the_four_colours()
{
    QFETCH(QString, cascade);
    QFETCH(int, position);
    QFETCH(QString, text_bg);
    QFETCH(QString, text_fg);
    QFETCH(QString, cursor);
    QFETCH(QString, select_bg);
    QFETCH(bool, festive);
    // qPrintable points into a temporary that lives until the end of the statement; css() returns
    // a colour of its own, so nothing is left pointing to it.
    const QColor bg = css(qPrintable(text_bg));
    const QColor fg = css(qPrintable(text_fg));
    const QColor cursor_color = css(qPrintable(cursor));
    const QColor selection = css(qPrintable(select_bg));

    TestApp app;
    show_active(app);
    TextArea& text = app.text();
    QMainWindow* root = app.state->root;
    QWidget* frame = app.state->f_text;
    text.set_content(QStringLiteral("Hello Привет\nsecond line"));
    // Copies of everything that must stay the same are taken before the theme is applied, because
    // the starting values come from the program and the toolkit's style.
    const QFont font = text.font();
    const QColor highlighted_text = text.palette().color(QPalette::HighlightedText);
    const QPalette root_before = root->palette();
    const QPalette frame_before = frame->palette();
    const QColor menu_bar_before = app.state->main_menu->palette().color(QPalette::Window);
    const QColor scroll_before = app.state->scroll->palette().color(QPalette::Window);

    QAction* entry = theme_entry(app, cascade, position);
    QVERIFY(entry);
    // Triggers the menu action itself, so the connection from the entry to the theme is tested
    // along with the colours.
    entry->trigger();

    QCOMPARE(text.background(), bg);
    QCOMPARE(text.text_color(), fg);
    QCOMPARE(text.cursor_color(), cursor_color);
    QCOMPARE(text.selection_background(), selection);
    // palette().color(role) reads the active group while the window is active, so the inactive
    // group is asked for by name: the selection must keep its colour when the window loses focus.
    QCOMPARE(text.palette().color(QPalette::Inactive, QPalette::Highlight), selection);
    // The program never sets the colour of selected text.
    QCOMPARE(text.palette().color(QPalette::HighlightedText), highlighted_text);
    // Font, content and opacity are untouched.
    QCOMPARE(text.font(), font);
    QCOMPARE(text.content(), QStringLiteral("Hello Привет\nsecond line"));
    QCOMPARE(root->windowOpacity(), 1.0);

    if (festive) {
        QCOMPARE(root->palette().color(QPalette::Window), bg);
        QCOMPARE(frame->palette().color(QPalette::Window), bg);
        // The palette alone is not enough: a child widget such as the frame fills itself with its
        // window colour only when this flag is on. own_background below then confirms the colour
        // in painted pixels.
        QVERIFY(root->autoFillBackground());
        QVERIFY(frame->autoFillBackground());
        QCOMPARE(own_background(root), bg);
        QCOMPARE(own_background(frame), bg);
    } else {
        // The app is new and no festive theme came before, so the whole palette must equal the
        // copy, not just the window colour.
        QCOMPARE(root->palette(), root_before);
        QCOMPARE(frame->palette(), frame_before);
        QVERIFY(!root->autoFillBackground());
        QVERIFY(!frame->autoFillBackground());
    }
    // The menu bar and the scroll bar never take the window's colour.
    QCOMPARE(app.state->main_menu->palette().color(QPalette::Window), menu_bar_before);
    QCOMPARE(app.state->scroll->palette().color(QPalette::Window), scroll_before);

    // What is painted: background, text, cursor at the start of line 2, and a selection of "Hello".
    text.set_cursor(text.buffer().line_start(1));
    QTRY_VERIFY(text.cursor_shown());
    QImage image = text.viewport()->grab().toImage();
    // The bottom right corner lies well away from the two short lines, so only background is
    // painted there.
    QCOMPARE(image.pixelColor(image.width() - 3, image.height() - 3), bg);
    const QRect caret = text.cursor_rect();
    QCOMPARE(image.pixelColor(caret.left(), caret.center().y()), cursor_color);
    QVERIFY(count_pixels(image, fg) > 0);

    const QRect first_line = text.rect_at(0);
    // The cursor goes to 5 with the other end of the selection at 0, which selects "Hello". The
    // cursor's left edge is then where the selection must stop.
    text.set_cursor(5, 0);
    const int hello_right = text.cursor_rect().left();
    image = text.viewport()->grab().toImage();
    // Glyphs leave the top rows of the line free: there the selection's own background shows.
    QCOMPARE(image.pixelColor(first_line.left() + 2, first_line.top() + 1), selection);
    // Twenty pixels past the selection, on the same row, the plain background must show: the
    // highlight covers the selected text, not the full line.
    QCOMPARE(image.pixelColor(hello_right + 20, first_line.top() + 1), bg);
}

void TestThemeCatalogue::festive_background_survives_later_themes()
{
    TestApp app;
    QMainWindow* root = app.state->root;
    QWidget* frame = app.state->f_text;
    const QColor snow(0xE6, 0xF7, 0xFF);

    // "snow" colours the window, the frame and the text area #E6F7FF; "light" then turns only the
    // text area white.
    app.trigger(QStringLiteral("chenge_theme:snow"));
    app.trigger(QStringLiteral("chenge_theme:light"));
    QCOMPARE(app.text().background(), QColor(0xFF, 0xFF, 0xFF));
    QCOMPARE(app.text().text_color(), QColor(0, 0, 0));
    QCOMPARE(root->palette().color(QPalette::Window), snow);
    QCOMPARE(frame->palette().color(QPalette::Window), snow);
    QCOMPARE(own_background(root), snow);
    QCOMPARE(own_background(frame), snow);

    // Another festive theme replaces it; non-festive ones keep whichever was last.
    app.trigger(QStringLiteral("chenge_theme:christmas"));
    app.trigger(QStringLiteral("chenge_theme:dark"));
    app.trigger(QStringLiteral("chenge_theme:python"));
    // #1E4D2B is the background of "christmas". The text area has meanwhile moved on to the
    // #0E0004 of "python", so the two colours no longer match.
    QCOMPARE(root->palette().color(QPalette::Window), QColor(0x1E, 0x4D, 0x2B));
    QCOMPARE(frame->palette().color(QPalette::Window), QColor(0x1E, 0x4D, 0x2B));
    QCOMPARE(app.text().background(), QColor(0x0E, 0x00, 0x04));
}

void TestThemeCatalogue::lyshaz_tema_is_white_on_white_and_selects_on_yellow()
{
    TestApp app;
    show_active(app);
    TextArea& text = app.text();
    text.set_content(QStringLiteral("Привет, мир!\nHello, world!"));
    QAction* entry = theme_entry(app, QStringLiteral("Вид"), 12);
    QVERIFY(entry);
    QCOMPARE(entry->text(), QStringLiteral("\"Лучшая тема\""));
    entry->trigger();
    // Without this wait the grab could be taken with no cursor in it, and an all-white image would
    // say nothing about the cursor's colour.
    QTRY_VERIFY(text.cursor_shown());

    // Text and cursor cannot be seen: every pixel is white.
    QImage image = text.viewport()->grab().toImage();
    const QColor white(0xFF, 0xFF, 0xFF);
    QCOMPARE(count_pixels(image, white), image.width() * image.height());

    text.select_all();
    image = text.viewport()->grab().toImage();
    QVERIFY(count_pixels(image, QColor(0xFF, 0xFF, 0x00)) > 200);
    // Only white and yellow and their blends (the selected text keeps the toolkit's colour).
    const QColor selected_text = text.palette().color(QPalette::HighlightedText);
    // Blending white with yellow changes only the blue part, for example halfway to (255, 255,
    // 128), so red and green must stay 255. This holds only if the selected text is white, hence
    // the condition.
    if (selected_text == white) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                QVERIFY(c.red() == 255 && c.green() == 255);
            }
        }
    }
}

// Shows that a new program already looks like "dark": applying it must leave the palette, the
// cursor colour and every pixel of the window as they were.
void TestThemeCatalogue::dark_at_start_changes_nothing_visible()
{
    TestApp app;
    show_active(app);
    TextArea& text = app.text();
    QTRY_VERIFY(text.cursor_shown());
    const QImage before = app.state->root->grab().toImage();
    const QPalette palette = text.palette();
    const QColor cursor = text.cursor_color();

    app.trigger(QStringLiteral("chenge_theme:dark"));
    // Both grabs need the cursor in the same state, so it is waited for again after the theme is
    // applied.
    QTRY_VERIFY(text.cursor_shown());
    QCOMPARE(text.palette(), palette);
    QCOMPARE(text.cursor_color(), cursor);
    QCOMPARE(app.state->root->grab().toImage(), before);
}

void TestThemeCatalogue::unknown_key_is_refused()
{
    TestApp app;
    const QColor before = app.text().background();
    // Calls the function directly, since no menu entry carries such a key. The exception must come
    // before the text background is touched, which the comparison after it checks.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, chenge_theme(*app.state, QStringLiteral("no such theme")));
    QCOMPARE(app.text().background(), before);
}

// Supplies a main() with a QApplication, which widgets need. The .moc file is included after it
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestThemeCatalogue)
#include "tst_theme_catalogue.moc"
