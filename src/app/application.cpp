/*
 * Builds the main window with its menu bar, text area and outer scroll bar, and keeps their
 * handles in one `AppState`. Qt parents own the widgets; the record only watches them through
 * `QPointer`. The text is filled in before the scroll bars are linked, and shortcuts and the
 * December notice come last, once the widgets they rely on exist.
 */
#include "app/application.h"

#include "core/guard.h"
#include "app/shortcuts.h"
#include "app/start_page.h"
#include "core/text_area.h"
#include "appearance/opacity.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QSignalBlocker>

namespace vexlin {

namespace {

/// The text area's own scroll bar stays hidden; the frame's bar beside it mirrors it both ways.
void link_scroll_bar(TextArea* text, QScrollBar* scroll)
{
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QScrollBar* inner = text->verticalScrollBar();
    // The view may move its bar with signals blocked, so every chance to catch up is taken.
    auto mirror = [inner, scroll] {
        // Blocked because `setRange` and `setValue` may change the outer bar's value, which would
        // otherwise be sent straight back to the inner bar.
        const QSignalBlocker blocker(scroll);
        // The range goes first since `setValue` clamps to it: with the default 0 to 99, an inner
        // value of 300 would become 99.
        scroll->setRange(inner->minimum(), inner->maximum());
        scroll->setPageStep(inner->pageStep());
        scroll->setSingleStep(inner->singleStep());
        scroll->setValue(inner->value());
    };
    // The start page is already in place, so no signal would report the range it gave.
    mirror();
    QObject::connect(inner, &QScrollBar::rangeChanged, scroll, mirror);
    QObject::connect(inner, &QScrollBar::valueChanged, scroll, mirror);
    QObject::connect(text, &text::TextView::view_moved, scroll, mirror);
    QObject::connect(scroll, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
}

void apply_start_look(TextArea* text)
{
    text->set_background(QColor(QStringLiteral("black")));
    text->set_text_color(QColor(QStringLiteral("lime")));
    text->set_cursor_color(QColor(QStringLiteral("brown")));
    text->set_selection_background(QColor(QStringLiteral("#8D917A")));
    text->set_text_font(QFont(QStringLiteral("Arial"), 14, QFont::Bold));
}

}  // namespace

QString window_title()
{
    return QStringLiteral("🎄 Текстовый редактор Vexlin Pro 🎅");
}

std::unique_ptr<AppState> create_application(Services services)
{
    // On the heap, so references to the record held by the shortcut filter and the timer stay
    // valid after the return.
    auto state = std::make_unique<AppState>(services);

    auto* root = new QMainWindow;
    root->setObjectName(QStringLiteral("root"));
    root->setAttribute(Qt::WA_DeleteOnClose);
    root->setWindowTitle(window_title());
    root->resize(650, 700);
    root->setMinimumSize(400, 300);
    root->setAccessibleName(window_title());
    prepare_opacity(root);
    state->root = root;

    state->main_menu = root->menuBar();
    state->main_menu->setObjectName(QStringLiteral("main_menu"));
    state->main_menu->setAccessibleName(QStringLiteral("Главное меню"));
    fill_menu_bar(*state, menu_tables());

    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("f_text"));
    root->setCentralWidget(frame);
    state->f_text = frame;
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* text = new TextArea(frame);
    text->setAccessibleName(QStringLiteral("Текст документа"));
    apply_start_look(text);
    layout->addWidget(text, 1);
    state->text_fild = text;
    text->set_content(new_year_message());
    text->setFocus();

    auto* scroll = new QScrollBar(Qt::Vertical, frame);
    scroll->setObjectName(QStringLiteral("scroll"));
    scroll->setAccessibleName(QStringLiteral("Прокрутка текста"));
    layout->addWidget(scroll);
    state->scroll = scroll;
    link_scroll_bar(text, scroll);

    install_shortcuts(*state);

    arm_december_notice(*state);
    return state;
}

void arm_december_notice(AppState& state)
{
    // The month is read once: a start on 30 November just before midnight arms nothing.
    if (state.clock().now().date().month() != 12)
        return;
    state.timers().single_shot(1000, state.root, guarded("december_notice", [&state] {
        state.dialogs().information(december_notice_title(), december_notice_message());
    }));
}

}  // namespace vexlin
