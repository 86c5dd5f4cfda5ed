#pragma once

#include "core/menu_bar.h"
#include "core/services.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace vexlin {

struct AppState;

/// Every piece plays without end until halted or replaced.
inline constexpr int endless_loops = -1;

/// The four songs the New Year entry looks for, in order, relative to the working directory.
QStringList new_year_song_names();

std::vector<FileFilter> music_filters();
std::vector<FileFilter> new_year_music_filters();

/// Asks for an audio file and plays it in place of the current piece.
void play_music(AppState& state);
/// Halts the music; with nothing playing nothing happens.
void stop_music(AppState& state);
/// Plays the first New Year song found in the working directory and says which; with none found,
/// asks for a file. A song that cannot be loaded ends the command: later names are not tried.
void play_new_year_music(AppState& state);

/// The "Музыка" cascade and "🎵 Новогодняя музыка" of the New Year cascade.
MenuTable music_menu();

}  // namespace vexlin
