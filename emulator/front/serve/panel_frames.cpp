/*
 * Packs a panel picture, encodes the change between two packed panels as a message, and applies
 * such a message. encode_frame and apply_frame mirror one another: a message applied to the base
 * it was made from gives the new panel. Both panels given to the encoder must hold
 * kPackedPanelBytes bytes, since it indexes them without checking their size.
 */
#include "front/serve/panel_frames.h"

#include <algorithm>

namespace ev40 {

namespace {
constexpr size_t kRunHeader = 4;
// Two runs closer than a run's header are cheaper as one.
constexpr size_t kMergeGap = kRunHeader;

void put16(std::string& out, size_t v)
{
    out += char(v & 0xff);
    out += char(v >> 8 & 0xff);
}
size_t get16(const std::string& in, size_t at) { return size_t(uint8_t(in[at])) | size_t(uint8_t(in[at + 1])) << 8; }

std::string key_frame(const PackedPanel& now)
{
    std::string out;
    out.reserve(2 + kPackedPanelBytes);
    out += char(kKeyFrame);
    out += char(now.on ? 1 : 0);
    out.append(now.bytes.begin(), now.bytes.end());
    return out;
}
}  // namespace

PackedPanel pack_panel(const PanelPicture& picture)
{
    PackedPanel packed;
    packed.on = picture.on;
    // Neighbouring levels 0xa and 0x3 become the byte 0xa3.
    for (size_t i = 0; i < kPackedPanelBytes; ++i)
        packed.bytes[i] = uint8_t((picture.level[2 * i] & 0xf) << 4 | (picture.level[2 * i + 1] & 0xf));
    return packed;
}

std::string encode_frame(const std::optional<PackedPanel>& base, const PackedPanel& now)
{
    if (!base) return key_frame(now);
    std::string out;
    out += char(kDeltaFrame);
    out += char(now.on ? 1 : 0);
    const std::vector<uint8_t>& a = base->bytes;
    const std::vector<uint8_t>& b = now.bytes;
    size_t i = 0;
    while (i < kPackedPanelBytes) {
        if (a[i] == b[i]) {
            ++i;
            continue;
        }
        const size_t start = i;
        size_t end = i + 1;  // past the last differing byte of the run
        // Looks past the run for up to kMergeGap equal bytes. Differences at 10 and 13 become one
        // run with end 14, as resending two equal bytes costs less than a header; with differences
        // at 10 and 15, four equal bytes lie between and the run ends at 11.
        for (;;) {
            size_t j = end;
            while (j < kPackedPanelBytes && j < end + kMergeGap && a[j] == b[j]) ++j;
            if (j == kPackedPanelBytes || j == end + kMergeGap) break;
            end = j + 1;  // another difference close enough: the same run
        }
        put16(out, start);
        put16(out, end - start);
        out.append(b.begin() + long(start), b.begin() + long(end));
        // Tested after each run, so a heavily changed picture stops being compared early.
        if (out.size() >= 2 + kPackedPanelBytes) return key_frame(now);
        i = end;
    }
    return out;
}

std::optional<PackedPanel> apply_frame(const std::optional<PackedPanel>& base, const std::string& message)
{
    if (message.size() < 2 || uint8_t(message[1]) > 1) return std::nullopt;
    PackedPanel out;
    out.on = message[1] == 1;
    if (uint8_t(message[0]) == kKeyFrame) {
        if (message.size() != 2 + kPackedPanelBytes) return std::nullopt;
        out.bytes.assign(message.begin() + 2, message.end());
        return out;
    }
    if (uint8_t(message[0]) != kDeltaFrame || !base) return std::nullopt;
    out.bytes = base->bytes;
    for (size_t at = 2; at < message.size();) {
        if (message.size() - at < kRunHeader) return std::nullopt;
        const size_t offset = get16(message, at), length = get16(message, at + 2);
        at += kRunHeader;
        // Offset and length are at most 65535 each, so their sum cannot wrap. The encoder makes no
        // run of length 0.
        if (length == 0 || offset + length > kPackedPanelBytes || message.size() - at < length) return std::nullopt;
        std::copy(message.begin() + long(at), message.begin() + long(at + length), out.bytes.begin() + long(offset));
        at += length;
    }
    return out;
}

}  // namespace ev40
