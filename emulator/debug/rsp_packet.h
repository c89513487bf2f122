// GDB remote serial protocol framing: "$payload#xx" packets with a modulo-256 checksum,
// '+'/'-' acknowledgements, the 0x03 interrupt byte, and the escapes of binary data
// ('}' followed by the byte XOR 0x20, for '$', '#', '}' and '*').
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ev40::rsp {

uint8_t checksum(std::string_view payload);
// "$" + payload + "#" + checksum. Binary payloads are escaped by the caller: the client
// unescapes only the replies that carry binary data.
std::string frame(std::string_view payload);
std::string escape_binary(std::string_view data);
// False for a '}' with nothing after it.
bool unescape_binary(std::string_view data, std::string& out);

std::string to_hex(const uint8_t* data, size_t length);
std::string to_hex(std::string_view text);
// Pairs of hex digits; false for an odd length or a non-hex character.
bool from_hex(std::string_view hex, std::vector<uint8_t>& out);
// A hex number of at most 8 digits, nothing else.
bool parse_hex(std::string_view text, uint32_t& value);
// A 32-bit register in target (little-endian) byte order, and back.
std::string register_hex(uint32_t value);
bool parse_register_hex(std::string_view hex, uint32_t& value);

// Splits the incoming byte stream into what the client sent.
class PacketReader {
public:
    struct Event {
        enum class Kind {
            Packet,       // a packet with a good checksum; `payload` is its content
            BadPacket,    // a bad checksum or a malformed one, a packet cut short
            Oversized,    // longer than the reader takes
            Ack,          // '+'
            Nak,          // '-': resend the last packet
            Interrupt,    // 0x03 outside a packet
        };
        Kind kind;
        std::string payload;
    };

    explicit PacketReader(size_t max_payload) : max_payload_(max_payload) {}
    void feed(std::string_view bytes);
    std::optional<Event> next();

private:
    enum class State { Idle, Payload, Checksum1, Checksum2 };
    void finish_packet();

    size_t max_payload_;
    State state_ = State::Idle;
    std::string payload_;
    bool oversized_ = false;
    char sum_digits_[2] = {};
    std::vector<Event> events_;
    size_t consumed_ = 0;
};

}  // namespace ev40::rsp
