// MessageBeep: a short tone through the sound device, chosen by the beep type.
// Where the machine has no sound device (no ALSA devices and no sound server
// socket, or the audio system will not open) the beep is silent and nothing is
// logged. The tones are computed once; a beep only queues them.
#include "platform/backend/backend.h"
#include "platform/win32/win32.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#if __has_include(<SDL.h>)
#include <SDL.h>
#define VD_HAVE_SDL_AUDIO 1
#endif

namespace backend {

namespace {

std::atomic<uint64_t> g_beeps{0};

#ifdef VD_HAVE_SDL_AUDIO

constexpr int kRate = 22050;
constexpr int kSamples = kRate * 3 / 20; // 150 ms

struct Tone {
    int16_t samples[kSamples];
};

// Some sound server or device is there to talk to. Without one, opening the
// audio system only produces error chatter from the sound libraries.
bool SoundDeviceLikely() {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (std::getenv("SDL_AUDIODRIVER") != nullptr)
        return true;
    if (fs::exists("/dev/snd/controlC0", ec))
        return true;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        fs::path dir(runtime);
        if (fs::exists(dir / "pulse" / "native", ec) || fs::exists(dir / "pipewire-0", ec))
            return true;
    }
    return std::getenv("PULSE_SERVER") != nullptr;
}

void MakeTone(Tone& t, double hz) {
    const double kPi = 3.14159265358979323846;
    for (int i = 0; i < kSamples; ++i) {
        // 10 ms fade in and out so the tone does not click.
        double edge = std::min(i, kSamples - 1 - i) / (kRate * 0.010);
        double gain = edge < 1.0 ? edge : 1.0;
        t.samples[i] = static_cast<int16_t>(6000.0 * gain * std::sin(2.0 * kPi * hz * i / kRate));
    }
}

class Speaker {
  public:
    void Beep(UINT type) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!tried_) {
            tried_ = true;
            Open();
        }
        if (device_ == 0)
            return;
        const Tone& tone = ToneFor(type);
        SDL_ClearQueuedAudio(device_);
        SDL_QueueAudio(device_, tone.samples, sizeof tone.samples);
        SDL_PauseAudioDevice(device_, 0);
    }

  private:
    void Open() {
        if (!SoundDeviceLikely())
            return;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return;
        SDL_AudioSpec want{};
        want.freq = kRate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 1024;
        SDL_AudioSpec have{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return;
        }
        MakeTone(ok_, 880.0);
        MakeTone(error_, 330.0);
        MakeTone(warning_, 587.0);
        MakeTone(info_, 988.0);
    }

    const Tone& ToneFor(UINT type) const {
        switch (type & MB_ICONMASK) {
        case MB_ICONERROR:
            return error_;
        case MB_ICONWARNING:
        case MB_ICONQUESTION:
            return warning_;
        case MB_ICONINFORMATION:
            return info_;
        default:
            return ok_;
        }
    }

    std::mutex lock_;
    bool tried_ = false;
    SDL_AudioDeviceID device_ = 0;
    Tone ok_{}, error_{}, warning_{}, info_{};
};

Speaker& TheSpeaker() {
    static Speaker* speaker = new Speaker; // lives to the end of the program
    return *speaker;
}

#endif

} // namespace

uint64_t BeepCount() {
    return g_beeps.load();
}

} // namespace backend

BOOL MessageBeep(UINT type) {
    ++backend::g_beeps;
#ifdef VD_HAVE_SDL_AUDIO
    backend::TheSpeaker().Beep(type);
#else
    (void)type;
#endif
    return TRUE;
}
