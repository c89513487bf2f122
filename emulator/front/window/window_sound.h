// The board's sound in the window: the frames IIS sends the codec, played through SDL's audio
// as they come and kept in step with virtual time. At real time the queue stays within a few of
// the window's rounds; one that has grown past that (the board ran ahead, the host fell behind)
// is cut to its newest part. While the sound is not in step with the board (paused, fast-forward,
// rewinding, a pace other than real time, the run over) nothing plays and the queue is emptied.
// The audio device opens at the first frame, at its rate, and again when the rate changes;
// where none opens (no sound device, SDL_AUDIODRIVER=dummy or none) the window goes on silent,
// said once on standard error. Nothing of SDL's audio starts for a program that sends no sound.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/iis.h"

namespace ev40 {

class WindowSound {
public:
    // The queue is held within this, and cut back to kResumeMs when it goes past it.
    static constexpr uint32_t kMostQueuedMs = 150;
    static constexpr uint32_t kResumeMs = 50;

    WindowSound() = default;
    ~WindowSound() { close(); }
    WindowSound(const WindowSound&) = delete;
    WindowSound& operator=(const WindowSound&) = delete;

    // A frame sent, kept until the next play().
    void add(const SoundFrame& frame);
    // Once a round: what came since the last one, played when `in_step`, else dropped.
    void play(bool in_step);
    // Closes the device (before SDL is shut down).
    void close();

    struct State {
        bool open = false;
        bool muted = true;
        uint32_t rate_hz = 0;
        double queued_ms = 0;
    };
    State state() const;

private:
    bool open_at(uint32_t rate_hz);

    uint32_t device_ = 0;  // SDL's audio device id, 0: none
    uint32_t rate_hz_ = 0;           // the device's
    uint32_t pending_rate_hz_ = 0;   // the frames waiting's
    std::vector<int16_t> pending_;   // interleaved left and right
    bool muted_ = true;
    bool unavailable_ = false;       // said once
};

}  // namespace ev40
