// The debugger's packets against the real firmware on the board, without a socket: the
// replies, what they do to registers and memory, breakpoints, steps and watchpoints.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../support/access_recorder.h"
#include "../support/arm_code.h"
#include "../support/trace_capture.h"
#include "board/loader.h"
#include "core/cycle_cost.h"
#include "debug/gdb_server.h"
#include "debug/gdb_session.h"
#include "debug/gdb_target.h"
#include "debug/monitor_commands.h"
#include "debug/reverse_execution.h"
#include "debug/rsp_packet.h"
#include "devices/push_buttons.h"
#include "devices/serial_eeprom.h"
#include "devices/touch_panel.h"
#include "front/run/board_io.h"
#include "harness/firmware_test.h"
#include "history/timeline.h"
#include "rom/rom_layout.h"

namespace ev40 {
namespace {

// Virtual time in picoseconds, added to the board's clock to form a deadline; it says nothing
// about how long the test takes on the host.
constexpr uint64_t kFiveSeconds = 5 * Clock::kPicosPerSecond;

// The session turns a packet into a reply or an action but does not run the board, so the test
// plays the server's part: it hands the packet to handle(), then calls target.resume() and
// target.run_slice() itself. Results are checked on both sides, in the reply text and directly on
// the board.
class GdbSessionTest : public FirmwareTest {
protected:
    // For packets that are answered at once. A packet that resumes the board fails the expectation
    // here, because nothing in this helper would run it.
    std::string reply(const std::string& packet)
    {
        const GdbSession::Response r = session.handle(packet);
        EXPECT_EQ(r.action, GdbSession::Action::Reply) << packet;
        return r.reply;
    }
    // The command travels as hex digits inside qRcmd and the answer comes back the same way:
    // "help" is sent as 68656c70.
    std::string monitor(const std::string& command)
    {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(rsp::from_hex(reply("qRcmd," + rsp::to_hex(command)), bytes));
        return std::string(bytes.begin(), bytes.end());
    }
    // Resumes as the packet says and runs to the next stop (within five virtual seconds).
    RunResult resume(const std::string& packet)
    {
        const GdbSession::Response r = session.handle(packet);
        EXPECT_TRUE(r.action == GdbSession::Action::Continue || r.action == GdbSession::Action::Step) << packet;
        // The argument selects a single step. It has to be set before run_slice(), whose argument
        // is an absolute time on the board's clock and not a duration.
        target.resume(r.action == GdbSession::Action::Step);
        return target.run_slice(board.clock().picoseconds() + kFiveSeconds);
    }
    // Packets carry addresses as lowercase hex without a prefix or leading zeros, so 0x0c100000
    // becomes "c100000".
    std::string hex_address(uint32_t a)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%x", a);
        return text;
    }

    // The core about to run zdma_copy(src, dst, count, ascending), returning to main.
    void call_zdma_copy(uint32_t src, uint32_t dst, uint32_t count)
    {
        // By the ARM calling convention the four arguments go in r0 to r3; the last one, 1, asks
        // for an ascending copy.
        const std::vector<uint32_t> args = {src, dst, count, 1};
        for (unsigned n = 0; n < 4; ++n) target.write_register(n, args[n]);
        // The link register holds the return address, so a breakpoint at the image's load address
        // catches the end of the copy. Nothing runs until the test resumes the target.
        target.write_register(14, kImageLoadAddress);
        target.write_register(15, board.symbol("zdma_copy"));
    }

    // The session is built on the target, so the target has to be declared first.
    GdbTarget target{board, board_io::panel_tools(board)};
    GdbSession session{target};
};

TEST_F(GdbSessionTest, RegistersInTheTargetDescriptionsOrder)
{
    // The image has to be brought to main first: the pc, stack pointer and r3 expected below are
    // those of that moment.
    ASSERT_EQ(target.run_to_main().outcome, Outcome::DebugStop);
    const std::string g = reply("g");
    // Sixteen core registers and cpsr at 8 hex digits each give 136 characters. In this packet
    // cpsr comes at position 16, although its register number is 25, or 0x19, when it is asked for
    // alone.
    ASSERT_EQ(g.size(), 17u * 8);
    EXPECT_EQ(g.substr(15 * 8, 8), rsp::register_hex(kImageLoadAddress)) << "pc";
    EXPECT_EQ(g.substr(16 * 8, 8), rsp::register_hex(board.cpu().cpsr()));
    EXPECT_EQ(reply("p19"), rsp::register_hex(board.cpu().cpsr())) << "cpsr is number 25";
    EXPECT_EQ(reply("pd"), rsp::register_hex(0x0c7ff100)) << "the supervisor stack";
    // Register values are sent in the target's byte order, lowest byte first, so 78563412 stores
    // 0x12345678.
    EXPECT_EQ(reply("P3=78563412"), "OK");
    EXPECT_EQ(board.cpu().reg(3), 0x12345678u);
    // Only the first 8 digits differ from the earlier reply. That reply was taken before P3
    // changed r3, so writing it back also returns r3 to 0.
    EXPECT_EQ(reply("G04030201" + g.substr(8)), "OK");
    EXPECT_EQ(board.cpu().reg(0), 0x01020304u);
    EXPECT_EQ(board.cpu().reg(3), 0u) << "G writes every register it is given";
    EXPECT_EQ(board.cpu().pc(), kImageLoadAddress);
}

TEST_F(GdbSessionTest, MemoryAsTheCoreSeesIt)
{
    // The core is little-endian: the lowest address holds 0x44, so the bytes read in address order
    // are 44 33 22 11.
    board.write32(0x0c200000, 0x11223344);
    EXPECT_EQ(reply("mc200000,4"), "44332211");
    // The two bytes land at the lowest addresses, aa first, and replace the low half of the word
    // with 0xbbaa.
    EXPECT_EQ(reply("Mc200000,2:aabb"), "OK");
    EXPECT_EQ(board.read32(0x0c200000), 0x1122bbaau);
    // In binary data '}' marks an escape and the byte after it is XORed with 0x20: ']' (0x5d)
    // gives 0x7d and 0x04 gives 0x24. Written at offset 2, they make the upper half 0x247d.
    EXPECT_EQ(reply("Xc200002,2:}]}\x04"), "OK") << "escaped '}' and '$'";
    EXPECT_EQ(board.read32(0x0c200000), 0x247dbbaau);
    EXPECT_EQ(reply("m0,4"), rsp::register_hex(board.read32(0))) << "ROM";
    // The range runs two bytes past the end, so two bytes, or 4 digits, are returned. A range with
    // no readable byte at its start gets an error instead, as the next line shows.
    EXPECT_EQ(reply("mc7ffffe,4").size(), 4u) << "the bytes up to the end of SDRAM";
    EXPECT_EQ(reply("m8000000,4"), "E01") << "nothing there";
    EXPECT_EQ(reply("Xc200000,0:"), "OK") << "GDB's probe for binary writes";

    // Device registers go through the bus, as a core access would.
    testing::AccessRecorder recorder(board.events());
    // Started after the SDRAM checks, so what it holds comes from the device accesses below.
    recorder.start();
    // The bytes 00 06 00 00 are the little-endian form of 0x600, which must reach the bus as one
    // value and not as raw digits.
    EXPECT_EQ(reply("M1d2000c,4:00060000"), "OK");  // PDATB
    ASSERT_FALSE(recorder.accesses().empty());
    EXPECT_EQ(recorder.accesses().back().address, 0x01d2000cu);
    EXPECT_EQ(recorder.accesses().back().value, 0x600u);
    EXPECT_TRUE(recorder.accesses().back().write);
    // The reply's content does not matter here; the point is that the latest recorded access is
    // now a read.
    reply("m1d2000c,4");
    EXPECT_FALSE(recorder.accesses().back().write);
}

TEST_F(GdbSessionTest, MalformedPacketsGetAnErrorOrAnEmptyReply)
{
    // Two kinds of answer are told apart: an error code for a known packet with bad arguments, and
    // an empty reply, which in this protocol means that the packet is not supported. A read of
    // zero bytes is also empty, simply because it has no data.
    const struct { const char* packet; const char* reply; } kCases[] = {
        {"", ""},
        {"m", "E01"},
        {"mzz,4", "E01"},
        {"mc100000", "E01"},
        {"mc100000,", "E01"},
        {"mc100000,0", ""},
        {"M0c200000,2:00", "E01"},     // fewer bytes than said
        {"Mc200000,1:zz", "E01"},
        {"Mc200000,1", "E01"},
        {"Xc200000,1:}", "E01"},       // dangling escape
        {"p", "E01"},
        {"p10", "E01"},                // no register 16 in this description
        {"P1=12", "E01"},
        {"P1", "E01"},
        {"G123", "E01"},
        {"Z0", "E01"},
        {"Z0,zz,4", "E01"},
        {"Z2,8000000,4", "E01"},       // watchpoints only in SDRAM
        {"Z3,c200000,4", ""},          // read watchpoints are not offered
        {"Z9,0,4", ""},
        {"qXfer:features:read:other.xml:0,10", "E00"},
        {"qXfer:features:read:target.xml:zz", "E01"},
        {"qRcmd,zz", "E01"},
        {"vCont;x", "E01"},
        {"czz", "E01"},
        {"vUnknown", ""},
        {"b", ""},                     // the old baud-rate packet, and other reverse packets
        {"bx", ""},
        {"bcz", ""},
        {"\x01\x02\xff", ""},
    };
    // One session takes all the cases in turn, so a malformed packet must also leave it able to
    // answer the next.
    for (const auto& c : kCases) EXPECT_EQ(reply(c.packet), c.reply) << c.packet;
}

TEST_F(GdbSessionTest, OffersItsFeaturesAndDescription)
{
    // Sizes in the reply are hex as well, so PacketSize=4000 stands for 16384 bytes.
    const std::string supported = reply("qSupported:multiprocess+;swbreak+;xmlRegisters=i386");
    EXPECT_NE(supported.find("PacketSize=4000"), std::string::npos);
    EXPECT_NE(supported.find("qXfer:features:read+"), std::string::npos);
    EXPECT_NE(supported.find("vContSupported+"), std::string::npos);
    EXPECT_NE(supported.find("ReverseStep+"), std::string::npos);
    EXPECT_NE(supported.find("ReverseContinue+"), std::string::npos);
    EXPECT_EQ(reply("vCont?"), "vCont;c;C;s;S");

    std::string xml;
    for (;;) {
        // The description is fetched in pieces of 0x64, or 100, characters, with the offset in hex
        // taken from what has arrived so far. This checks that the pieces join without a gap or an
        // overlap.
        const std::string part = reply("qXfer:features:read:target.xml:" + hex_address(uint32_t(xml.size())) + ",64");
        // Guards the next lines, which take the first character off the piece: 'm' means that more
        // follows and 'l' marks the last piece.
        ASSERT_FALSE(part.empty());
        xml += part.substr(1);
        if (part[0] == 'l') break;
        ASSERT_EQ(part[0], 'm');
    }
    EXPECT_EQ(xml, GdbTarget::target_xml());
    EXPECT_NE(xml.find("org.gnu.gdb.arm.core"), std::string::npos);
    EXPECT_NE(xml.find("name=\"cpsr\" bitsize=\"32\" regnum=\"25\""), std::string::npos);
    // An offset beyond the end is no error; it yields the end marker with no data behind it.
    EXPECT_EQ(reply("qXfer:features:read:target.xml:ffff,10"), "l");

    // The flag changes with the packet and not before, so the mode stays off until the debugger
    // asks for it.
    EXPECT_FALSE(session.no_ack());
    EXPECT_EQ(reply("QStartNoAckMode"), "OK");
    EXPECT_TRUE(session.no_ack());
}

TEST_F(GdbSessionTest, ReversePacketsGoBackAndTheStartOfTheRecordingIsTheStopForIt)
{
    // handle() only names the direction to go; the board does not move in this test.
    EXPECT_EQ(session.handle("bc").action, GdbSession::Action::ReverseContinue);
    EXPECT_EQ(session.handle("bs").action, GdbSession::Action::ReverseStep);
    // The session remembers the last stop it reported, so a later "?" repeats the same text. This
    // stop carries the replay log's begin marker in place of a thread.
    EXPECT_EQ(session.stop_reply({StopReason::Kind::HistoryStart}), "T05replaylog:begin;");
    EXPECT_EQ(reply("?"), "T05replaylog:begin;");
}

// The instruction boundary the core is at, and the registers there.
struct Position {
    uint64_t cycle;
    std::vector<uint32_t> registers;
    // Both the cycle and all the registers must match, so a return to the right instruction at the
    // wrong time does not count as equal.
    bool operator==(const Position&) const = default;
};

// Adds the recording that going backwards needs. Time moves forward through run_for(), which takes
// the checkpoints; the single run_slice() calls of resume() take none. The timeline is declared
// before the ReverseExecution that is built on it.
class ReverseTest : public GdbSessionTest {
protected:
    Position position() { return {board.instruction_cycle(), target.registers()}; }
    // As the server runs the board: in slices, a state taken before each when one is due.
    RunResult run_for(uint64_t ps)
    {
        const uint64_t end = board.clock().picoseconds() + ps;
        // Timeout is the starting value because it also means "slice used up, carry on". Any other
        // outcome, such as a debug stop, ends the loop early and is returned.
        RunResult r{Outcome::Timeout, "", 0};
        while (r.outcome == Outcome::Timeout && board.clock().picoseconds() < end) {
            // Comes before the slice, so the saved state is one from which that slice can be run
            // again.
            timeline.checkpoint_if_due(GdbServer::kHistory);
            // The last slice is cut to the requested end: with 0.4 ms left it runs for 0.4 ms and
            // not for a full one.
            r = target.run_slice(std::min(end, board.clock().picoseconds() + kOneMs));
        }
        return r;
    }
    static constexpr uint64_t kOneMs = Clock::kPicosPerSecond / 1000;
    Timeline timeline{board};
    ReverseExecution reverse{target, timeline};
};

TEST_F(ReverseTest, ReverseStepsRetraceTheStepsForward)
{
    ASSERT_EQ(target.run_to_main().outcome, Outcome::DebugStop);
    target.resume(false);
    // Moves well away from main, so the steps below are taken in the middle of a run with a
    // recording behind it.
    ASSERT_EQ(run_for(250 * kOneMs).outcome, Outcome::Timeout);
    std::vector<Position> trail;
    for (int i = 0; i < 40; ++i) {
        // Taken before the step, so trail[i] is where step i begins. After 40 steps the board
        // stands one instruction past trail[39], and the first step back must land exactly there.
        trail.push_back(position());
        target.resume(true);
        // One millisecond is far more than an instruction takes, so a timeout here means that the
        // step did not stop.
        ASSERT_EQ(run_for(kOneMs).outcome, Outcome::DebugStop);
    }
    for (int i = 39; i >= 0; --i) {
        ASSERT_EQ(reverse.step_back(), ReverseExecution::Result::Stopped);
        EXPECT_TRUE(position() == trail[size_t(i)]) << "step " << i << " back at " << board.where();
    }
}

TEST_F(ReverseTest, ReverseContinueFindsTheLastDmaWriteAndStopsAtTheStartOfTheRecording)
{
    ASSERT_EQ(target.run_to_main().outcome, Outcome::DebugStop);
    target.resume(false);
    ASSERT_EQ(run_for(20 * kOneMs).outcome, Outcome::Timeout);
    // Kept as an upper bound: the recording has to begin no later than this cycle.
    const Position start = position();
    // The core hands ZDMA0 a copy into SDRAM and runs on.
    const uint32_t src = 0x0c300000, dst = 0x0c400000;
    // The words are numbered by their offset, so the one at 32 holds 0xa5a50020 and cannot be
    // mistaken for a neighbour.
    for (uint32_t i = 0; i < 64; i += 4) board.write32(src + i, 0xa5a50000 + i);
    call_zdma_copy(src, dst, 64);
    target.resume(false);
    // The copy finishes inside this run with no watchpoint set, so the hits below can come from
    // the backward search alone.
    ASSERT_EQ(run_for(300 * kOneMs).outcome, Outcome::Timeout);
    EXPECT_EQ(board.read32(dst + 32), 0xa5a50020u);

    // Watches the word at offset 32, in the middle of the 64 copied bytes, with other units before
    // and after it.
    ASSERT_TRUE(target.insert_watchpoint(dst + 32, 4));
    ASSERT_EQ(reverse.continue_back(), ReverseExecution::Result::Stopped);
    EXPECT_EQ(board.debugger().event(), DebugEvent::Watch);
    EXPECT_EQ(board.debugger().watch_hit_writer(), "ZDMA0");
    EXPECT_EQ(board.read32(dst + 32), 0xa5a50020u) << "a bus master stops after its transfer unit";

    // Each unit of the copy that wrote into the word, back to the first; then nothing but the
    // start of the recording.
    uint64_t hit = board.instruction_cycle();
    int units = 1;
    ReverseExecution::Result r;
    // The number of hits depends on the transfer unit: a four-byte word written in single bytes
    // gives four. The limit of 8 keeps a search that makes no progress from looping forever.
    while ((r = reverse.continue_back()) == ReverseExecution::Result::Stopped && units < 8) {
        EXPECT_EQ(board.debugger().watch_hit_writer(), "ZDMA0") << board.where();
        // Strictly earlier, because a hit found twice at the same cycle would mean that the search
        // did not move on.
        EXPECT_LT(board.instruction_cycle(), hit);
        hit = board.instruction_cycle();
        ++units;
    }
    EXPECT_EQ(r, ReverseExecution::Result::HistoryStart) << board.where();
    EXPECT_LT(board.instruction_cycle(), hit);
    // At the start there is nothing further back, so a step reports the same limit as a continue.
    EXPECT_EQ(reverse.step_back(), ReverseExecution::Result::HistoryStart);
    EXPECT_NE(board.read32(dst + 32), 0xa5a50020u) << "SDRAM went back too";
    EXPECT_LE(board.instruction_cycle(), start.cycle);
}

TEST_F(GdbSessionTest, BreakpointStopsBeforeTheInstructionAndIsSteppedOver)
{
    ASSERT_EQ(target.run_to_main().outcome, Outcome::DebugStop);
    const uint32_t sys_init = board.symbol("sys_init");
    // Continuing has to run the instruction under this breakpoint first. If it stopped again at
    // once, the run would never get to sys_init.
    EXPECT_EQ(reply("Z0,c100000,4"), "OK") << "a breakpoint where the core stands";
    EXPECT_EQ(reply("Z0," + hex_address(sys_init) + ",4"), "OK");
    const RunResult r = resume("c");
    ASSERT_EQ(r.outcome, Outcome::DebugStop) << r.message;
    EXPECT_EQ(board.cpu().pc(), sys_init);
    EXPECT_EQ(board.debugger().event(), DebugEvent::Breakpoint);
    // The test tells the session why the board stopped, as handle() was not involved in the stop
    // itself; "?" then repeats it.
    EXPECT_EQ(session.stop_reply({StopReason::Kind::Trap}), "T05thread:1;");
    EXPECT_EQ(reply("?"), "T05thread:1;");

    // Taking both away again leaves the run as it would be without a debugger.
    EXPECT_EQ(reply("z0,c100000,4"), "OK");
    EXPECT_EQ(reply("z0," + hex_address(sys_init) + ",4"), "OK");
    const uint64_t before = board.clock().cycles();
    // With both breakpoints gone nothing stops the board, so it uses up its five virtual seconds.
    EXPECT_EQ(resume("c").outcome, Outcome::Timeout);
    EXPECT_GT(board.clock().cycles(), before);
}

TEST_F(GdbSessionTest, StepRunsOneInstructionAndChargesItsCycles)
{
    ASSERT_EQ(target.run_to_main().outcome, Outcome::DebugStop);
    const uint32_t sys_init = board.symbol("sys_init");
    EXPECT_EQ(reply("Z0," + hex_address(sys_init) + ",4"), "OK");
    ASSERT_EQ(resume("c").outcome, Outcome::DebugStop);
    for (int i = 0; i < 3; ++i) {
        const uint32_t pc = board.cpu().pc();
        const uint64_t cycles = board.clock().cycles();
        // Read before the step, while the pc still points at it, so that its cost can be worked
        // out and compared with the clock.
        const uint32_t instruction = board.read32(pc);
        // Alternates the two forms of the step packet: i = 0 and 2 use vCont, i = 1 uses the plain
        // one.
        ASSERT_EQ(resume(i % 2 ? "s" : "vCont;s:1").outcome, Outcome::DebugStop);
        EXPECT_EQ(board.debugger().event(), DebugEvent::Step);
        EXPECT_EQ(board.cpu().pc(), pc + 4) << "straight-line code at the start of sys_init";
        EXPECT_EQ(board.clock().cycles() - cycles, arm_instruction_cycles(instruction));
    }
    // Halted, the board's time stands still whatever the debugger reads.
    const uint64_t halted = board.clock().cycles();
    reply("g");
    // Reads 0x40 bytes of device registers, where a debugger's access could most easily cost bus
    // time.
    reply("m1d20000,40");
    monitor("time");
    EXPECT_EQ(board.clock().cycles(), halted);
}

TEST_F(GdbSessionTest, WatchpointStopsBeforeTheWriteWithTheOldValueInPlace)
{
    ASSERT_EQ(target.run_to_main().outcome, Outcome::DebugStop);
    const uint32_t mclk = board.symbol("mclk");
    // The value in the freshly loaded image. The firmware later stores 64000000 here, and that
    // store is the write being watched.
    ASSERT_EQ(board.read32(mclk), 8'000'000u);
    EXPECT_EQ(reply("Z2," + hex_address(mclk) + ",4"), "OK");
    const RunResult r = resume("c");
    ASSERT_EQ(r.outcome, Outcome::DebugStop) << r.message;
    ASSERT_EQ(board.debugger().event(), DebugEvent::Watch);
    EXPECT_EQ(board.debugger().watch_hit_address(), mclk);
    EXPECT_EQ(board.read32(mclk), 8'000'000u) << "the writing instruction is undone";
    const uint32_t store_pc = board.cpu().pc();
    // The mask keeps instruction bits 27, 26 and 20. A single data transfer has 01 in bits 27 and
    // 26, and bit 20 is clear for a store, which leaves 0x04000000; a load would give 0x04100000.
    EXPECT_EQ(board.read32(store_pc) & 0x0c100000u, 0x04000000u) << "the PC is at a store";
    // The watched address goes into the reply in hex, which is how the debugger learns which of
    // its watchpoints was hit.
    EXPECT_EQ(session.stop_reply({StopReason::Kind::Watch, mclk}), "T05watch:" + hex_address(mclk) + ";thread:1;");

    // As GDB does: the watchpoint out, one step, and the write has happened.
    EXPECT_EQ(reply("z2," + hex_address(mclk) + ",4"), "OK");
    // The store was undone, so this step runs it for the first time: the new value appears and the
    // pc moves on by one instruction.
    ASSERT_EQ(resume("s").outcome, Outcome::DebugStop);
    EXPECT_EQ(board.read32(mclk), 64'000'000u);
    EXPECT_EQ(board.cpu().pc(), store_pc + 4);
}

TEST_F(GdbSessionTest, ContinueFromAWatchedStoreRunsIt)
{
    ASSERT_EQ(target.run_to_main().outcome, Outcome::DebugStop);
    const uint32_t mclk = board.symbol("mclk");
    EXPECT_EQ(reply("Z2," + hex_address(mclk) + ",4"), "OK");
    ASSERT_EQ(resume("c").outcome, Outcome::DebugStop);
    const uint32_t store_pc = board.cpu().pc();
    // A client that continues without taking the watchpoint out does not loop on the store.
    const RunResult r = resume("c");
    EXPECT_EQ(board.read32(mclk), 64'000'000u);
    // The run may end at the time limit or at a later store to the same variable, and both are
    // accepted. Stopping again at the same store is the one result ruled out.
    if (r.outcome == Outcome::DebugStop) {
        EXPECT_NE(board.cpu().pc(), store_pc);
    }
}

// The photo copy of lcd_putPhoto is a ZDMA0 transfer: a watched byte of the frame buffer
// stops the board right after the unit that wrote it, in the firmware's polling loop.
TEST_F(GdbSessionTest, WatchpointSeesTheDmaCopyAfterTheUnitThatWroteIt)
{
    ASSERT_EQ(target.run_to_main().outcome, Outcome::DebugStop);
    const uint32_t photo = 0x0c210000 + 118;  // ARBOL's pixels
    const uint32_t lcd_buffer = board.symbol("lcd_buffer");
    const uint32_t zdma_copy = board.symbol("zdma_copy");
    constexpr uint32_t kCount = 38400, kWatched = 100;
    // Holds the buffer as it was before the copy, so a byte not yet transferred can be told from
    // one that was.
    std::vector<uint8_t> old = board.read_bytes(lcd_buffer, kCount);
    const std::vector<uint8_t> pixels = board.read_bytes(photo, kCount);
    // The inverted value is sure to differ from the pixel that the copy will put there. Without
    // it, equal bytes could hide a stop that came one unit late.
    old[kWatched + 1] = uint8_t(~pixels[kWatched + 1]);  // so that the next unit shows
    board.write_bytes(lcd_buffer, old);
    call_zdma_copy(photo, lcd_buffer, kCount);
    // This is the return address set by call_zdma_copy(), so the second continue ends when the
    // function returns.
    EXPECT_EQ(reply("Z0," + hex_address(kImageLoadAddress) + ",4"), "OK");
    EXPECT_EQ(reply("Z2," + hex_address(lcd_buffer + kWatched) + ",1"), "OK");
    // Begins at the first byte after the copy, so it would show a range check that reaches one
    // byte too far.
    EXPECT_EQ(reply("Z2," + hex_address(lcd_buffer + kCount) + ",4"), "OK") << "past the copy: never hit";

    const RunResult r = resume("c");
    ASSERT_EQ(r.outcome, Outcome::DebugStop) << r.message;
    ASSERT_EQ(board.debugger().event(), DebugEvent::Watch);
    EXPECT_EQ(board.debugger().watch_hit_address(), lcd_buffer + kWatched);
    EXPECT_EQ(board.debugger().watch_hit_writer(), "ZDMA0");
    EXPECT_EQ(board.read8(lcd_buffer + kWatched), pixels[kWatched]) << "the unit has been written";
    EXPECT_EQ(board.read8(lcd_buffer + kWatched + 1), old[kWatched + 1]) << "the next one has not";
    // Bytes 0 to 100 are done, which is 101 of 38400. The 38299 left are 0x959b, and the
    // register's bytes appear lowest first.
    EXPECT_EQ(reply("m1e80018,4"), "9b951024") << "ZDCCNT0 0x2410959b: modes, enabled, 38400 - 101 bytes left";
    // The core must still be inside the function: the stop falls between two transfer units, long
    // before the return.
    EXPECT_GE(board.cpu().pc(), zdma_copy);
    EXPECT_LT(board.cpu().pc(), zdma_copy + 0x80) << "the core polls the count";

    // Taken out, the copy runs to its end and the function returns.
    EXPECT_EQ(reply("z2," + hex_address(lcd_buffer + kWatched) + ",1"), "OK");
    ASSERT_EQ(resume("c").outcome, Outcome::DebugStop);
    EXPECT_EQ(board.debugger().event(), DebugEvent::Breakpoint);
    EXPECT_EQ(board.cpu().pc(), kImageLoadAddress);
    // The whole buffer is compared, so stopping in the middle must not have lost or repeated a
    // unit.
    EXPECT_EQ(board.read_bytes(lcd_buffer, kCount), pixels);
}

// Stepping through the copy's start: each step ends after its instruction, or, when the
// watched unit lands between two instructions, there with the watch; the next step goes on.
TEST_F(GdbSessionTest, AStepEndsAtTheDmaWriteOfAWatchedByte)
{
    ASSERT_EQ(target.run_to_main().outcome, Outcome::DebugStop);
    const uint32_t lcd_buffer = board.symbol("lcd_buffer");
    // Source and destination start with different values, so 0x5a means "not yet written" and 0xa5
    // means "written".
    board.write8(lcd_buffer, 0x5a);
    board.write8(0x0c210000, 0xa5);
    call_zdma_copy(0x0c210000, lcd_buffer, 16);
    EXPECT_EQ(reply("Z2," + hex_address(lcd_buffer) + ",1"), "OK");
    // The test does not fix how many instructions pass before the first unit lands. It steps until
    // the watch is reported, and the limit of 100 turns a copy that never starts into a failure.
    for (int steps = 0; board.debugger().event() != DebugEvent::Watch; ++steps) {
        ASSERT_LT(steps, 100) << "the copy's first unit never came";
        const uint32_t pc = board.cpu().pc();
        ASSERT_EQ(resume("s").outcome, Outcome::DebugStop);
        // A step that ends normally must have moved the pc and left the byte alone. If the byte
        // had changed, the write would have slipped by without a watch.
        if (board.debugger().event() == DebugEvent::Step) {
            ASSERT_NE(board.cpu().pc(), pc);
            ASSERT_EQ(board.read8(lcd_buffer), 0x5a) << "a write to the watched byte is reported";
        }
    }
    EXPECT_EQ(board.read8(lcd_buffer), 0xa5);
    EXPECT_EQ(board.debugger().watch_hit_address(), lcd_buffer);
    EXPECT_EQ(board.debugger().watch_hit_writer(), "ZDMA0");
    const uint32_t pc = board.cpu().pc();
    // The watchpoint is still in place, yet this step must run an instruction and not report the
    // old write again.
    ASSERT_EQ(resume("s").outcome, Outcome::DebugStop);
    EXPECT_EQ(board.debugger().event(), DebugEvent::Step);
    EXPECT_NE(board.cpu().pc(), pc);
}

TEST_F(GdbSessionTest, ResumeAndControlPackets)
{
    // The packet alone decides the action. Signal numbers, as in C05, do not change it, and for
    // "vCont;s:1;c" the first action wins.
    const struct { const char* packet; GdbSession::Action action; } kCases[] = {
        {"c", GdbSession::Action::Continue},   {"C05", GdbSession::Action::Continue},
        {"vCont;c", GdbSession::Action::Continue}, {"vCont;C05:1", GdbSession::Action::Continue},
        {"s", GdbSession::Action::Step},       {"S05", GdbSession::Action::Step},
        {"vCont;s:1;c", GdbSession::Action::Step}, {"D", GdbSession::Action::Detach},
        {"D;1", GdbSession::Action::Detach},   {"k", GdbSession::Action::Kill},
        {"vKill;1", GdbSession::Action::Kill},
    };
    for (const auto& c : kCases) EXPECT_EQ(session.handle(c.packet).action, c.action) << c.packet;
    // The first c is the command and the rest, c100008, is the address. handle() sets the pc at
    // once, before anything is resumed, so it can be checked here.
    EXPECT_EQ(session.handle("cc100008").action, GdbSession::Action::Continue);
    EXPECT_EQ(board.cpu().pc(), 0x0c100008u) << "c ADDR resumes there";
    // In the form with a signal, the address follows a semicolon.
    EXPECT_EQ(session.handle("C05;c100010").action, GdbSession::Action::Continue);
    EXPECT_EQ(board.cpu().pc(), 0x0c100010u);
}

// What a debugger may have left behind when it resets the board.
struct LeftBehind {
    const char* name;
    std::vector<std::string> packets;  // from main; a resume runs to the next stop
};

// The session fixture is an ordinary one, so the parameter comes in through a second base class.
class ResetTest : public GdbSessionTest, public ::testing::WithParamInterface<LeftBehind> {};

TEST_P(ResetTest, HaltsAtMainWhateverTheDebuggerLeftSet)
{
    ASSERT_EQ(target.run_to_main().outcome, Outcome::DebugStop);
    for (const std::string& packet : GetParam().packets) {
        const GdbSession::Response r = session.handle(packet);
        // The cases contain plain replies and resumes, so whatever is not a reply is run. The
        // outcome is ignored because it differs by case: a step, a watch stop or a program that
        // has ended.
        if (r.action != GdbSession::Action::Reply) {
            target.resume(r.action == GdbSession::Action::Step);
            target.run_slice(board.clock().picoseconds() + kFiveSeconds);
        }
    }
    // Sent directly and not through monitor(), which would throw away the board_reset flag that
    // tells the caller the registers and memory have changed.
    const GdbSession::Response r = session.handle("qRcmd," + rsp::to_hex("reset"));
    EXPECT_TRUE(r.board_reset);
    std::vector<uint8_t> text;
    ASSERT_TRUE(rsp::from_hex(r.reply, text));
    EXPECT_NE(std::string(text.begin(), text.end()).find("halted at main"), std::string::npos);
    EXPECT_EQ(board.cpu().pc(), kImageLoadAddress);
    EXPECT_FALSE(board.finished());
    EXPECT_EQ(reply("?"), "T05thread:1;") << "the new halt, not the old stop";
    // What the debugger set is still in force for the new program.
    EXPECT_EQ(reply("Z0,c100010,4"), "OK");
    // The new breakpoint lies 16 bytes, or four ARM instructions, after main's start, so it must
    // be the next stop even with the older ones still set.
    ASSERT_EQ(resume("c").outcome, Outcome::DebugStop);
    EXPECT_EQ(board.cpu().pc(), 0x0c100010u);
}

// The cases place breakpoints and watchpoints on the way from reset to main, where they could halt
// the board too early. In the last one the bytes f0 00 f0 e7 form the word 0xe7f000f0 at
// 0x0c400000, and the pc is pointed there with its bytes in the same low-first order.
INSTANTIATE_TEST_SUITE_P(
    Debugger, ResetTest,
    ::testing::Values(LeftBehind{"Nothing", {}}, LeftBehind{"AStep", {"s"}},
                      LeftBehind{"ABreakpointAtTheResetVector", {"Z0,0,4"}},
                      LeftBehind{"ABreakpointInTheRomsReset", {"Z1," + arm_code::hex(ROM_RESET_CODE + 4) + ",4"}},
                      LeftBehind{"ABreakpointWhereTheRomCallsMain", {"Z0," + arm_code::hex(ROM_MAIN_CALL) + ",4"}},
                      LeftBehind{"AWatchpointOnTheHandlerTable", {"Z2," + arm_code::hex(ISR_TABLE) + ",4"}},
                      LeftBehind{"AStopAtAWatchedStore", {"Z2," + arm_code::hex(ISR_TABLE) + ",88", "c"}},
                      // An undefined instruction with no handler installed: the program is over.
                      LeftBehind{"AnEndedProgram", {"Mc400000,4:f000f0e7", "Pf=0000400c", "c"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GdbSessionTest, StopReplies)
{
    // Signal and exit numbers become two hex digits, so 11 is written 0b. T reports a program that
    // can go on, W one that exited and X one that was terminated.
    const struct { StopReason reason; const char* reply; } kCases[] = {
        {{StopReason::Kind::Trap}, "T05thread:1;"},
        {{StopReason::Kind::Interrupt}, "T02thread:1;"},
        {{StopReason::Kind::Watch, 0x0c105d68}, "T05watch:c105d68;thread:1;"},
        {{StopReason::Kind::Fault, 11}, "T0bthread:1;"},
        {{StopReason::Kind::Exited, 0}, "W00"},
        {{StopReason::Kind::Terminated, 11}, "X0b"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(session.stop_reply(c.reason), c.reply);
        // Asked after each reply, to show that the newest stop replaces the one before it.
        EXPECT_EQ(reply("?"), c.reply);
    }
}

TEST_F(GdbSessionTest, MonitorCommands)
{
    EXPECT_NE(monitor("help").find("time"), std::string::npos);
    EXPECT_NE(monitor("time").find("virtual time"), std::string::npos);
    EXPECT_NE(monitor("frobnicate").find("unknown monitor command \"frobnicate\""), std::string::npos);

    EXPECT_EQ(monitor("pen press 10 20"), "pen pressed at (10, 20)\n");
    EXPECT_TRUE(board.devices().touch().pressed());
    EXPECT_EQ(monitor("pen move 300 200"), "pen moved at (300, 200)\n");
    EXPECT_EQ(monitor("pen release"), "pen released\n");
    EXPECT_FALSE(board.devices().touch().pressed());
    // The panel's coordinates run from 0 to 319 and 0 to 239, so 320 and 240 are the first values
    // refused. "1x" shows that a number with trailing text is not cut short and accepted.
    for (const char* bad : {"pen", "pen press 320 0", "pen press 0 240", "pen press -1 0", "pen press 1x 2", "pen tap 1 2"})
        EXPECT_EQ(monitor(bad).rfind("usage: pen", 0), 0u) << bad;

    EXPECT_EQ(monitor("button 3 press"), "button 3 pressed\n");
    EXPECT_TRUE(board.devices().buttons().held(3));
    EXPECT_EQ(monitor("button 3 release"), "button 3 released\n");
    EXPECT_FALSE(board.devices().buttons().held(3));
    // Covers the numbers just outside the range, a missing or unknown action, and a number that is
    // not one.
    for (const char* bad : {"button", "button 0 press", "button 5 press", "button 1", "button 1 push", "button x press"})
        EXPECT_EQ(monitor(bad).rfind("usage: button N press", 0), 0u) << bad;

    const std::string picture = ::testing::TempDir() + "gdb_monitor_panel.png";
    // A picture left by an earlier run would make the check below pass even if nothing was
    // written.
    std::remove(picture.c_str());
    EXPECT_EQ(monitor("png " + picture), "panel written to " + picture + "\n");
    EXPECT_TRUE(std::ifstream(picture).good());
    EXPECT_EQ(monitor("png /nonexistent-dir/panel.png").rfind("cannot write the picture", 0), 0u);
    EXPECT_EQ(monitor("png").rfind("usage: png", 0), 0u);

    ASSERT_EQ(target.run_to_main().outcome, Outcome::DebugStop);
    const uint32_t mclk = board.symbol("mclk");
    // By the time lcd_init is reached the firmware has set mclk to 64000000, which gives the reset
    // a changed value to put back.
    EXPECT_EQ(reply("Z0," + hex_address(board.symbol("lcd_init")) + ",4"), "OK");
    ASSERT_EQ(resume("c").outcome, Outcome::DebugStop);
    ASSERT_EQ(board.read32(mclk), 64'000'000u);
    EXPECT_EQ(monitor("segs").rfind("7-segment display shows \"", 0), 0u) << monitor("segs");
    EXPECT_NE(monitor("leds").find("LED 0 (PB9) "), std::string::npos);
    EXPECT_NE(monitor("leds").find("LED 1 (PB10) "), std::string::npos);
    const uint64_t before_reset = board.clock().cycles();
    // Memory and registers start again, but the clock keeps counting and the breakpoint stays in,
    // so the continue below reaches lcd_init a second time.
    EXPECT_NE(monitor("reset").find("halted at main"), std::string::npos);
    EXPECT_EQ(board.cpu().pc(), kImageLoadAddress);
    EXPECT_EQ(board.read32(mclk), 8'000'000u) << "the image is loaded afresh";
    EXPECT_GE(board.clock().cycles(), before_reset) << "time does not go back";
    ASSERT_EQ(resume("c").outcome, Outcome::DebugStop) << "and runs again to the breakpoint";
    EXPECT_EQ(board.cpu().pc(), board.symbol("lcd_init"));
}

// monitor save FILE and monitor load FILE: the board goes back to the saved moment, its clock
// with it; the stop reply tells the debugger its registers changed; a bad file changes nothing.
TEST_F(GdbSessionTest, MonitorSaveAndLoad)
{
    // The process number keeps test runs that share the temporary directory out of each other's
    // files.
    const std::string dir = ::testing::TempDir() + "gdb_states_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string state = dir + "/at_lcd_init.state";
    ASSERT_EQ(target.run_to_main().outcome, Outcome::DebugStop);
    EXPECT_EQ(reply("Z0," + hex_address(board.symbol("lcd_init")) + ",4"), "OK");
    ASSERT_EQ(resume("c").outcome, Outcome::DebugStop);
    const uint64_t saved_at = board.clock().cycles();
    EXPECT_EQ(monitor("save " + state).rfind("board state saved to " + state, 0), 0u);
    // Without this the continue could stop at lcd_init again. The board has to move well past the
    // saved moment for the load to have something to undo.
    EXPECT_EQ(reply("z0," + hex_address(board.symbol("lcd_init")) + ",4"), "OK");
    ASSERT_EQ(resume("c").outcome, Outcome::Timeout) << "nothing stops the run again within five seconds";
    ASSERT_GT(board.clock().cycles(), saved_at);

    // Uses handle() directly because the board_reset flag matters here and monitor() returns just
    // the text.
    const GdbSession::Response loaded = session.handle("qRcmd," + rsp::to_hex("load " + state));
    EXPECT_TRUE(loaded.board_reset) << "the debugger's picture of the program is gone";
    // Clock and pc are both compared with the saved moment, since unlike a reset a load takes time
    // back too.
    EXPECT_EQ(board.clock().cycles(), saved_at);
    EXPECT_EQ(board.cpu().pc(), board.symbol("lcd_init"));

    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is loaded.
    std::ofstream(dir + "/junk.state") << "junk";
    EXPECT_NE(monitor("load " + dir + "/junk.state").find("not an ev40 state file; the board is as it was"),
              std::string::npos);
    // A load that fails must not claim a reset, or the debugger would drop what it knows about an
    // unchanged board.
    EXPECT_FALSE(session.handle("qRcmd," + rsp::to_hex("load")).board_reset);
    EXPECT_EQ(monitor("load").rfind("usage: load", 0), 0u);
    EXPECT_EQ(monitor("save").rfind("usage: save", 0), 0u);
    EXPECT_EQ(monitor("save /nonexistent-dir/a.state").rfind("cannot save the state", 0), 0u);
    // After the junk file and the bad arguments the clock still shows the loaded moment, so none
    // of them touched the board.
    EXPECT_EQ(board.clock().cycles(), saved_at);
    std::filesystem::remove_all(dir);
}

// A server started without the front end's panel tools answers for the stylus and the
// picture, and leaves the panel alone.
TEST_F(GdbSessionTest, PenAndPngWithoutPanelTools)
{
    // Built on the same board as the fixture's target but without the tools argument, so the
    // difference in behaviour comes from that alone.
    GdbTarget bare{board};
    for (const char* command : {"pen press 10 20", "pen release", "button 1 press", "png panel.png"})
        EXPECT_EQ(run_monitor_command(bare, command).text, "this run has no panel tools\n") << command;
    // Checks that the refused commands had no effect: the pen is up, and no picture appeared in
    // the working directory.
    EXPECT_FALSE(board.devices().touch().pressed());
    EXPECT_FALSE(std::ifstream("panel.png").good());
}

// A block's registers with their fields, read without disturbing the device: the count
// of a finished copy, the calendar, and the registers whose read changes the device named.
TEST_F(GdbSessionTest, RegsShowsABlocksRegistersAndFields)
{
    constexpr uint32_t kSrc = 0x0c500000, kDst = 0x0c600000;
    board.allow_writes(kDst, 64);
    board.call("zdma_copy", kSrc, kDst, 64, 1);
    // Attached after the copy, whose own register accesses would otherwise be counted against the
    // command.
    testing::AccessRecorder recorder(board.events());
    recorder.start();
    const std::string regs = monitor("regs zdma0");
    recorder.stop();
    EXPECT_TRUE(recorder.accesses().empty()) << "no register access";
    // The low 28 bits of 0x1c500000 are the address 0xc500000. The top digit, 1, splits into two
    // bits each: DST is 00 and DAL is 01.
    EXPECT_NE(regs.find("ZDISRC0  0x01e80004  0x1c500000  ADDR=0xc500000 DAL=1 DST=0\n"), std::string::npos) << regs;
    // Here the top digit is 9, binary 1001, so the upper pair gives OPT=2 and the lower pair
    // DAL=1.
    EXPECT_NE(regs.find("ZDIDES0  0x01e80008  0x9c600000  ADDR=0xc600000 DAL=1 OPT=2\n"), std::string::npos) << regs;
    // The count has run down to 0. In the top byte, 0x24 or 00 10 01 00 in pairs, QSC is 0, QTY is
    // 2, TMD is 1 and OTF is 0.
    EXPECT_NE(regs.find("ZDCCNT0  0x01e80018  0x24000000  CNT=0x0 INTS=0 OTF=0 TMD=1 QTY=2 QSC=0\n"), std::string::npos) << regs;
    // The row is still listed, with a dash for its value, so the reader can see that the register
    // exists and why it was left alone.
    EXPECT_NE(monitor("regs uart0").find("URXH0     0x01d00024  -           (not read: reading it changes the device)\n"),
              std::string::npos) << monitor("regs uart0");
    EXPECT_NE(monitor("regs rtc").find("BCDYEAR  0x01d70088  0x00000000  ONES=0 TENS=0\n"), std::string::npos)
        << monitor("regs rtc");
    EXPECT_EQ(monitor("regs dsp").rfind("unknown block \"dsp\" (blocks: syscfg, ", 0), 0u) << monitor("regs dsp");
    EXPECT_EQ(monitor("regs").rfind("usage: regs BLOCK", 0), 0u);
    EXPECT_EQ(monitor("trace on"), "this run writes no peripheral trace: start ev40 with --trace-io FILE\n");
}

// The serial EEPROM: what it does, and its contents as a hex dump in which a run of lines alike
// is one "*", read without a register access; a stretch of it; bad arguments.
TEST_F(GdbSessionTest, EepromShowsThePartAndItsContents)
{
    // Filled with 0xff first, so the lines after the letters are all alike and the dump has
    // something to fold.
    std::vector<uint8_t> contents(1024, 0xff);
    // Writes the letters A to T. The first 16 fill one line and Q to T begin the next, which shows
    // both a full and a mixed line.
    for (uint32_t i = 0; i < 20; ++i) contents[i] = uint8_t('A' + i);
    board.devices().eeprom().set_contents(contents);
    testing::AccessRecorder recorder(board.events());
    recorder.start();
    const std::string all = monitor("eeprom");
    EXPECT_TRUE(recorder.accesses().empty()) << "no register access";
    // The 1024 bytes make 64 lines of 16. The first line of 0xff is printed and the "*" stands for
    // the 61 like it that follow.
    EXPECT_EQ(all, "EEPROM 24C08 at 0xa0, 1024 bytes in pages of 16: idle, address counter 0x000\n"
                   "0x000  41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP\n"
                   "0x010  51 52 53 54 ff ff ff ff ff ff ff ff ff ff ff ff  QRST............\n"
                   "0x020  ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff  ................\n"
                   "*\n");
    // Address 0x12 is the third byte of its line, so the columns keep their places: two bytes are
    // left blank before it, and the ten after the four shown take 3 characters each, the 30 spaces
    // expected here.
    const std::string part = monitor("eeprom 0x12 4");
    EXPECT_NE(part.find("\n0x010        53 54 ff ff" + std::string(30, ' ') + "    ST..\n"), std::string::npos) << part;
    // Address 1024 is one past the last byte, and a length of 1025 would run over the end. A
    // length of 0 and a third argument are refused as well.
    for (const char* bad : {"eeprom 1024", "eeprom x", "eeprom 0 0", "eeprom 0 1025", "eeprom 0 1 2"})
        EXPECT_EQ(monitor(bad).rfind("usage: eeprom [ADDRESS [LENGTH]]", 0), 0u) << bad;
}

// The trace of a debugged run switched off and on, on a chosen block.
TEST_F(GdbSessionTest, TraceOnAndOffFromTheMonitor)
{
    ev40::testing::TraceCapture capture(board);
    // Switched off first, so any line captured below is due to the monitor command.
    capture.trace().set_on(false);
    GdbTarget traced{board, {}, &capture.trace()};
    EXPECT_EQ(run_monitor_command(traced, "trace on zdma0,int").text, "peripheral trace on (zdma0,int)\n");
    board.allow_writes(0x0c600000, 64);
    board.call("zdma_copy", 0x0c500000, 0x0c600000, 64, 1);
    const std::vector<std::string> on = capture.lines();
    ASSERT_FALSE(on.empty());
    // Two blocks were chosen, yet this copy is expected to leave lines of the first alone.
    for (const std::string& line : on) EXPECT_NE(line.find(" ZD"), std::string::npos) << "ZDMA0's only: " << line;
    EXPECT_EQ(run_monitor_command(traced, "trace off").text, "peripheral trace off\n");
    board.call("zdma_copy", 0x0c500000, 0x0c600000, 64, 1);
    // The same copy is run again and the captured lines stay as they were, so switching off stops
    // the output without clearing it.
    EXPECT_EQ(capture.lines(), on) << "nothing while off";
    // One unknown name refuses the whole list, even though the block before it is valid.
    EXPECT_EQ(run_monitor_command(traced, "trace on lcd,dsp").text.rfind("unknown block \"dsp\"", 0), 0u);
    for (const char* bad : {"trace", "trace maybe", "trace off lcd", "trace on lcd extra"})
        EXPECT_EQ(run_monitor_command(traced, bad).text, "usage: trace on [BLOCK,BLOCK,...] | trace off\n") << bad;
}

// A board of its own under a session, halted at main, for comparing two debugged runs.
struct DebuggedBoard {
    // The order matters: the target is built on the board and the session on the target.
    Board board{firmware_elf_path(), guarded({})};
    GdbTarget target{board};
    GdbSession session{target};
    RunResult last;

    // EXPECT is used because the ASSERT macros return from the function, which does not compile in
    // a constructor.
    DebuggedBoard() { EXPECT_EQ(target.run_to_main().outcome, Outcome::DebugStop); }
    // {NAME} in the packet stands for the address of one of the places below. A resume runs
    // to the next stop, within five virtual seconds.
    void send(std::string packet)
    {
        const std::pair<const char*, uint32_t> kPlaces[] = {{"{sys_init+4}", board.symbol("sys_init") + 4},
                                                            {"{lcd_init}", board.symbol("lcd_init")},
                                                            {"{efectoPeine}", board.symbol("efectoPeine")}};
        for (const auto& [token, address] : kPlaces) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", address);
            // Replaces the token wherever it occurs. The loop ends because the hex digits put in
            // contain no brace and so cannot form the token again.
            for (size_t at; (at = packet.find(token)) != std::string::npos;) packet.replace(at, std::strlen(token), hex);
        }
        const GdbSession::Response r = session.handle(packet);
        // Replies are dropped and leave last untouched, so it holds the result of the latest
        // resume even when breakpoint packets follow it.
        if (r.action != GdbSession::Action::Continue && r.action != GdbSession::Action::Step) return;
        target.resume(r.action == GdbSession::Action::Step);
        last = target.run_slice(board.clock().picoseconds() + kFiveSeconds);
    }
};

struct BreakpointCase {
    const char* name;
    std::vector<std::string> packets;  // from main, before the run on to lcd_init
};

class BreakpointOnTheWay : public ::testing::TestWithParam<BreakpointCase> {};

// A breakpoint in the middle of a block (sys_init+4), hit and resumed from in the ways a
// client does, costs the run nothing: lcd_init is reached at the same cycle, in the same state.
TEST_P(BreakpointOnTheWay, LeavesTheRunToTheNextOneAsItWas)
{
    DebuggedBoard plain, debugged;
    // Both boards stop at lcd_init, so the packets of the case are the only difference between the
    // two runs.
    for (DebuggedBoard* d : {&plain, &debugged}) d->send("Z0,{lcd_init},4");
    for (const std::string& p : GetParam().packets) debugged.send(p);
    // Checks that the case really stopped on the way. Without it, a breakpoint that was never hit
    // would make the comparison pass for nothing.
    EXPECT_EQ(debugged.last.outcome, Outcome::DebugStop) << "halted on the way: " << debugged.last.message;
    for (DebuggedBoard* d : {&plain, &debugged}) {
        d->send("c");
        ASSERT_EQ(d->last.outcome, Outcome::DebugStop) << d->last.message;
        EXPECT_EQ(d->board.cpu().pc(), d->board.symbol("lcd_init"));
    }
    // Equal cycles show that stopping added no time, and equal registers show that no instruction
    // was skipped or run twice.
    EXPECT_EQ(debugged.board.clock().cycles(), plain.board.clock().cycles());
    EXPECT_EQ(debugged.target.registers(), plain.target.registers());
}

// In the GDB-like case the lcd_init breakpoint is taken out as well and has to be put back before
// the final continue, or that board would run past the point of comparison.
INSTANTIATE_TEST_SUITE_P(
    Resumes, BreakpointOnTheWay,
    ::testing::Values(
        // Continued with the breakpoint still in: its instruction runs first.
        BreakpointCase{"ContinuedOver", {"Z0,{sys_init+4},4", "c"}},
        // As GDB does: every breakpoint out at the stop, one step, all back in (then continue).
        BreakpointCase{"SteppedOverAsGdbDoes",
                       {"Z0,{sys_init+4},4", "c", "z0,{sys_init+4},4", "z0,{lcd_init},4", "s", "Z0,{sys_init+4},4",
                        "Z0,{lcd_init},4"}},
        BreakpointCase{"SteppedTwice", {"Z0,{sys_init+4},4", "c", "s", "s"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A breakpoint the run does not reach changes nothing, also when the board runs in the
// server's 1 ms slices, each of which ends with the core stopped before a block.
TEST(BreakpointElsewhere, TheRunInSlicesIsTheRunWithout)
{
    DebuggedBoard plain, debugged;
    // The run below must not reach this function: a hit would end a slice as a debug stop and fail
    // the check for a timeout.
    debugged.send("Z0,{efectoPeine},4");
    for (DebuggedBoard* d : {&plain, &debugged}) {
        d->target.resume(false);
        // Both boards cover half a virtual second, about 500 slices, so a small error at a slice
        // boundary would have many chances to add up.
        while (d->board.clock().picoseconds() < Clock::kPicosPerSecond / 2) {
            const RunResult r = d->target.run_slice(d->board.clock().picoseconds() + Clock::kPicosPerSecond / 1000);
            ASSERT_EQ(r.outcome, Outcome::Timeout) << r.message;
        }
    }
    EXPECT_EQ(debugged.board.clock().cycles(), plain.board.clock().cycles());
    EXPECT_EQ(debugged.target.registers(), plain.target.registers());
    // The console output is compared too, as it reflects the whole run and not just the state at
    // its end.
    EXPECT_EQ(debugged.board.console(), plain.board.console());
}

}  // namespace
}  // namespace ev40
