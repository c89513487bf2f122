// A WAV file of 16-bit PCM as ev40's --audio writes it, read back for the tests: its format and
// its samples, interleaved by channel. Anything else fails the test that reads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ev40::testing {

struct WavSound {
    uint32_t rate_hz = 0;
    uint16_t channels = 0, bits = 0;
    uint32_t data_bytes = 0;  // as the header says
    std::vector<int16_t> samples;

    size_t frames() const { return channels ? samples.size() / channels : 0; }
    // A channel's samples crossing zero, per second: twice the frequency of a tone.
    double crossings_per_second(unsigned channel) const
    {
        size_t crossings = 0;
        for (size_t i = channel + channels; i < samples.size(); i += channels)
            if ((samples[i] < 0) != (samples[i - channels] < 0)) ++crossings;
        return frames() ? double(crossings) * rate_hz / double(frames()) : 0;
    }
};

inline uint32_t le(const std::vector<uint8_t>& b, size_t at, unsigned bytes)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= uint32_t(b.at(at + i)) << (8 * i);
    return v;
}

inline WavSound read_wav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WavSound w;
    EXPECT_GE(b.size(), 44u) << path;
    if (b.size() < 44) return w;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(le(b, 4, 4), b.size() - 8) << "the RIFF size";
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le(b, 20, 2), 1u) << "PCM";
    w.channels = uint16_t(le(b, 22, 2));
    w.rate_hz = le(b, 24, 4);
    w.bits = uint16_t(le(b, 34, 2));
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    w.data_bytes = le(b, 40, 4);
    EXPECT_EQ(w.data_bytes, b.size() - 44) << "the data size";
    for (size_t at = 44; at + 1 < b.size(); at += 2) w.samples.push_back(int16_t(le(b, at, 2)));
    return w;
}

}  // namespace ev40::testing
