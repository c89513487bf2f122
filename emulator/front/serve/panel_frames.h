// The panel on the wire: its 16 grey levels packed two pixels a byte (38,400 bytes, the first
// pixel of each pair in the high nibble, rows top to bottom), the switched-off panel as a
// flag, and a frame as the change from what a viewer last had.
//
// A frame message is binary: a kind byte, then
//   kKeyFrame:   the on flag (0 or 1) and the 38,400 packed bytes;
//   kDeltaFrame: the on flag and runs, each a 16-bit offset and a 16-bit length (both
//                little-endian) and that many packed bytes to put there.
// A delta is sent only while it is smaller than the key frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "front/media/panel_picture.h"

namespace ev40 {

constexpr size_t kPackedPanelBytes = size_t(kPanelWidth) * kPanelHeight / 2;

struct PackedPanel {
    bool on = false;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kPackedPanelBytes, 0);
    bool operator==(const PackedPanel&) const = default;
};

enum FrameKind : uint8_t { kKeyFrame = 1, kDeltaFrame = 2 };

PackedPanel pack_panel(const PanelPicture& picture);

// The message that turns `base` (what the viewer shows, or nothing yet) into `now`.
std::string encode_frame(const std::optional<PackedPanel>& base, const PackedPanel& now);
// What a viewer shows after applying `message` to `base`; nullopt for a message that is not
// a well-formed frame (or a delta with nothing to apply it to).
std::optional<PackedPanel> apply_frame(const std::optional<PackedPanel>& base, const std::string& message);

}  // namespace ev40
