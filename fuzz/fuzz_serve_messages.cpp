// The WebSocket message layer of `ev40 serve` on arbitrary bytes: the first byte chooses the
// part. A page's message (text or binary) must be taken within its schema or refused with a
// WireError; a frame from the board applied to a viewer's panel must give a whole panel or be
// refused, and a delta encoded between two panels must turn one into the other; a handshake's
// Host and Origin are judged without fault.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "front/serve/json_value.h"
#include "front/serve/origin_check.h"
#include "front/serve/panel_frames.h"
#include "front/serve/wire_protocol.h"

namespace {

void client_message(bool binary, const std::string& text)
{
    using ev40::ClientMessage;
    ClientMessage m;
    try {
        m = ev40::parse_client_message(binary, text);
    } catch (const ev40::WireError&) {
        return;
    }
    if (m.kind == ClientMessage::Kind::Pen && (m.x < 0 || m.x > 319 || m.y < 0 || m.y > 239)) __builtin_trap();
    if (m.kind == ClientMessage::Kind::Button && (m.button < 1 || m.button > 4)) __builtin_trap();
    if (m.kind == ClientMessage::Kind::Serial && (m.bytes.empty() || m.bytes.size() > ev40::kMaxSerialMessageBytes))
        __builtin_trap();
    if (binary != (m.kind == ClientMessage::Kind::LoadState)) __builtin_trap();
    // What was read quotes and reads back the same.
    if (m.kind == ClientMessage::Kind::Inspect && ev40::parse_json(ev40::json_quote_bytes(m.block)).type !=
                                                     ev40::JsonValue::Type::String)
        __builtin_trap();
}

void frames(const std::string& bytes)
{
    ev40::PackedPanel base;
    for (size_t i = 0; i < base.bytes.size() && i < bytes.size(); ++i) base.bytes[i] = uint8_t(bytes[i]);
    const std::optional<ev40::PackedPanel> applied = ev40::apply_frame(base, bytes);
    if (applied && applied->bytes.size() != ev40::kPackedPanelBytes) __builtin_trap();
    if (!applied) return;
    const std::string delta = ev40::encode_frame(base, *applied);
    if (delta.size() > 2 + ev40::kPackedPanelBytes || ev40::apply_frame(base, delta) != applied) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: client_message(false, rest); break;
    case 1: client_message(true, rest); break;
    case 2: frames(rest); break;
    default: {
        const size_t cut = rest.find('\n');
        ev40::origin_problem(rest.substr(0, cut), cut == std::string::npos ? "" : rest.substr(cut + 1),
                             ev40::ServedAddress{rest.size() % 2 ? "127.0.0.1" : "0.0.0.0", 8040});
    }
    }
    return 0;
}
