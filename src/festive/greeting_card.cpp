#include "festive/greeting_card.h"

#include "core/app_state.h"
#include "core/owned_window.h"
#include "core/content.h"
#include "core/guard.h"
#include "core/plain_text_edit.h"
#include "core/file_io.h"
#include "core/text_codec.h"
#include "core/emoji_font.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace vexlin {

namespace {

constexpr int text_columns = 50;
constexpr int text_lines = 10;

/// Puts `widget` into `column` centred, with `padx` free pixels left and right and `pady` above and
/// below; the spaces of neighbours add up rather than overlap.
void add_padded(QVBoxLayout* column, QWidget* widget, int padx, int pady)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(padx, pady, padx, pady);
    row->addStretch(1);
    row->addWidget(widget);
    row->addStretch(1);
    column->addLayout(row);
}

QPlainTextEdit* make_card_text(QWidget* window)
{
    auto* card_text = new PlainTextEdit(window);
    card_text->setObjectName(QStringLiteral("card_text"));
    card_text->setFont(with_colour_emoji(QFont(QStringLiteral("Arial"), 12)));
    card_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    card_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    card_text->setPlainText(card_template());
    // The area is as large as 10 lines of 50 average characters; it does not grow with the window.
    card_text->ensurePolished();
    const QFontMetrics metrics(card_text->font());
    const int chrome = 2 * (card_text->frameWidth() + qRound(card_text->document()->documentMargin()));
    card_text->setFixedSize(metrics.horizontalAdvance(QLatin1Char('0')) * text_columns + chrome,
                            metrics.lineSpacing() * text_lines + chrome);
    return card_text;
}

}  // namespace

QString card_template()
{
    return QStringList{
        QStringLiteral("Дорогой друг!"),
        QStringLiteral(""),
        QStringLiteral("Желаю тебе в Новом Году:"),
        QStringLiteral("• Счастья и здоровья"),
        QStringLiteral("• Удачи во всех делах"),
        QStringLiteral("• Исполнения желаний"),
        QStringLiteral(""),
        QStringLiteral("С наилучшими пожеланиями!"),
    }.join(QLatin1Char('\n'));
}

std::vector<FileFilter> card_filters()
{
    return {
        {QStringLiteral("Текстовые файлы"), QStringLiteral("*.txt")},
        {QStringLiteral("Все файлы"), QStringLiteral("*.*")},
    };
}

QString card_content(const QPlainTextEdit& card_text)
{
    // toPlainText() would turn no-break spaces into plain ones; keep them, and make every line
    // break (Return or Shift+Return) a line end.
    QString text = card_text.document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

void create_new_year_card(AppState& state)
{
    QWidget* window = create_owned_window(state, QStringLiteral("card_window"), QStringLiteral("🎄 Создать новогоднюю открытку"), QSize(600, 400));
    // The window's own sheet wins over any sheet it would inherit from the main window.
    window->setStyleSheet(QStringLiteral(
        "QWidget#card_window { background-color: #1E4D2B; }"
        "QLabel#card_heading { background-color: #1E4D2B; color: white; }"
        "QPlainTextEdit#card_text { background-color: #FFFAF0; color: #0C2340; }"
        "QPushButton#save_card_button { background-color: #C8102E; color: white;"
        " padding: 10px 20px; border: none; }"));

    auto* heading = new QLabel(QStringLiteral("🎅 Новогодняя Открытка 🎄"), window);
    heading->setObjectName(QStringLiteral("card_heading"));
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(with_colour_emoji(QFont(QStringLiteral("Comic Sans MS"), 20, QFont::Bold)));

    QPlainTextEdit* card_text = make_card_text(window);

    auto* button = new QPushButton(QStringLiteral("💾 Сохранить открытку"), window);
    button->setObjectName(QStringLiteral("save_card_button"));
    button->setFont(with_colour_emoji(QFont(QStringLiteral("Arial"), 12, QFont::Bold)));
    QObject::connect(button, &QPushButton::clicked, button,
                     guarded("save_card", [&state, text = QPointer<QPlainTextEdit>(card_text)] {
                         if (text)
                             save_card(state, *text);
                     }));

    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    add_padded(column, heading, 0, 10);
    add_padded(column, card_text, 20, 10);
    add_padded(column, button, 0, 10);
    column->addStretch(1);

    window->show();
}

void save_card(AppState& state, const QPlainTextEdit& card_text)
{
    // Trimmed before the dialog opens: what is saved is the text at the moment of the click.
    const QString text = trimmed_content(card_content(card_text));
    const auto path = state.dialogs().save_file_name(
        {QString(), card_filters(), QStringLiteral(".txt"), QStringLiteral("новогодняя_открытка.txt")});
    if (!path)
        return;
    // Always plain text, whatever extension the user typed.
    write_file_atomically(*path, encode_text(text));
    state.dialogs().information(QStringLiteral("✅ Готово!"), QStringLiteral("Открытка сохранена!"));
}

MenuTable greeting_card_menu()
{
    return {
        {Cascade::new_year, MenuItem::entry(5, QStringLiteral("💌 Создать открытку"), QStringLiteral("create_new_year_card"),
                                            create_new_year_card)},
    };
}

}  // namespace vexlin
