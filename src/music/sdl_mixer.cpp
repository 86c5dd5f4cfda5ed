#include "music/sdl_mixer.h"

#include "app/errors.h"

#include <QFile>

#include <SDL.h>
#include <SDL_mixer.h>

namespace vexlin {

SdlMixer::~SdlMixer()
{
    if (music_) {
        Mix_HaltMusic();
        Mix_FreeMusic(music_);
    }
    if (opened_)
        Mix_CloseAudio();
}

void SdlMixer::open()
{
    // Otherwise SDL installs its own SIGINT/SIGTERM handlers and the program survives `kill`.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, MIX_DEFAULT_CHANNELS, 2048) != 0) {
        throw Failure(QStringLiteral("cannot open the audio device: %1 (without a sound card, run "
                                     "with SDL_AUDIODRIVER=dummy)")
                          .arg(QString::fromUtf8(Mix_GetError())));
    }
    opened_ = true;
}

void SdlMixer::play(const QString& path, int loops)
{
    Mix_Music* next = Mix_LoadMUS(QFile::encodeName(path).constData());
    if (!next)
        throw file_failure(path, QString::fromUtf8(Mix_GetError()));
    // The new piece takes the place of the old one: never two at once, and the old one is freed.
    Mix_HaltMusic();
    if (music_)
        Mix_FreeMusic(music_);
    music_ = next;
    if (Mix_PlayMusic(music_, loops) != 0)
        throw file_failure(path, QString::fromUtf8(Mix_GetError()));
}

void SdlMixer::halt()
{
    Mix_HaltMusic();
}

bool SdlMixer::playing() const
{
    return Mix_PlayingMusic() != 0;
}

}  // namespace vexlin
