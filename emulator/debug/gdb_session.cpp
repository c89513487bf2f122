/*
 * Turns one packet of GDB's remote protocol into a reply, or into an action for the caller to
 * carry out. handle() picks the handler by the first character; the handlers parse the hex
 * arguments and pass the work to the target. Nothing runs the program on here: resume() and
 * verbose() just return Continue or Step, and the halt that follows is put into words by
 * stop_reply(). That text stays in last_stop_ and answers '?' until the next stop. Malformed or
 * refused requests mostly give E01, while an empty reply tells GDB that a packet is not supported.
 */
#include "debug/gdb_session.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "debug/gdb_target.h"
#include "debug/monitor_commands.h"
#include "debug/rsp_packet.h"

namespace ev40 {

namespace {
const std::string kError = "E01";
constexpr int kSigTrap = 5;
constexpr int kSigInt = 2;

// Only the low eight bits are kept, so the result is two digits whatever the value: both 5 and
// 0x105 give "05".
std::string hex2(uint32_t v)
{
    const uint8_t byte = uint8_t(v);
    return rsp::to_hex(&byte, 1);
}

std::string hex_number(uint64_t v)
{
    // A 64-bit value needs at most 16 hex digits and the terminating zero.
    char text[20];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
    return text;
}

// substr() clamps to the end, so a string shorter than the prefix compares unequal instead of
// reading past it.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// "ADDR,LENGTH" and what follows a separator, if any.
bool parse_address_length(std::string_view args, uint32_t& address, uint32_t& length, std::string_view* rest = nullptr,
                          char separator = ':')
{
    const size_t comma = args.find(',');
    if (comma == std::string_view::npos) return false;
    size_t end = args.size();
    if (rest) {
        // The search starts at the comma and stops at the first separator, so later ones stay in
        // the data. In "100,4:0a0b" the comma is at 3 and end is 5, which leaves "4" as the length
        // and "0a0b" as the rest.
        end = args.find(separator, comma);
        if (end == std::string_view::npos) return false;
        *rest = args.substr(end + 1);
    }
    return rsp::parse_hex(args.substr(0, comma), address) &&
           rsp::parse_hex(args.substr(comma + 1, end - comma - 1), length);
}
}  // namespace

// A watch on address 0x1000 becomes "T05watch:1000;thread:1;". The exit kinds use W and X without
// a thread, because no thread is left to name.
std::string GdbSession::stop_reply(const StopReason& reason)
{
    std::string reply;
    switch (reason.kind) {
    case StopReason::Kind::Trap: reply = "T" + hex2(kSigTrap) + "thread:1;"; break;
    case StopReason::Kind::Interrupt: reply = "T" + hex2(kSigInt) + "thread:1;"; break;
    case StopReason::Kind::Watch:
        reply = "T" + hex2(kSigTrap) + "watch:" + hex_number(reason.value) + ";thread:1;";
        break;
    case StopReason::Kind::Fault: reply = "T" + hex2(reason.value) + "thread:1;"; break;
    case StopReason::Kind::Exited: reply = "W" + hex2(reason.value); break;
    case StopReason::Kind::Terminated: reply = "X" + hex2(reason.value); break;
    case StopReason::Kind::HistoryStart: reply = "T" + hex2(kSigTrap) + "replaylog:begin;"; break;
    }
    // Kept for '?', which may come at any time after the stop and must repeat the same reason.
    last_stop_ = reply;
    return reply;
}

GdbSession::Response GdbSession::handle(std::string_view packet)
{
    const Response empty{Action::Reply, ""};
    if (packet.empty()) return empty;
    const std::string_view args = packet.substr(1);
    switch (packet[0]) {
    case '?': return {Action::Reply, last_stop_};
    case 'g': {
        std::string reply;
        // Registers follow in the order of target_.registers(), with the CPSR seventeenth; GDB
        // splits the reply by position alone.
        for (uint32_t v : target_.registers()) reply += rsp::register_hex(v);
        return {Action::Reply, reply};
    }
    case 'G': return {Action::Reply, write_registers(args)};
    case 'p': return {Action::Reply, read_register(args)};
    case 'P': return {Action::Reply, write_register(args)};
    case 'm': return {Action::Reply, read_memory(args)};
    case 'M': return {Action::Reply, write_memory(args, false)};
    case 'X': return {Action::Reply, write_memory(args, true)};
    case 'c': return resume(args, Action::Continue);
    case 's': return resume(args, Action::Step);
    case 'C':
    case 'S': {
        // The signal is dropped: a bare board has nothing to deliver it to.
        const size_t semicolon = args.find(';');
        // An address may follow the signal: "C05;8000" resumes at 0x8000, and without a semicolon
        // the PC stays as it is.
        return resume(semicolon == std::string_view::npos ? std::string_view() : args.substr(semicolon + 1),
                      packet[0] == 'C' ? Action::Continue : Action::Step);
    }
    case 'b':
        if (packet == "bc") return {Action::ReverseContinue, ""};
        if (packet == "bs") return {Action::ReverseStep, ""};
        return empty;
    case 'D': return {Action::Detach, "OK"};
    case 'k': return {Action::Kill, ""};
    // There is one thread, so any thread selection or "is it alive" question is accepted without
    // looking at the number.
    case 'H':
    case 'T': return {Action::Reply, "OK"};
    case 'Z': return {Action::Reply, breakpoint(args, true)};
    case 'z': return {Action::Reply, breakpoint(args, false)};
    case 'q': return query(packet);
    case 'Q':
        if (packet == "QStartNoAckMode") {
            no_ack_ = true;
            return {Action::Reply, "OK"};
        }
        return empty;
    case 'v': return verbose(packet);
    default: return empty;
    }
}

// The optional address goes into the PC before the action is returned, so the caller needs to know
// nothing of it. An address that does not parse gives an error and the program stays halted.
GdbSession::Response GdbSession::resume(std::string_view address, Action action)
{
    if (!address.empty()) {
        uint32_t pc = 0;
        if (!rsp::parse_hex(address, pc)) return {Action::Reply, kError};
        target_.write_register(15, pc);
    }
    return {action, ""};
}

GdbSession::Response GdbSession::query(std::string_view packet)
{
    if (starts_with(packet, "qSupported"))
        return {Action::Reply,
                "PacketSize=" + hex_number(kPacketSize) + ";qXfer:features:read+;QStartNoAckMode+;vContSupported+;ReverseStep+;ReverseContinue+"};
    if (starts_with(packet, "qXfer:features:read:")) return {Action::Reply, features(packet.substr(20))};
    if (starts_with(packet, "qRcmd,")) return monitor(packet.substr(6));
    if (packet == "qAttached") return {Action::Reply, "1"};
    if (packet == "qC") return {Action::Reply, "QC1"};
    if (packet == "qfThreadInfo") return {Action::Reply, "m1"};
    if (packet == "qsThreadInfo") return {Action::Reply, "l"};
    if (starts_with(packet, "qSymbol")) return {Action::Reply, "OK"};
    return {Action::Reply, ""};
}

GdbSession::Response GdbSession::verbose(std::string_view packet)
{
    if (packet == "vCont?") return {Action::Reply, "vCont;c;C;s;S"};
    // Matched by prefix because a process id follows. Unlike 'k', this packet expects an answer,
    // so the Kill carries "OK".
    if (starts_with(packet, "vKill")) return {Action::Kill, "OK"};
    if (!starts_with(packet, "vCont;")) return {Action::Reply, ""};
    // One thread: the first action decides (a thread-specific one names thread 1).
    const std::string_view actions = packet.substr(6);
    // Zero stands for a bare "vCont;" and falls through to the error. "vCont;s:1;c" yields 's', so
    // it steps and the later 'c' is ignored.
    const char first = actions.empty() ? 0 : actions[0];
    if (first == 'c' || first == 'C') return {Action::Continue, ""};
    if (first == 's' || first == 'S') return {Action::Step, ""};
    return {Action::Reply, kError};
}

std::string GdbSession::read_memory(std::string_view args)
{
    uint32_t address = 0, length = 0;
    if (!parse_address_length(args, address, length)) return kError;
    // Answered before the read, since an empty result below means that the first byte could not be
    // read.
    if (length == 0) return "";
    // Two digits per byte must fit the packet: the cap is (16384 - 16) / 2 = 8184 bytes. A shorter
    // reply than asked for is legal, and GDB asks again for the rest.
    const std::vector<uint8_t> bytes = target_.read_memory(address, std::min(length, kMaxMemoryReply));
    if (bytes.empty()) return kError;
    return rsp::to_hex(bytes.data(), bytes.size());
}

std::string GdbSession::write_memory(std::string_view args, bool binary)
{
    uint32_t address = 0, length = 0;
    std::string_view data;
    if (!parse_address_length(args, address, length, &data)) return kError;
    std::vector<uint8_t> bytes;
    if (binary) {
        std::string raw;
        if (!rsp::unescape_binary(data, raw)) return kError;
        bytes.assign(raw.begin(), raw.end());
    } else if (!rsp::from_hex(data, bytes)) {
        return kError;
    }
    // The decoded size must equal the announced one, or nothing is written: "M100,4:0011" holds
    // two bytes, not four, and is refused.
    if (bytes.size() != length) return kError;
    return target_.write_memory(address, bytes) ? "OK" : kError;
}

std::string GdbSession::read_register(std::string_view args)
{
    uint32_t number = 0, value = 0;
    // The number is hex in the packet, so the CPSR, register 25, is asked for as "p19".
    if (!rsp::parse_hex(args, number) || !target_.read_register(number, value)) return kError;
    return rsp::register_hex(value);
}

std::string GdbSession::write_register(std::string_view args)
{
    const size_t equals = args.find('=');
    uint32_t number = 0, value = 0;
    if (equals == std::string_view::npos || !rsp::parse_hex(args.substr(0, equals), number) ||
        !rsp::parse_register_hex(args.substr(equals + 1), value))
        return kError;
    return target_.write_register(number, value) ? "OK" : kError;
}

std::string GdbSession::write_registers(std::string_view args)
{
    // Eight digits make a register, so at most 17 * 8 = 136 are taken. Fewer whole registers are
    // accepted, and those left out keep their values.
    if (args.empty() || args.size() % 8 || args.size() > 8 * GdbTarget::kRegisterCount) return kError;
    std::vector<uint32_t> values;
    for (size_t i = 0; i < args.size(); i += 8) {
        uint32_t v = 0;
        if (!rsp::parse_register_hex(args.substr(i, 8), v)) return kError;
        values.push_back(v);
    }
    // Reached only when all the values parsed, so a bad digit near the end cannot leave half the
    // registers changed.
    return target_.set_registers(values) ? "OK" : kError;
}

std::string GdbSession::breakpoint(std::string_view args, bool insert)
{
    // TYPE,ADDR,KIND: 0 software, 1 hardware breakpoint, 2 write watchpoint. Read and
    // access watchpoints are not offered.
    if (args.size() < 2 || args[1] != ',') return kError;
    const char type = args[0];
    uint32_t address = 0, length = 0;
    if (!parse_address_length(args.substr(2), address, length, nullptr)) {
        // A kind may be followed by conditions: ";X..."; they are not offered.
        return kError;
    }
    if (type == '0' || type == '1') {
        // Software and hardware breakpoints are treated alike, and the kind, though it must parse,
        // is not used. For a watchpoint the same field is the number of bytes watched.
        if (insert) target_.insert_breakpoint(address);
        else target_.remove_breakpoint(address);
        return "OK";
    }
    if (type == '2') {
        if (!insert) {
            target_.remove_watchpoint(address, length);
            return "OK";
        }
        return target_.insert_watchpoint(address, length) ? "OK" : kError;
    }
    // An empty reply, not an error, tells GDB that this type does not exist here.
    return "";
}

std::string GdbSession::features(std::string_view args)
{
    // ANNEX:OFFSET,LENGTH
    const size_t colon = args.find(':');
    if (colon == std::string_view::npos || args.substr(0, colon) != "target.xml") return "E00";
    uint32_t offset = 0, length = 0;
    if (!parse_address_length(args.substr(colon + 1), offset, length)) return kError;
    const std::string& xml = GdbTarget::target_xml();
    // Reading at or past the end is not an error: "l" with no data says that the document is
    // complete.
    if (offset >= xml.size()) return "l";
    const std::string chunk = xml.substr(offset, length);
    // 'm' means more follows, 'l' that this is the last piece. Escaping comes after the cut
    // because GDB's offsets count unescaped bytes; the size compared is that of the plain chunk
    // too.
    return (offset + chunk.size() >= xml.size() ? "l" : "m") + rsp::escape_binary(chunk);
}

GdbSession::Response GdbSession::monitor(std::string_view hex)
{
    std::vector<uint8_t> bytes;
    if (!rsp::from_hex(hex, bytes)) return {Action::Reply, kError};
    const MonitorReply output = run_monitor_command(target_, std::string(bytes.begin(), bytes.end()));
    // The returned text is dropped; the call is made to replace last_stop_, so that '?' no longer
    // reports how the earlier program ended.
    if (output.board_reset) stop_reply({StopReason::Kind::Trap});
    // Command output travels as hex. A command that printed nothing answers "OK", because an empty
    // reply would read as unsupported.
    return {Action::Reply, output.text.empty() ? "OK" : rsp::to_hex(output.text), output.board_reset};
}

}  // namespace ev40
