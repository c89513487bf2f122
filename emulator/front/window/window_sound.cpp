/*
 * Buffers the board's sound frames and hands them to SDL's audio queue once a round. add()
 * collects samples in pending_, and play() queues them, trims them or throws them away, leaving
 * pending_ empty each time. The device is opened by play() through open_at(), only when there is
 * something to play in step.
 */
#include "front/window/window_sound.h"

#include <SDL.h>

#include <algorithm>
#include <iostream>

namespace ev40 {

namespace {
constexpr int kChannels = 2;
constexpr size_t kFrameBytes = kChannels * sizeof(int16_t);

size_t frames_in_ms(uint32_t rate_hz, uint32_t ms) { return size_t(uint64_t(rate_hz) * ms / 1000); }
}  // namespace

void WindowSound::add(const SoundFrame& frame)
{
    if (frame.rate_hz != pending_rate_hz_) pending_.clear();  // a frame of another rate starts anew
    pending_rate_hz_ = frame.rate_hz;
    pending_.push_back(frame.left);
    pending_.push_back(frame.right);
}

bool WindowSound::open_at(uint32_t rate_hz)
{
    // The device is kept while the rate stays the same; another rate closes it first, since its
    // rate is fixed when it opens.
    if (device_ && rate_hz == rate_hz_) return true;
    close();
    if (unavailable_) return false;
    SDL_AudioSpec wanted{};
    wanted.freq = int(rate_hz);
    wanted.format = AUDIO_S16SYS;
    wanted.channels = kChannels;
    wanted.samples = 1024;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
        device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);  // SDL converts to what the device takes
    if (!device_) {
        std::cerr << "ev40: no sound in the window: SDL cannot open an audio device (" << SDL_GetError()
                  << "); --audio FILE.wav keeps it\n";
        // Remembered so that later rounds neither try again nor repeat the message.
        unavailable_ = true;
        return false;
    }
    rate_hz_ = rate_hz;
    // SDL opens a device paused, so it has to be started before the queue plays.
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void WindowSound::close()
{
    if (!device_) return;
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device_ = 0;
}

void WindowSound::play(bool in_step)
{
    muted_ = !in_step;
    if (!in_step) {
        pending_.clear();
        if (device_) SDL_ClearQueuedAudio(device_);
        return;
    }
    if (pending_.empty() || !open_at(pending_rate_hz_)) {
        pending_.clear();
        return;
    }
    // At 48000 Hz, 150 ms is 7200 frames, or 28800 bytes at 4 bytes a frame.
    const size_t most = frames_in_ms(rate_hz_, kMostQueuedMs) * kFrameBytes;
    size_t bytes = pending_.size() * sizeof(int16_t);
    const int16_t* from = pending_.data();
    if (SDL_GetQueuedAudioSize(device_) + bytes > most) {
        // Behind the board: what is queued is dropped and only the newest sound goes on.
        SDL_ClearQueuedAudio(device_);
        // The cut is a whole number of frames, so left and right stay in their places: at 48000 Hz
        // at most the last 9600 bytes (50 ms) are kept.
        const size_t keep = std::min(bytes, frames_in_ms(rate_hz_, kResumeMs) * kFrameBytes);
        from += (bytes - keep) / sizeof(int16_t);
        bytes = keep;
    }
    SDL_QueueAudio(device_, from, Uint32(bytes));
    pending_.clear();
}

WindowSound::State WindowSound::state() const
{
    State s;
    s.open = device_ != 0;
    s.muted = muted_;
    s.rate_hz = rate_hz_;
    if (device_ && rate_hz_) s.queued_ms = double(SDL_GetQueuedAudioSize(device_)) / kFrameBytes * 1000.0 / rate_hz_;
    return s;
}

}  // namespace ev40
