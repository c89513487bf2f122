// A state's body (Board::save_state's form) found field by field, so that a test can change
// one field of a genuine state and seal it again as a file of the same board: a hand-made
// state that the checksum and the digests let through, for the loaders to judge.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ev40::testing {

class StateBody {
public:
    explicit StateBody(std::vector<uint8_t> body) : bytes(std::move(body)) {}

    // Where the inside of the section at `path` begins ("board/devices/ZDMA0"): each name is
    // looked for among the sections its parent starts with.
    size_t section(std::string_view path) const
    {
        size_t at = 0, end = bytes.size();
        while (!path.empty()) {
            const size_t slash = path.find('/');
            const std::string_view name = path.substr(0, slash);
            path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
            while (at < end && text(at) != name) at = after_section(at);
            if (at >= end) throw std::out_of_range("no section " + std::string(name) + " in the state");
            end = inside(at) + u32(after_text(at));
            at = inside(at);
        }
        return at;
    }
    // Just past the text (or byte string), the section or the saved event that starts at `at`.
    size_t after_text(size_t at) const { return at + 4 + u32(at); }
    size_t after_section(size_t at) const { return inside(at) + u32(after_text(at)); }
    size_t after_event(size_t at) const
    {
        const size_t flag = after_text(at);
        return flag + 1 + (bytes.at(flag) ? 16 : 0);
    }
    // The cycle and the order of the scheduled event at `at`.
    size_t event_cycle(size_t at) const { return after_text(at) + 1; }
    size_t event_order(size_t at) const { return event_cycle(at) + 8; }
    // The stored value of a register, in the device whose inside starts at `device` (with its
    // registers first).
    size_t register_value(size_t device, std::string_view name) const
    {
        const size_t end = after_section(device);
        for (size_t at = inside(device) + 4; at < end; at = after_text(at) + 4)
            if (text(at) == name) return after_text(at);
        throw std::out_of_range("no register " + std::string(name) + " in the state");
    }

    uint32_t u32(size_t at) const
    {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | bytes.at(at + size_t(i));
        return v;
    }
    uint64_t u64(size_t at) const { return u32(at) | uint64_t(u32(at + 4)) << 32; }
    void set_u16(size_t at, uint16_t v)
    {
        bytes.at(at) = uint8_t(v);
        bytes.at(at + 1) = uint8_t(v >> 8);
    }
    void set_u32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes.at(at + size_t(i)) = uint8_t(v >> (8 * i));
    }
    void set_u64(size_t at, uint64_t v)
    {
        set_u32(at, uint32_t(v));
        set_u32(at + 4, uint32_t(v >> 32));
    }

    std::vector<uint8_t> bytes;

private:
    std::string_view text(size_t at) const
    {
        return {reinterpret_cast<const char*>(bytes.data()) + at + 4, size_t(u32(at))};
    }
    size_t inside(size_t section) const { return after_text(section) + 4; }
};

}  // namespace ev40::testing
