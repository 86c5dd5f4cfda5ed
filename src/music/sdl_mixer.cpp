#include "music/sdl_mixer.h"

#include "core/errors.h"

#include <QFile>

#include <SDL.h>
#include <SDL_mixer.h>

#include <sys/stat.h>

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
    const QByteArray native = QFile::encodeName(path);
    // Opening a FIFO or a device would block the event loop or read without end; only regular
    // files go to the loader. A missing file is left to it, with its own reason.
    struct stat info {};
    if (::stat(native.constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        throw file_failure(path, S_ISDIR(info.st_mode) ? QStringLiteral("is a directory")
                                                       : QStringLiteral("is not a regular file"));
    }
    // The current piece plays on until the new one has loaded.
    Mix_Music* next = Mix_LoadMUS(native.constData());
    if (!next) {
        // The loader trusts the name's extension first; a file whose name claims another type
        // (a WAV called ".mp3") gets a second chance by its content.
        const QString by_name = QString::fromUtf8(Mix_GetError());
        SDL_RWops* source = SDL_RWFromFile(native.constData(), "rb");
        next = source ? Mix_LoadMUS_RW(source, 1) : nullptr;
        if (!next)
            throw file_failure(path, source ? by_name + QStringLiteral("; by content: ") + QString::fromUtf8(Mix_GetError())
                                            : by_name);
    }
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
