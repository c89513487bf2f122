// A DMA block of two channels in one window, channel 1's registers following channel 0's at
// `stride`: which channel an offset reaches, and where in that channel's registers. Past channel
// 0's registers lies channel 1, whose register file reports what lies beyond its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ev40 {

struct ChannelOffset {
    size_t channel;
    uint32_t offset;
};

constexpr ChannelOffset channel_offset(uint32_t offset, uint32_t stride)
{
    return offset < stride ? ChannelOffset{0, offset} : ChannelOffset{1, offset - stride};
}

}  // namespace ev40
