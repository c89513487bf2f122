/*
 * Turns bytes from the wire into events and payloads into bytes for the wire, doing no I/O itself.
 * Incoming bytes pass through PacketReader::feed, a state machine that keeps its place between
 * calls, so a packet may arrive in pieces; finish_packet then judges it and queues an event for
 * next to hand out. Outgoing text goes through frame, after escape_binary when it carries raw
 * bytes. The hex helpers encode and decode payload text and share one digit table and one digit
 * parser.
 */
#include "debug/rsp_packet.h"

namespace ev40::rsp {

namespace {
const char kHexDigits[] = "0123456789abcdef";

// Takes both letter cases; the -1 lets callers reject a character before it is shifted into a
// value.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool needs_escape(char c) { return c == '$' || c == '#' || c == '}' || c == '*'; }
}  // namespace

uint8_t checksum(std::string_view payload)
{
    uint8_t sum = 0;
    for (char c : payload) sum = uint8_t(sum + uint8_t(c));
    return sum;
}

std::string escape_binary(std::string_view data)
{
    std::string out;
    out.reserve(data.size());
    for (char c : data) {
        if (needs_escape(c)) {
            out.push_back('}');
            out.push_back(char(c ^ 0x20));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A '}' makes the loop take two characters at once: '}' and 0x03 give 0x03 ^ 0x20 = 0x23, which is
// '#'. On failure `out` keeps what was decoded before the lone '}'.
bool unescape_binary(std::string_view data, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] != '}') {
            out.push_back(data[i]);
            continue;
        }
        if (++i == data.size()) return false;
        out.push_back(char(data[i] ^ 0x20));
    }
    return true;
}

std::string frame(std::string_view payload)
{
    // The sum covers the payload as it is sent, escapes included: "OK" adds 0x4f + 0x4b = 0x9a and
    // goes out as "$OK#9a".
    const uint8_t sum = checksum(payload);
    std::string out = "$" + std::string(payload) + "#";
    out.push_back(kHexDigits[sum >> 4]);
    out.push_back(kHexDigits[sum & 15]);
    return out;
}

std::string to_hex(const uint8_t* data, size_t length)
{
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(kHexDigits[data[i] >> 4]);
        out.push_back(kHexDigits[data[i] & 15]);
    }
    return out;
}

std::string to_hex(std::string_view text)
{
    return to_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool from_hex(std::string_view hex, std::vector<uint8_t>& out)
{
    out.clear();
    if (hex.size() % 2) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = hex_value(hex[i]), low = hex_value(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(uint8_t(high << 4 | low));
    }
    return true;
}

bool parse_hex(std::string_view text, uint32_t& value)
{
    // Eight digits fill the 32 bits; a ninth would push the first out at the top. `value` is built
    // digit by digit, so a bad later digit leaves it holding the digits before it.
    if (text.empty() || text.size() > 8) return false;
    value = 0;
    for (char c : text) {
        const int v = hex_value(c);
        if (v < 0) return false;
        value = value << 4 | uint32_t(v);
    }
    return true;
}

std::string register_hex(uint32_t value)
{
    // Lowest byte first, whatever the host's own order: 0x12345678 gives "78563412".
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return to_hex(bytes, 4);
}

bool parse_register_hex(std::string_view hex, uint32_t& value)
{
    std::vector<uint8_t> bytes;
    // Eight digits make exactly the four bytes indexed below; on failure `value` is left as it
    // was.
    if (hex.size() != 8 || !from_hex(hex, bytes)) return false;
    value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return true;
}

void PacketReader::feed(std::string_view bytes)
{
    for (char c : bytes) {
        switch (state_) {
        case State::Idle:
            if (c == '$') {
                state_ = State::Payload;
                payload_.clear();
                oversized_ = false;
            } else if (c == '+') {
                events_.push_back({Event::Kind::Ack, {}});
            } else if (c == '-') {
                events_.push_back({Event::Kind::Nak, {}});
            } else if (c == '\x03') {
                events_.push_back({Event::Kind::Interrupt, {}});
            }
            // Anything else between packets is line noise.
            break;
        case State::Payload:
            if (c == '#') {
                state_ = State::Checksum1;
            } else if (c == '$') {
                // A new start inside a packet: the old one was cut short.
                events_.push_back({Event::Kind::BadPacket, {}});
                payload_.clear();
                oversized_ = false;
            } else if (payload_.size() < max_payload_) {
                payload_.push_back(c);
            } else {
                // The excess is dropped, but the packet is still followed to its checksum, so its
                // tail is not read as acknowledgements or interrupts.
                oversized_ = true;
            }
            break;
        case State::Checksum1:
            sum_digits_[0] = c;
            state_ = State::Checksum2;
            break;
        case State::Checksum2:
            sum_digits_[1] = c;
            state_ = State::Idle;
            finish_packet();
            break;
        }
    }
}

void PacketReader::finish_packet()
{
    uint32_t sum = 0;
    // An oversized payload was cut at the limit, so its checksum would mean nothing and is not
    // looked at.
    const bool good = !oversized_ && parse_hex(std::string_view(sum_digits_, 2), sum) && sum == checksum(payload_);
    if (oversized_)
        events_.push_back({Event::Kind::Oversized, {}});
    else if (good)
        events_.push_back({Event::Kind::Packet, std::move(payload_)});
    else
        events_.push_back({Event::Kind::BadPacket, {}});
    // The payload may have been moved into the event; clearing gives the string a known state
    // again.
    payload_.clear();
}

std::optional<PacketReader::Event> PacketReader::next()
{
    // The queue is emptied only once every event has been handed out, so callers should keep
    // calling until they get nullopt, or the used entries pile up.
    if (consumed_ == events_.size()) {
        events_.clear();
        consumed_ = 0;
        return std::nullopt;
    }
    return std::move(events_[consumed_++]);
}

}  // namespace ev40::rsp
