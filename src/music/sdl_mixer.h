#pragma once

#include "core/services.h"

struct _Mix_Music;

namespace vexlin {

/// The audio mixer of SDL2_mixer and its one music stream.
class SdlMixer : public Mixer {
public:
    SdlMixer() = default;
    ~SdlMixer() override;
    SdlMixer(const SdlMixer&) = delete;
    SdlMixer& operator=(const SdlMixer&) = delete;

    /// Opens the audio device with the library's default output settings. Throws Failure with
    /// SDL's reason and a hint for machines without a sound card.
    void open();

    void play(const QString& path, int loops) override;
    void halt() override;

    /// Whether a piece is playing now.
    bool playing() const;

private:
    _Mix_Music* music_ = nullptr;
    bool opened_ = false;
};

}  // namespace vexlin
