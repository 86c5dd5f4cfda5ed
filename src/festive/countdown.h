#pragma once

#include "core/menu_bar.h"

#include <QDateTime>
#include <QString>

class QLabel;

namespace vexlin {

struct AppState;

/// The time left from `now` to the next 1 January, 00:00:00, as a plain difference of calendar
/// date-times (the time zone of `now` plays no part), without the fraction of a second.
struct TimeLeft {
    qint64 days = 0;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
};
TimeLeft time_left_to_new_year(const QDateTime& now);

/// "🎄 До Нового Года: <days> д. HH:MM:SS 🎅" for the moment `now`.
QString countdown_text(const QDateTime& now);

/// Opens a new countdown window and runs its first tick at once.
void new_year_countdown(AppState& state);

/// One tick of one window: sets the label from the clock and arms the next tick 1000 ms later.
/// The timer belongs to the label, so a closed window ends its chain.
void update_countdown(AppState& state, QLabel* countdown_label);

/// "🎅 Обратный отсчет" of the New Year cascade.
MenuTable countdown_menu();

}  // namespace vexlin
