// The debugger's packet layer and session on arbitrary byte streams, against the real
// firmware halted at main: the stream is split into packets as the server splits it, every
// packet is handled by a GdbSession, and a continue or a step runs the board for a short
// slice, as the server would between two looks at the connection. Nothing may bring the
// emulator down (an exception, a sanitizer report), and `monitor reset` must always halt at
// main, whatever breakpoints, watchpoints, steps or memory the input left behind.
//
// `monitor png FILE` is left out: it writes a file wherever the input names one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/loader.h"
#include "debug/gdb_session.h"
#include "debug/gdb_target.h"
#include "debug/rsp_packet.h"

namespace {

constexpr uint64_t kSlicePs = ev40::Clock::kPicosPerSecond / 2000;  // 0.5 ms of board time
constexpr unsigned kMostResumes = 8;
constexpr uint32_t kNeverReached = 0xfffffff0;  // nothing is mapped there

std::unique_ptr<ev40::Board> make_board()
{
    auto b = std::make_unique<ev40::Board>(EV40_FIRMWARE_ELF, ev40::BoardOptions{.load_pictures = false});
    // A breakpoint nothing reaches keeps the core's instruction hook in place, so that an
    // input's first breakpoint does not flush all translated code every time.
    b->debugger().add_breakpoint(kNeverReached);
    return b;
}

ev40::Board& board()
{
    static const std::unique_ptr<ev40::Board> b = make_board();
    return *b;
}

void fail(const std::string& what)
{
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

bool writes_a_file(const std::string& packet)
{
    if (packet.rfind("qRcmd,", 0) != 0) return false;
    std::vector<uint8_t> bytes;
    if (!ev40::rsp::from_hex(std::string_view(packet).substr(6), bytes)) return false;
    return std::string(bytes.begin(), bytes.end()).find("png") != std::string::npos;
}

void check_reset(ev40::Board& b, const ev40::GdbSession::Response& r)
{
    if (b.cpu().pc() != ev40::kImageLoadAddress) fail("reset left the core at " + b.where());
    std::vector<uint8_t> text;
    if (!ev40::rsp::from_hex(r.reply, text) ||
        std::string(text.begin(), text.end()).find("halted at main") == std::string::npos)
        fail("reset did not report a halt at main: " + r.reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ev40::Board& b = board();
    ev40::GdbTarget target(b);
    if (target.reset().outcome != ev40::Outcome::DebugStop) fail("the firmware did not reach main");
    ev40::GdbSession session(target);
    ev40::rsp::PacketReader reader(ev40::GdbSession::kPacketSize);
    reader.feed(std::string_view(reinterpret_cast<const char*>(data), size));
    unsigned resumes = 0;
    while (auto event = reader.next()) {
        if (event->kind != ev40::rsp::PacketReader::Event::Kind::Packet || writes_a_file(event->payload)) continue;
        const ev40::GdbSession::Response r = session.handle(event->payload);
        if (r.board_reset) check_reset(b, r);
        using Action = ev40::GdbSession::Action;
        if (r.action == Action::Detach || r.action == Action::Kill) break;
        if (r.action == Action::Reply || b.finished() || ++resumes > kMostResumes) continue;
        target.resume(r.action == Action::Step);
        if (target.run_slice(b.clock().picoseconds() + kSlicePs).outcome == ev40::Outcome::DebugStop)
            session.stop_reply({ev40::StopReason::Kind::Trap});
    }
    target.remove_all();
    return 0;
}
