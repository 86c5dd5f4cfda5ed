#include "festive/new_year_page.h"

#include "core/app_state.h"
#include "core/content.h"
#include "core/window_background.h"

#include <QApplication>

namespace vexlin {

namespace {

// Appends `unit` to an empty row `times` times, so zero or a negative count gives an empty string.
QString repeated(const QString& unit, int times)
{
    QString row;
    for (int i = 0; i < times; ++i)
        row += unit;
    return row;
}

}  // namespace

// Ends in four spaces without a line end, so words typed at the very end line up under the prompt.
QString new_year_text()
{
    return QStringLiteral("\n")
        + QStringLiteral("    ╔══════════════════════════════════════╗\n")
        + QStringLiteral("    ║        🎄 С НОВЫМ ГОДОМ! 🎅         ║\n")
        + QStringLiteral("    ║                                      ║\n")
        + QStringLiteral("    ║  Пусть этот год принесет:            ║\n")
        + QStringLiteral("    ║  ❄️  Радость и веселье               ║\n")
        + QStringLiteral("    ║  🎁  Исполнение желаний              ║\n")
        + QStringLiteral("    ║  ✨  Новые возможности                ║\n")
        + QStringLiteral("    ║  ⛄  Здоровье и удачу                 ║\n")
        + QStringLiteral("    ║                                      ║\n")
        + QStringLiteral("    ╚══════════════════════════════════════╝\n")
        + QStringLiteral("\n")
        + QStringLiteral("    Начните писать здесь...\n")
        + QStringLiteral("    ");
}

// The list is a function-local static, so the returned reference stays valid after the call.
const std::array<QString, 5>& new_year_greetings()
{
    static const std::array<QString, 5> greetings = {
        QStringLiteral("🎄 С Новым Годом! Пусть сбудутся все мечты! 🎅"),
        QStringLiteral("✨ Желаю счастья, здоровья и удачи в Новом Году! 🎁"),
        QStringLiteral("❄️ Пусть Новый Год принесет много радостных моментов! ⛄"),
        QStringLiteral("🎉 С наступающим! Пусть каждый день будет волшебным! 🎊"),
        QStringLiteral("🌟 Новых достижений и ярких впечатлений в Новом Году! ✨"),
    };
    return greetings;
}

const std::array<QString, 10>& decorations()
{
    static const std::array<QString, 10> list = {
        QStringLiteral("🎄"), QStringLiteral("🎅"), QStringLiteral("❄️"), QStringLiteral("⛄"), QStringLiteral("🎁"),
        QStringLiteral("✨"), QStringLiteral("🎉"), QStringLiteral("🌟"), QStringLiteral("🦌"), QStringLiteral("🔔"),
    };
    return list;
}

QString tree_row()
{
    return repeated(QStringLiteral("🎄"), 40);
}

QString santa_row()
{
    return repeated(QStringLiteral("🎅"), 40);
}

void new_year_theme(AppState& state)
{
    TextArea& text = *state.text_fild;
    text.set_cursor_color(QColor(QStringLiteral("#C8102E")));
    text.set_selection_background(QColor(QStringLiteral("#1E4D2B")));
    set_window_background(state, QColor(QStringLiteral("#0C2340")));
    // The user's text is replaced without a question, so the replacement is one undo step: an
    // accidental press loses nothing.
    text::TextBuffer& buffer = text.buffer();
    buffer.begin_undo_group();
    buffer.remove(0, buffer.size());
    buffer.insert(0, new_year_text());
    buffer.end_undo_group();
    // As after a whole new content: the cursor at its end, the view at its beginning.
    text.set_cursor(buffer.size());
    text.scroll_to_top();
}

void new_year_greeting(AppState& state)
{
    const QString& greeting = choose(state.random(), new_year_greetings());
    TextArea& text = *state.text_fild;
    text::TextBuffer& buffer = text.buffer();
    // Text "abc" becomes "abc", an empty line, the greeting and a final line end.
    buffer.insert(buffer.size(), QStringLiteral("\n\n") + greeting + QLatin1Char('\n'));
    // The size is read again because the insertion moved the end.
    text.ensure_visible(buffer.size());
    state.dialogs().information(QStringLiteral("🎄 С Новым Годом!"), greeting);
}

void random_decoration(AppState& state)
{
    TextArea& text = *state.text_fild;
    text::TextBuffer& buffer = text.buffer();
    // Equal bounds mean nothing is left after trimming, so a blank text stays untouched.
    const auto [from, to] = text.trimmed_bounds();
    if (from == to)
        return;

    Random& random = state.random();
    const qint64 lines = buffer.line_count();
    // Lines count from 1 here, while `line_text` counts from 0. With three lines, a draw of 4
    // means the end of the content.
    const int line = random.uniform_int(1, int(lines + 1));
    // The length counts code points, so an emoji made of a surrogate pair adds one column, not
    // two. The end-of-content case takes 0 without reading a line past the last.
    const int line_length = line > lines ? 0 : int(code_point_length(buffer.line_text(line - 1)));
    const int column = random.uniform_int(0, line_length);
    const QString& decoration = choose(random, decorations());

    // Line count + 1 stands for the end of the content.
    const qint64 position = line > lines ? buffer.size() : buffer.point_to_offset({line, column});
    buffer.insert(position, decoration);
    text.ensure_visible(position);
}

void auto_decorate(AppState& state)
{
    TextArea& text = *state.text_fild;
    text::TextBuffer& buffer = text.buffer();
    // Past 20 UTF-16 units there are surely 10 code points; below that, count them.
    if (buffer.size() < 20 && code_point_length(text.content()) < 10)
        return;
    // Framing the old text in place costs the same at any size, unlike rewriting all of it; the
    // two rows are undone as one.
    buffer.begin_undo_group();
    // Ten plain characters grow to 173 UTF-16 units: 80 for the trees, 1 line end, the 10, 2 line
    // ends and 80 for the Santas. Nothing detects an existing frame, so a second run adds another
    // around it.
    buffer.insert(0, tree_row() + QLatin1Char('\n'));
    buffer.insert(buffer.size(), QStringLiteral("\n\n") + santa_row());
    buffer.end_undo_group();
    // As after a whole new content: the cursor at its end, the view at its beginning.
    text.set_cursor(buffer.size());
    // Comes after the cursor is set, so that the view ends at the top even if placing the cursor
    // scrolls.
    text.scroll_to_top();
}

MenuTable new_year_page_menu()
{
    // Positions 2, 4 and 5 are skipped, as other tables, such as that of `greeting_card_menu`, add
    // to the same cascade.
    return {
        {Cascade::new_year, MenuItem::entry(1, QStringLiteral("🎄 Новогодняя тема"), QStringLiteral("new_year_theme"), new_year_theme)},
        {Cascade::new_year, MenuItem::entry(3, QStringLiteral("🎁 Поздравить"), QStringLiteral("new_year_greeting"), new_year_greeting)},
        {Cascade::new_year, MenuItem::entry(6, QStringLiteral("✨ Украсить текст"), QStringLiteral("random_decoration"), random_decoration)},
        {Cascade::new_year, MenuItem::entry(7, QStringLiteral("🎉 Авто-украшение"), QStringLiteral("auto_decorate"), auto_decorate)},
    };
}

}  // namespace vexlin
