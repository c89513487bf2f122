// The sound of a run as a WAV file: 16-bit stereo PCM at the rate of the first frame, written
// as the frames come. The header's sizes are brought up to date every second of sound and when
// the file is finished, so a run that is killed leaves a file that plays up to there. A frame
// at another rate (the program changed it) goes on in the file's rate, said once on standard
// error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "devices/iis.h"

namespace ev40 {

class WavRecorder {
public:
    // Creates the file; throws ImageFileError naming it.
    explicit WavRecorder(const std::string& path);
    ~WavRecorder();
    WavRecorder(const WavRecorder&) = delete;
    WavRecorder& operator=(const WavRecorder&) = delete;

    void add(const SoundFrame& frame);
    // Sets the sizes and closes the file (a file of no sound is a WAV of 8000 Hz with no
    // frames); safe to call twice. Throws ImageFileError when the file cannot be written in full.
    void finish();
    const std::string& path() const { return path_; }
    uint64_t frames() const { return frames_; }
    uint32_t rate_hz() const { return rate_hz_; }

private:
    void write_header();
    void flush_frames();

    std::string path_;
    std::FILE* file_ = nullptr;
    uint32_t rate_hz_ = 0;
    uint64_t frames_ = 0;
    std::vector<int16_t> pending_;  // interleaved, not yet written
    bool told_rate_change_ = false;
    bool failed_ = false;
};

}  // namespace ev40
