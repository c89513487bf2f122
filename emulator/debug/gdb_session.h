// One debugger's conversation with the board: every packet becomes a reply, or an action
// (continue, step, detach, kill) that the server carries out and answers later.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ev40 {

class GdbTarget;

// Why the board is halted, as a stop reply tells it.
struct StopReason {
    enum class Kind {
        Trap,        // a breakpoint, a finished step, an attach, a halt at main
        Interrupt,   // the debugger's Ctrl-C
        Watch,       // a write to a watched range; `value` is the address written
        Fault,       // the program can go no further; `value` is the signal
        Exited,      // main returned; `value` is its result
        Terminated,  // resumed after a fault; `value` is the signal
        HistoryStart,  // going back reached the oldest moment recorded
    };
    Kind kind;
    uint32_t value = 0;
};

class GdbSession {
public:
    enum class Action { Reply, Continue, Step, ReverseContinue, ReverseStep, Detach, Kill };
    struct Response {
        Action action;
        std::string reply;  // for Reply and Detach; also sent before a Kill by vKill
        // A monitor command reset the board: it halts at main now ('?' says so), and
        // whatever ended the program before is gone with it.
        bool board_reset = false;
    };

    // PacketSize offered to the client, and the most memory one 'm' reply carries.
    static constexpr size_t kPacketSize = 0x4000;
    static constexpr uint32_t kMaxMemoryReply = (kPacketSize - 16) / 2;

    explicit GdbSession(GdbTarget& target) : target_(target) {}

    Response handle(std::string_view packet);
    // The stop reply for `reason`, remembered for the '?' query.
    std::string stop_reply(const StopReason& reason);
    bool no_ack() const { return no_ack_; }

private:
    Response query(std::string_view packet);
    Response verbose(std::string_view packet);
    std::string read_memory(std::string_view args);
    std::string write_memory(std::string_view args, bool binary);
    std::string read_register(std::string_view args);
    std::string write_register(std::string_view args);
    std::string write_registers(std::string_view args);
    std::string breakpoint(std::string_view args, bool insert);
    std::string features(std::string_view args);
    Response monitor(std::string_view hex);
    Response resume(std::string_view address, Action action);

    GdbTarget& target_;
    std::string last_stop_ = "S05";
    bool no_ack_ = false;
};

}  // namespace ev40
