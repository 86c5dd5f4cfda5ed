#include "festive/countdown.h"

#include "core/app_state.h"
#include "core/owned_window.h"
#include "core/guard.h"
#include "core/emoji_font.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace vexlin {

namespace {

constexpr int tick_ms = 1000;
constexpr qint64 seconds_per_day = 86400;

QString two_digits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

}  // namespace

TimeLeft time_left_to_new_year(const QDateTime& now)
{
    // Only the date and time fields count: QDateTime::secsTo would add the zone's offset change,
    // and the countdown must show the same plain difference on the days the clocks change.
    const QDate today = now.date();
    const QDate target(today.year() + 1, 1, 1);
    const qint64 ms_left =
        today.daysTo(target) * seconds_per_day * 1000 - now.time().msecsSinceStartOfDay();
    const qint64 seconds_left = ms_left / 1000;  // positive, so the fraction is dropped
    const qint64 rest = seconds_left % seconds_per_day;
    TimeLeft left;
    left.days = seconds_left / seconds_per_day;
    left.hours = static_cast<int>(rest / 3600);
    left.minutes = static_cast<int>(rest % 3600 / 60);
    left.seconds = static_cast<int>(rest % 60);
    return left;
}

QString countdown_text(const QDateTime& now)
{
    const TimeLeft left = time_left_to_new_year(now);
    return QStringLiteral("🎄 До Нового Года: ") + QString::number(left.days) + QStringLiteral(" д. ") +
           two_digits(left.hours) + QStringLiteral(":") + two_digits(left.minutes) +
           QStringLiteral(":") + two_digits(left.seconds) + QStringLiteral(" 🎅");
}

void new_year_countdown(AppState& state)
{
    QWidget* window = create_owned_window(state, QStringLiteral("countdown_window"), QStringLiteral("🎅 Новогодний отсчет!"), QSize(400, 150));
    // The window's own sheet wins over any sheet it would inherit from the main window.
    window->setStyleSheet(QStringLiteral("QWidget#countdown_window { background-color: #C8102E; }"
                                         "QLabel#countdown_label { background-color: #C8102E;"
                                         " color: white; }"));

    auto* countdown_label = new QLabel(window);
    countdown_label->setObjectName(QStringLiteral("countdown_label"));
    countdown_label->setFont(with_colour_emoji(QFont(QStringLiteral("Arial"), 16, QFont::Bold)));
    countdown_label->setTextFormat(Qt::PlainText);
    countdown_label->setAlignment(Qt::AlignCenter);
    countdown_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(countdown_label);

    window->show();
    update_countdown(state, countdown_label);
}

void update_countdown(AppState& state, QLabel* countdown_label)
{
    if (!countdown_label)
        return;
    countdown_label->setText(countdown_text(state.clock().now()));
    // The label is the timer's context: when the window is gone, the pending tick goes with it.
    state.timers().single_shot(tick_ms, countdown_label,
                               guarded("update_countdown", [&state, label = QPointer<QLabel>(countdown_label)] {
                                   update_countdown(state, label);
                               }));
}

MenuTable countdown_menu()
{
    return {
        {Cascade::new_year,
         MenuItem::entry(2, QStringLiteral("🎅 Обратный отсчет"), QStringLiteral("new_year_countdown"), new_year_countdown)},
    };
}

}  // namespace vexlin
