/*
 * Shows fixed help texts through the dialogs service, each command opening one information box
 * under a shared title. `help_menu` ties the three commands to their rows; none of them changes
 * the document or the record.
 */
#include "app/help.h"

#include "core/app_state.h"

namespace vexlin {

namespace {

QString help_title()
{
    return QStringLiteral("Помощь");
}

}  // namespace

void help1_menu(AppState& state)
{
    state.dialogs().information(help_title(), QStringLiteral("В меню \"Файл\" вы можете сохранять файлы, открывать их, и закрывать блокнот."));
}

void help2_menu(AppState& state)
{
    state.dialogs().information(help_title(), QStringLiteral("В меню \"Вид\" вы можете выбирать темы, которые вам: по настроению, по вспоминании мемов и также чтобы посмотреть мемные шрифты."));
}

void help3_menu(AppState& state)
{
    // The key list is plain text, not built from the table in `shortcuts.cpp`, so a changed key
    // has to be edited in both places.
    state.dialogs().information(help_title(), QStringLiteral("Ctrl+C - Копировать\nCtrl+V - Вставить\nCtrl+X - Вырезать\nCtrl+N - Новогодняя тема\nCtrl+G - Поздравить\nCtrl+O - Открытие файла\nCtrl+S - Сохранить файл\nCtrl+E - Выход"));
}

MenuTable help_menu()
{
    return {
        {Cascade::help, MenuItem::entry(1, QStringLiteral("Меню \"Файл\""), QStringLiteral("help1_menu"), help1_menu)},
        {Cascade::help, MenuItem::entry(2, QStringLiteral("Меню \"Вид\""), QStringLiteral("help2_menu"), help2_menu)},
        {Cascade::help, MenuItem::entry(3, QStringLiteral("Горячие клавиши"), QStringLiteral("help3_menu"), help3_menu)},
    };
}

}  // namespace vexlin
