#include "festive/new_year_page.h"

#include "app/app_state.h"
#include "app/content.h"
#include "app/window_background.h"

#include <QApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace vexlin {

namespace {

QString repeated(const QString& unit, int times)
{
    QString row;
    for (int i = 0; i < times; ++i)
        row += unit;
    return row;
}

/// The UTF-16 position of line `line` (from 1), column `column` (code points, from 0); line
/// count + 1 stands for the end of the content. Only that one line is read.
int document_position(const QTextDocument& document, int line, int column)
{
    if (line > document.blockCount())
        return document.characterCount() - 1;
    const QTextBlock block = document.findBlockByNumber(line - 1);
    return block.position() + static_cast<int>(utf16_offset(block.text(), column));
}

/// Scrolls the text area so that `position` is in view, without moving the insertion cursor.
/// The vertical scroll bar of a plain-text edit counts display lines.
void scroll_to_position(TextArea& text, int position)
{
    QTextCursor target(text.document());
    target.setPosition(position);
    const QRect view = text.viewport()->rect();
    auto in_view = [&] {
        const QRect r = text.cursorRect(target);
        return r.top() >= 0 && r.bottom() <= view.bottom();
    };
    if (in_view())
        return;
    const QTextBlock block = target.block();
    int line = block.firstLineNumber();
    if (const QTextLayout* layout = block.layout(); layout && layout->lineCount() > 0)
        line += layout->lineForTextPosition(position - block.position()).lineNumber();
    QScrollBar* bar = text.verticalScrollBar();
    bar->setValue(line);
    // From the top of the view, step back until the position sits about mid-view (a view never
    // holds more than a few hundred lines).
    for (int step = 0; step < 500 && bar->value() > 0 && text.cursorRect(target).bottom() < view.height() / 2; ++step) {
        const int before = bar->value();
        bar->setValue(before - 1);
        if (!in_view()) {
            bar->setValue(before);
            break;
        }
    }
}

}  // namespace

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
    text.set_content(new_year_text());
}

void new_year_greeting(AppState& state)
{
    const QString& greeting = choose(state.random(), new_year_greetings());
    TextArea& text = *state.text_fild;
    QTextCursor end(text.document());
    end.movePosition(QTextCursor::End);
    end.insertText(QStringLiteral("\n\n") + greeting + QLatin1Char('\n'));
    scroll_to_position(text, end.position());
    state.dialogs().information(QStringLiteral("🎄 С Новым Годом!"), greeting);
}

void random_decoration(AppState& state)
{
    TextArea& text = *state.text_fild;
    QTextDocument& document = *text.document();
    bool blank = true;
    for (QTextBlock block = document.begin(); blank && block.isValid(); block = block.next())
        blank = trimmed_content(block.text()).isEmpty();
    if (blank)
        return;

    Random& random = state.random();
    const int lines = document.blockCount();
    const int line = random.uniform_int(1, lines + 1);
    const int line_length =
        line > lines ? 0 : static_cast<int>(code_point_length(document.findBlockByNumber(line - 1).text()));
    const int column = random.uniform_int(0, line_length);
    const QString& decoration = choose(random, decorations());

    const int position = document_position(document, line, column);
    QTextCursor insertion(&document);
    insertion.setPosition(position);
    insertion.insertText(decoration);
    scroll_to_position(text, position);
}

void auto_decorate(AppState& state)
{
    TextArea& text = *state.text_fild;
    QTextDocument& document = *text.document();
    // Past 20 UTF-16 units there are surely 10 code points; below that, count them.
    const int units = document.characterCount() - 1;
    if (units < 20 && code_point_length(text.content()) < 10)
        return;
    // Framing the old text in place costs the same at any size, unlike rewriting all of it. The
    // two rows are two edits, undone as one: a single edit would span the whole text, and the
    // layout would then visit every line (33-46 ms of a 100 MB text).
    QTextCursor edit(&document);
    edit.beginEditBlock();
    edit.movePosition(QTextCursor::Start);
    edit.insertText(tree_row() + QLatin1Char('\n'));
    edit.endEditBlock();
    edit.joinPreviousEditBlock();
    edit.movePosition(QTextCursor::End);
    edit.insertText(QStringLiteral("\n\n") + santa_row());
    edit.endEditBlock();
    // As after a whole new content: the cursor at its end, the view at its beginning.
    text.setTextCursor(edit);
    text.verticalScrollBar()->setValue(0);
    text.horizontalScrollBar()->setValue(0);
}

MenuTable new_year_page_menu()
{
    return {
        {Cascade::new_year, MenuItem::entry(1, QStringLiteral("🎄 Новогодняя тема"), QStringLiteral("new_year_theme"), new_year_theme)},
        {Cascade::new_year, MenuItem::entry(3, QStringLiteral("🎁 Поздравить"), QStringLiteral("new_year_greeting"), new_year_greeting)},
        {Cascade::new_year, MenuItem::entry(6, QStringLiteral("✨ Украсить текст"), QStringLiteral("random_decoration"), random_decoration)},
        {Cascade::new_year, MenuItem::entry(7, QStringLiteral("🎉 Авто-украшение"), QStringLiteral("auto_decorate"), auto_decorate)},
    };
}

}  // namespace vexlin
