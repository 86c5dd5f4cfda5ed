/*
 * Checks the font catalogue on three levels: the table of keys, the menu entries that carry them,
 * and the font the text area ends up with after a command runs. The expected tables at the top
 * feed the data functions, which combine key stems with style suffixes into rows. Tests that touch
 * the window build their own TestApp, trigger a "chenge_fonts:" command and read the font back.
 * What the text area asks for and what the system really supplies are compared separately, because
 * the second depends on the installed fonts.
 */
#include "appearance/font_catalogue.h"
#include "menu_tree.h"
#include "test_app.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QTest>
#include <QTextLayout>

#include <map>
#include <set>

using namespace vexlin;
using namespace vexlin::test;

// Lets a FontStyle be stored in a test data column and fetched again. The macro has to stand
// outside any namespace and before the first use of the type in addColumn or QFETCH.
Q_DECLARE_METATYPE(vexlin::FontStyle)

namespace {

// The catalogue as it must be, written out independently of the code.
const char* const expected_keys[] = {
    "Christmas", "Snow", "NewYear", "CSMSbold", "Arialbold", "TNRbold", "Verdanabold", "Trebuchet MSbold",
    "Palatino Linotypebold", "Courier Newbold", "Impactbold", "Lucida Consolebold", "Tahomabold", "Latobold",
    "MS Sans Serif4bold", "ArialBlackbold", "Georgiabold", "Impact", "Lucida Console", "Tahoma", "Lato",
    "MS Sans Serif4", "ArialBlack", "Arial", "CSMS", "TNR", "Verdana", "Georgia", "Trebuchet MS",
    "Palatino Linotype", "Courier New", "Arialitalic", "CSMSitalic", "TNRitalic", "Verdanaitalic",
    "Trebuchet MSitalic", "Palatino Linotypeitalic", "Courier Newitalic", "Impactitalic",
    "Lucida Consoleitalic", "Tahomaitalic", "Latoitalic", "MS Sans Serif4italic", "ArialBlackitalic",
    "Georgiaitalic"};

// Key stem, then family name. Fourteen stems with three style suffixes give 42 keys; the three
// festive keys bring the total to 45.
const std::pair<const char*, const char*> expected_stems[] = {
    {"Arial", "Arial"}, {"CSMS", "Comic Sans MS"}, {"TNR", "Times New Roman"}, {"Verdana", "Verdana"},
    {"Georgia", "Georgia"}, {"Trebuchet MS", "Trebuchet MS"}, {"Palatino Linotype", "Palatino Linotype"},
    {"Courier New", "Courier New"}, {"Impact", "Impact"}, {"Lucida Console", "Lucida Console"},
    {"Tahoma", "Tahoma"}, {"Lato", "Lato"}, {"MS Sans Serif4", "MS Sans Serif4"}, {"ArialBlack", "Arial Black"}};

// Festive keys are not built from a stem and a suffix, so family, size and style are spelled out
// for each. NewYear is the one entry that is not 14 points.
const struct {
    const char* key;
    const char* family;
    int points;
    FontStyle style;
} expected_festive[] = {
    {"Christmas", "Comic Sans MS", 14, FontStyle::bold},
    {"Snow", "Arial", 14, FontStyle::italic},
    {"NewYear", "Times New Roman", 16, FontStyle::bold},
};

/// Menu labels and plain keys of the family rows of "Вид" and "Вид2".
const std::pair<const char*, const char*> view_families[] = {
    {"Arial", "Arial"}, {"Comic Sans MS", "CSMS"}, {"Times New Roman", "TNR"}, {"Verdana", "Verdana"},
    {"Georgia", "Georgia"}, {"Trebuchet MS", "Trebuchet MS"}, {"Palatino Linotype", "Palatino Linotype"},
    {"Courier New", "Courier New"}};
// Georgia is listed here as well as in view_families, so its keys can be reached from both
// cascades.
const std::pair<const char*, const char*> view2_families[] = {
    {"Impact", "Impact"}, {"Lucida Console", "Lucida Console"}, {"Tahoma", "Tahoma"}, {"Lato", "Lato"},
    {"MS Sans Serif4", "MS Sans Serif4"}, {"ArialBlack", "ArialBlack"}, {"Georgia", "Georgia"}};
const std::pair<const char*, const char*> festive_entries[] = {
    {"🎄 Рождественский", "Christmas"}, {"❄️ Снежный курсив", "Snow"}, {"🎉 Новогодний", "NewYear"}};

// Positions count from one. Position 1 holds the theme sub-menu, so the font sub-menus begin at 2.
// The suffix is what the sub-menu appends to a stem to form the key.
const struct {
    int position;
    const char* title;
    const char* suffix;
    const char* name;
} expected_sub_cascades[] = {
    {2, "Шрифты", "", "fonts"}, {3, "Жирные Шрифты", "bold", "bold_fonts"}, {4, "Курсивные Шрифты", "italic", "italic_fonts"}};

/// Finds the first menu entry for a font key by walking the menu bar.
QAction* font_entry(const TestApp& app, const QString& key)
{
    for (QAction* action : command_entries(app.state->main_menu)) {
        if (action->objectName() == QStringLiteral("chenge_fonts:") + key)
            return action;
    }
    // Null tells the caller that no entry has this key. The check is left to the test function,
    // since QVERIFY returns without a value and cannot be used in a function that returns a
    // pointer.
    return nullptr;
}

QString default_family()
{
    // QFontInfo gives the family actually matched, whereas QFont::family() would only repeat the
    // requested name.
    return QFontInfo(QGuiApplication::font()).family();
}

/// The family a catalogue family is drawn with: what the system maps it to, unless that is a
/// symbol font, which is no substitute for text.
QString expected_family(const QString& family, FontStyle style)
{
    // Weight and slant belong to the request because the system may choose another family for a
    // bold or italic face. The size is 14 even for NewYear, as only the family is read from the
    // result.
    const QFont wanted(family, 14, style == FontStyle::bold ? QFont::Bold : QFont::Normal, style == FontStyle::italic);
    const QString resolved = QFontInfo(wanted).family();
    if (QFontDatabase::writingSystems(resolved).contains(QFontDatabase::Symbol))
        return default_family();
    return resolved;
}

/// Extra height of a paragraph below its last line.
qreal paragraph_spacing(const TextArea& text)
{
    const QRectF last_row = text.row_rect(text.buffer().line_end(0));
    return text.row_rect(text.buffer().line_start(1)).top() - last_row.bottom();
}

}  // namespace

// Qt Test runs each private slot as a test and takes the rows for it from the slot of the same
// name ending in _data. Because every window test starts with a fresh TestApp, no font or theme
// carries over from one row to the next.
class TestFontCatalogue : public QObject {
    Q_OBJECT

private slots:
    void catalogue_has_the_45_keys();
    void catalogue_entry_data();
    void catalogue_entry();
    void menu_entry_data();
    void menu_entry();
    void sub_cascades_follow_the_themes();
    void the_48_entries_cover_all_45_keys();
    // Shares the catalogue's rows, so each key is checked once as a table entry and once as an
    // applied font.
    void applying_sets_the_font_data() { catalogue_entry_data(); }
    void applying_sets_the_font();
    void metric_aliases_through_fontconfig_data();
    void metric_aliases_through_fontconfig();
    void missing_family_falls_back_to_the_default_data();
    void missing_family_falls_back_to_the_default();
    void a_font_change_keeps_the_rest_of_the_look();
    void new_year_is_larger_than_tnr_bold();
    void festive_keys_equal_their_twins_data();
    void festive_keys_equal_their_twins();
    void unknown_key_is_refused();
};

void TestFontCatalogue::catalogue_has_the_45_keys()
{
    std::set<QString> expected;
    for (const char* key : expected_keys)
        expected.insert(QString::fromUtf8(key));
    // Guards the expected list itself: a key typed twice would collapse in the set and leave 44.
    QCOMPARE(expected.size(), std::size_t(45));
    std::set<QString> actual;
    for (const auto& [key, font] : fonts())
        actual.insert(key);
    // Comparing whole sets catches both a missing key and an extra one.
    QCOMPARE(actual, expected);
}

void TestFontCatalogue::catalogue_entry_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("points");
    QTest::addColumn<FontStyle>("style");
    const std::pair<const char*, FontStyle> suffixes[] = {
        {"", FontStyle::normal}, {"bold", FontStyle::bold}, {"italic", FontStyle::italic}};
    // Each stem yields three rows, for example "TNR", "TNRbold" and "TNRitalic", all with the
    // family "Times New Roman" at 14 points.
    for (const auto& [stem, family] : expected_stems) {
        for (const auto& [suffix, style] : suffixes) {
            const QString key = QString::fromUtf8(stem) + QString::fromUtf8(suffix);
            QTest::newRow(qPrintable(key)) << key << QString::fromUtf8(family) << 14 << style;
        }
    }
    for (const auto& f : expected_festive)
        QTest::newRow(f.key) << QString::fromUtf8(f.key) << QString::fromUtf8(f.family) << f.points << f.style;
}

void TestFontCatalogue::catalogue_entry()
{
    QFETCH(QString, key);
    QFETCH(QString, family);
    QFETCH(int, points);
    QFETCH(FontStyle, style);
    // The inner parentheses keep the commas of the braced initialiser from being read as further
    // macro arguments.
    QCOMPARE(catalogue_font(key), (CatalogueFont{family, points, style}));
}

void TestFontCatalogue::menu_entry_data()
{
    QTest::addColumn<QString>("cascade");
    QTest::addColumn<int>("sub_position");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("key");
    for (const auto& sub : expected_sub_cascades) {
        const QString suffix = QString::fromUtf8(sub.suffix);
        // Runs on through the festive entries and the families, so in the "Вид" fonts sub-menu the
        // festive ones take 1 to 3 and Arial is at 4. In the bold and italic sub-menus Arial is at
        // 1.
        int position = 0;
        if (sub.position == 2) {
            for (const auto& [label, key] : festive_entries) {
                ++position;
                QTest::addRow("Вид %s %d", sub.name, position)
                    << QStringLiteral("Вид") << sub.position << position << QString::fromUtf8(label) << QString::fromUtf8(key);
            }
        }
        for (const auto& [label, stem] : view_families) {
            ++position;
            // The label stays the same in all three sub-menus and only the key takes the suffix:
            // "Comic Sans MS" under the bold title stands for "CSMSbold".
            QTest::addRow("Вид %s %d", sub.name, position) << QStringLiteral("Вид") << sub.position << position
                                                          << QString::fromUtf8(label) << QString::fromUtf8(stem) + suffix;
        }
        // The second cascade has sub-menus of its own, so counting starts again.
        position = 0;
        for (const auto& [label, stem] : view2_families) {
            ++position;
            QTest::addRow("Вид2 %s %d", sub.name, position) << QStringLiteral("Вид2") << sub.position << position
                                                           << QString::fromUtf8(label) << QString::fromUtf8(stem) + suffix;
        }
    }
}

void TestFontCatalogue::menu_entry()
{
    QFETCH(QString, cascade);
    QFETCH(int, sub_position);
    QFETCH(int, position);
    QFETCH(QString, label);
    QFETCH(QString, key);

    TestApp app;
    QMenu* menu = cascade_menu(app.state->main_menu, cascade);
    QVERIFY(menu);
    QMenu* sub = submenu_at(menu, sub_position);
    QVERIFY(sub);
    QAction* entry = action_at(sub, position);
    QVERIFY(entry);
    // Has to be a command itself, not the opening of a further sub-menu.
    QVERIFY(!entry->menu());
    QCOMPARE(entry->text(), label);
    QCOMPARE(entry->objectName(), QStringLiteral("chenge_fonts:") + key);

    // The entry really applies its key.
    entry->trigger();
    QCOMPARE(app.text().font().pointSize(), catalogue_font(key).points);
    // The menu check alone would pass with an entry wired to another key's font; comparing the
    // resolved family after the trigger rules that out.
    QCOMPARE(QFontInfo(app.text().font()).family(), expected_family(catalogue_font(key).family, catalogue_font(key).style));
}

void TestFontCatalogue::sub_cascades_follow_the_themes()
{
    TestApp app;
    for (const QString& cascade : {QStringLiteral("Вид"), QStringLiteral("Вид2")}) {
        QMenu* menu = cascade_menu(app.state->main_menu, cascade);
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 4);
        QCOMPARE(submenu_at(menu, 1)->title(), QStringLiteral("Тема"));
        // Both cascades use the same titles, so the object names are told apart by prefix:
        // "view_fonts" against "view2_fonts".
        const QString prefix = cascade == QStringLiteral("Вид") ? QStringLiteral("view_") : QStringLiteral("view2_");
        for (const auto& row : expected_sub_cascades) {
            QMenu* sub = submenu_at(menu, row.position);
            QVERIFY(sub);
            QCOMPARE(sub->title(), QString::fromUtf8(row.title));
            QCOMPARE(sub->objectName(), prefix + QString::fromUtf8(row.name));
            QVERIFY(!sub->isTearOffEnabled());
            // "Вид2" has seven families in each sub-menu. "Вид" has eight, and its first font
            // sub-menu adds the three festive entries to make 11.
            const qsizetype expected = cascade == QStringLiteral("Вид2") ? 7 : row.position == 2 ? 11 : 8;
            QCOMPARE(sub->actions().size(), expected);
        }
    }
}

void TestFontCatalogue::the_48_entries_cover_all_45_keys()
{
    TestApp app;
    std::map<QString, int> uses;
    int entries = 0;
    for (QAction* action : command_entries(app.state->main_menu)) {
        if (!action->objectName().startsWith(QStringLiteral("chenge_fonts:")))
            continue;
        ++entries;
        // 13 is the length of "chenge_fonts:", so what remains is the bare key. A key met for the
        // first time starts from zero.
        ++uses[action->objectName().mid(13)];
    }
    // "Вид" gives 11 + 8 + 8 = 27 and "Вид2" gives 3 × 7 = 21, together 48.
    QCOMPARE(entries, 48);
    QCOMPARE(uses.size(), std::size_t(45));
    for (const char* key : expected_keys) {
        const QString k = QString::fromUtf8(key);
        // The three Georgia keys appear in both cascades, which accounts for the difference
        // between 48 entries and 45 keys. A key without an entry would read as 0 here and fail.
        QCOMPARE(uses[k], k.startsWith(QStringLiteral("Georgia")) ? 2 : 1);
    }
}

void TestFontCatalogue::applying_sets_the_font()
{
    QFETCH(QString, key);
    QFETCH(QString, family);
    QFETCH(int, points);
    QFETCH(FontStyle, style);

    TestApp app;
    QAction* entry = font_entry(app, key);
    QVERIFY(entry);
    entry->trigger();
    // Size, weight and slant are read from the matched font, so a substitute that lost the
    // requested style would fail as well.
    const QFontInfo info(app.text().font());
    QCOMPARE(info.pointSize(), points);
    QCOMPARE(info.bold(), style == FontStyle::bold);
    QCOMPARE(info.italic(), style == FontStyle::italic);
    QCOMPARE(info.family(), expected_family(family, style));
}

// Families are named outright here, because expected_family() would agree with whatever the system
// picked. The rows therefore pass only where these substitutes are installed and fontconfig maps
// to them.
void TestFontCatalogue::metric_aliases_through_fontconfig_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("family");
    QTest::newRow("Arial") << "Arial" << "Liberation Sans";
    QTest::newRow("Snow") << "Snow" << "Liberation Sans";
    QTest::newRow("TNRbold") << "TNRbold" << "Liberation Serif";
    QTest::newRow("NewYear") << "NewYear" << "Liberation Serif";
    QTest::newRow("Courier Newitalic") << "Courier Newitalic" << "Liberation Mono";
    QTest::newRow("Latobold") << "Latobold" << "Lato";
    QTest::newRow("CSMS") << "CSMS" << "Comic Neue";
    QTest::newRow("Christmas") << "Christmas" << "Comic Neue";
}

void TestFontCatalogue::metric_aliases_through_fontconfig()
{
    QFETCH(QString, key);
    QFETCH(QString, family);
    TestApp app;
    app.trigger(QStringLiteral("chenge_fonts:") + key);
    QCOMPARE(QFontInfo(app.text().font()).family(), family);
}

void TestFontCatalogue::missing_family_falls_back_to_the_default_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::newRow("MS Sans Serif4") << "MS Sans Serif4" << false << false;
    QTest::newRow("MS Sans Serif4bold") << "MS Sans Serif4bold" << true << false;
    QTest::newRow("MS Sans Serif4italic") << "MS Sans Serif4italic" << false << true;
    // fontconfig offers a dingbat font for Impact: that must not be taken for text.
    QTest::newRow("Impact") << "Impact" << false << false;
    // The styled variants are listed too, since matching is done per weight and slant and could
    // give a different family for each.
    QTest::newRow("Impactbold") << "Impactbold" << true << false;
    QTest::newRow("Impactitalic") << "Impactitalic" << false << true;
}

void TestFontCatalogue::missing_family_falls_back_to_the_default()
{
    QFETCH(QString, key);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    TestApp app;
    app.trigger(QStringLiteral("chenge_fonts:") + key);
    const QFontInfo info(app.text().font());
    // Only the family is replaced: the size of 14 and the requested bold or italic must survive
    // the fallback.
    QCOMPARE(info.family(), default_family());
    QCOMPARE(info.pointSize(), 14);
    QCOMPARE(info.bold(), bold);
    QCOMPARE(info.italic(), italic);
    QVERIFY(!QFontDatabase::writingSystems(info.family()).contains(QFontDatabase::Symbol));
}

void TestFontCatalogue::a_font_change_keeps_the_rest_of_the_look()
{
    TestApp app;
    // Shown, so that both lines are laid out where they show.
    app.state->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.state->root));
    TextArea& text = app.text();
    app.trigger(QStringLiteral("chenge_theme:peaches"));
    text.set_content(QStringLiteral("first paragraph\nsecond"));
    text.set_cursor(3);
    // The reference values are taken after the theme command, so the loop compares with the themed
    // look and not with the one at start-up.
    const QPalette palette = text.palette();
    const QColor cursor_color = text.cursor_color();
    const auto wrap = text.wrap_mode();
    QCOMPARE(paragraph_spacing(text), qreal(TextArea::spacing_below_lines));

    // The three keys vary family, weight, slant and, with NewYear, size. They are applied one
    // after another to the same text, so a drift that builds up over several changes would show as
    // well.
    for (const QString& key : {QStringLiteral("Courier Newbold"), QStringLiteral("NewYear"), QStringLiteral("Latoitalic")}) {
        app.trigger(QStringLiteral("chenge_fonts:") + key);
        QCOMPARE(text.palette(), palette);
        QCOMPARE(text.cursor_color(), cursor_color);
        QCOMPARE(text.inner_margin(), qreal(10));
        QCOMPARE(text.wrap_mode(), wrap);
        // The literal pins the value: if spacing_below_lines were changed, the check before the
        // loop would follow it but this one would fail.
        QCOMPARE(paragraph_spacing(text), qreal(10));
        QCOMPARE(text.content(), QStringLiteral("first paragraph\nsecond"));
        QCOMPARE(text.cursor_position(), 3);
        QCOMPARE(app.state->root->windowOpacity(), 1.0);
    }
}

void TestFontCatalogue::new_year_is_larger_than_tnr_bold()
{
    TestApp app;
    const QString sample = QStringLiteral("С Новым Годом! Happy New Year!");
    app.trigger(QStringLiteral("chenge_fonts:TNRbold"));
    // The metrics belong to the font they are built from, so they have to be taken before the next
    // command replaces it.
    const QFontMetricsF tnr(app.text().font());
    const QFontInfo tnr_info(app.text().font());
    app.trigger(QStringLiteral("chenge_fonts:NewYear"));
    const QFontMetricsF new_year(app.text().font());
    const QFontInfo new_year_info(app.text().font());

    // With family and weight equal, the size is the one intended difference left to explain the
    // larger measurements below.
    QCOMPARE(new_year_info.family(), tnr_info.family());
    QCOMPARE(new_year_info.bold(), tnr_info.bold());
    QCOMPARE(tnr_info.pointSize(), 14);
    QCOMPARE(new_year_info.pointSize(), 16);
    QVERIFY(new_year.height() > tnr.height());
    // 16 / 14 is about 1.14, so a factor of 1.1 demands a clear increase while leaving room for
    // glyph widths that do not scale exactly.
    QVERIFY(new_year.horizontalAdvance(sample) > tnr.horizontalAdvance(sample) * 1.1);
}

void TestFontCatalogue::festive_keys_equal_their_twins_data()
{
    QTest::addColumn<QString>("festive");
    QTest::addColumn<QString>("twin");
    QTest::newRow("Christmas") << "Christmas" << "CSMSbold";
    QTest::newRow("Snow") << "Snow" << "Arialitalic";
}

void TestFontCatalogue::festive_keys_equal_their_twins()
{
    QFETCH(QString, festive);
    QFETCH(QString, twin);
    TestApp app;
    app.trigger(QStringLiteral("chenge_fonts:") + festive);
    const QFont festive_font = app.text().font();
    // Moves to an unrelated font in between. Without this step the last comparison would also pass
    // if the twin's command did nothing.
    app.trigger(QStringLiteral("chenge_fonts:Verdana"));
    QVERIFY(app.text().font() != festive_font);
    app.trigger(QStringLiteral("chenge_fonts:") + twin);
    QCOMPARE(app.text().font(), festive_font);
    QCOMPARE(QFontInfo(app.text().font()).family(), QFontInfo(festive_font).family());
}

void TestFontCatalogue::unknown_key_is_refused()
{
    TestApp app;
    const QFont before = app.text().font();
    // "Wingdings" is not among the 45 keys. The function is called directly, as no menu entry
    // carries such a key.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, chenge_fonts(*app.state, QStringLiteral("Wingdings")));
    // The refusal must come before anything is applied, leaving the text area's font as it was.
    QCOMPARE(app.text().font(), before);
}

// Supplies main(), which creates the application object before any test runs; fonts and widgets
// depend on it. The .moc include is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestFontCatalogue)
#include "tst_font_catalogue.moc"
