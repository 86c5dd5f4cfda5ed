/*
 * Connects the music menu entries to the mixer and dialog services held by the application state.
 * Each play command settles on a path first and touches the mixer only afterwards, so a cancelled
 * dialog leaves the current piece playing.
 */
#include "music/music_player.h"

#include "core/app_state.h"

#include <QFileInfo>

namespace vexlin {

// The order is the priority: the first name that exists wins, even if later ones exist too.
QStringList new_year_song_names()
{
    return {
        QStringLiteral("jingle_bells.mp3"),
        QStringLiteral("last_christmas.mp3"),
        QStringLiteral("all_i_want_for_christmas.mp3"),
        QStringLiteral("happy_new_year.mp3"),
    };
}

std::vector<FileFilter> music_filters()
{
    return {
        {QStringLiteral("Audio Files"), QStringLiteral("*.mp3")},
        {QStringLiteral("Все файлы"), QStringLiteral("*.*")},
    };
}

// Unlike the general filter, this one also shows WAV files.
std::vector<FileFilter> new_year_music_filters()
{
    return {
        {QStringLiteral("Audio Files"), QStringLiteral("*.mp3 *.wav")},
        {QStringLiteral("Все файлы"), QStringLiteral("*.*")},
    };
}

void play_music(AppState& state)
{
    const auto path =
        state.dialogs().open_file_name({QStringLiteral("Выбор музыки"), music_filters(), QString(), QString()});
    if (!path)
        return;
    state.mixer().play(*path, endless_loops);
}

void stop_music(AppState& state)
{
    // SdlMixer only halts here; it keeps the piece loaded until the next play or its own
    // destruction.
    state.mixer().halt();
}

void play_new_year_music(AppState& state)
{
    for (const QString& name : new_year_song_names()) {
        // Existence is the only test: a directory or an unreadable file of that name is taken,
        // and its failing load ends the command.
        if (!QFileInfo::exists(name))
            continue;
        state.mixer().play(name, endless_loops);
        // Shown after play returns, so a song whose load throws is not announced as playing. A
        // song picked by hand below gets no such box.
        state.dialogs().information(QStringLiteral("🎵 Новогодняя музыка"), QStringLiteral("Играет: ") + name);
        return;
    }
    const auto path = state.dialogs().open_file_name(
        {QStringLiteral("Выберите новогоднюю музыку"), new_year_music_filters(), QString(), QString()});
    if (!path)
        return;
    state.mixer().play(*path, endless_loops);
}

MenuTable music_menu()
{
    // The third row goes to the New Year cascade, so this table feeds two menus.
    return {
        {Cascade::music, MenuItem::entry(1, QStringLiteral("Воспроизвести музыку"), QStringLiteral("play_music"), play_music)},
        {Cascade::music, MenuItem::entry(2, QStringLiteral("Выключить музыку"), QStringLiteral("stop_music"), stop_music)},
        {Cascade::new_year, MenuItem::entry(4, QStringLiteral("🎵 Новогодняя музыка"), QStringLiteral("play_new_year_music"),
                                            play_new_year_music)},
    };
}

}  // namespace vexlin
