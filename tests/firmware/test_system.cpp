// Board start-up: the register writes of sys_init and port_init in their order, the state it
// leaves, and the move into supervisor mode from the other privileged modes (the live stack
// moved word for word, the innermost frame records lowered, the caller resumed one distance
// lower), and the silent halt in user and system mode.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness/firmware_test.h"
#include "rom/rom_layout.h"
#include "system_support.h"

namespace {

using namespace systest;
using ev40::Mode;

// Runs sys_init, and once sys_recovery directly, from a chosen processor mode and inspects
// registers, memory, console and CPU state afterwards. The supervisor tests check the ordered
// register writes and the final clocks and masks. The recovery tests lay a known pattern on the
// old mode's stack, set sp and the frame pointer (r11) by hand, make the call, and look for the
// same words one distance lower. The planted probe calls sys_init and reports the stack pointer it
// resumes with, which shows whether the caller really continues on the moved stack.
constexpr uint32_t kIrqDisable = 0x80, kFiqDisable = 0x40, kModeMask = 0x1f;

ev40::BoardOptions start_in(Mode mode)
{
    return ev40::BoardOptions{.load_pictures = false, .start_mode = mode};
}

// Distinct words, so a word moved to the wrong place shows.
std::vector<uint32_t> pattern(uint32_t words)
{
    std::vector<uint32_t> p(words);
    // The multiplier is odd, so the products stay distinct modulo 2^32 and the exclusive or keeps
    // them so: word 0 is 0x5a000000 and word 1 is 0xc43779b1.
    for (uint32_t i = 0; i < words; ++i) p[i] = 0x5a000000u ^ (i * 0x9e3779b1u);
    return p;
}

void write_words(ev40::Board& board, uint32_t address, const std::vector<uint32_t>& words)
{
    for (size_t i = 0; i < words.size(); ++i) board.write32(address + 4 * uint32_t(i), words[i]);
}

std::vector<uint32_t> read_words(ev40::Board& board, uint32_t address, uint32_t count)
{
    std::vector<uint32_t> out(count);
    for (uint32_t i = 0; i < count; ++i) out[i] = board.read32(address + 4 * i);
    return out;
}

class StartUp : public ev40::FirmwareTest {
protected:
    ev40::testing::AccessRecorder recorder{board.events()};
    // Starting in supervisor mode means there is no stack to move, so these tests see the plain
    // start-up path.
    StartUp() : FirmwareTest(start_in(Mode::Supervisor)) {}
};

TEST_F(StartUp, WritesTheRegistersInItsOrder)
{
    start_log(recorder);
    board.call("sys_init");
    recorder.stop();
    // Writes that leave a register unchanged are listed too. segs_init finds bit 10 of kCLKCON and
    // bit 6 of kPCONB already set and writes 0x7ff8 and 0x14f again, while uart0_init turns kPUPE
    // from 0xfb into 0xff.
    const std::vector<Write> expected = {
        {kWTCON, 0}, {kINTMSK, 0xffffffff},
        {kLOCKTIME, 0xfff}, {kPLLCON, 0x38021}, {kCLKSLOW, 8}, {kCLKCON, 0x7ff8},
        {kSBUSCON, 0x8000001b}, {kSYSCFG, 0}, {kI_PMST, 0x1f1b}, {kI_PSLV, 0x1b1b1b1b}, {kINTMOD, 0},
        {kEXTINTPND, 0xffffffff}, {kI_ISPC, 0xffffffff}, {kINTCON, 1},
        // port_init, first pass: data, configuration, pull-ups per port
        {kPDATA, 0xffffffff}, {kPCONA, 0xfe}, {kPDATB, 0xffffffff}, {kPCONB, 0x14f},
        {kPDATC, 0xffffffff}, {kPCONC, 0x55555555}, {kPUPC, 0xffffffff},
        {kPDATD, 0xffffffff}, {kPCOND, 0x5555}, {kPUPD, 0xffffffff},
        {kPDATE, 0xffffffff}, {kPCONE, 0x15555}, {kPUPE, 0xffffffff},
        {kPDATF, 0xffffffff}, {kPCONF, 0x2555}, {kPUPF, 0xffffffff},
        {kPDATG, 0xffffffff}, {kPCONG, 0x5555}, {kPUPG, 0xffffffff},
        {kSPUCR, 7}, {kEXTINT, 0x22222222},
        // second pass: the board's configuration
        {kPDATA, 0xffffffff}, {kPCONA, 0xfe}, {kPDATB, 0xffffffff}, {kPCONB, 0x14f},
        {kPDATC, 0xffffffff}, {kPCONC, 0x5ff555ff}, {kPUPC, 0x94fb},
        {kPDATD, 0xffffffff}, {kPCOND, 0xaaaa}, {kPUPD, 0xff},
        {kPDATE, 0xffffffff}, {kPCONE, 0x255a9}, {kPUPE, 0xfb},
        {kPDATF, 0xffffffff}, {kPCONF, 0x251a}, {kPUPF, 0x74},
        {kPDATG, 0xffffffff}, {kPCONG, 0xf5ff}, {kPUPG, 0x30},
        {kSPUCR, 7}, {kEXTINT, 0x22000220},
        // segs_init
        {kCLKCON, 0x7ff8}, {kPCONB, 0x14f}, {kSEGS, 0xff},
        // uart0_init
        {kCLKCON, 0x7ff8}, {kPCONE, 0x255a9}, {kPUPE, 0xff}, {kUFCON0, 1}, {kUMCON0, 0}, {kULCON0, 3},
        {kUBRDIV0, 0x22}, {kUCON0, 5},
    };
    const auto w = recorder.writes();
    // Strictly more writes are required, because the banner must follow; this also keeps the index
    // below within w.
    ASSERT_GT(w.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(w[i], expected[i]) << "write " << i << std::hex << ": 0x" << w[i].first << " = 0x" << w[i].second;
    // then only the banner
    for (size_t i = expected.size(); i < w.size(); ++i) EXPECT_EQ(w[i].first, kUTXH0) << "write " << i;
}

TEST_F(StartUp, LeavesTheBoardAt64MHzWithIrqsOnAndEverySourceMasked)
{
    const uint32_t mclk = board.symbol("mclk");
    // The values before the call are checked so that the 64 MHz below is known to be the work of
    // sys_init and not the initial contents.
    EXPECT_EQ(board.read32(mclk), 8000000u);
    EXPECT_EQ(board.read32(board.symbol("_ZL10clk_normal")), 8000000u);
    board.call("sys_init");
    EXPECT_EQ(board.read32(mclk), 64000000u);
    EXPECT_EQ(board.read32(board.symbol("_ZL10clk_normal")), 64000000u);
    // The slow clock is one sixteenth of the initial 8000000, not of the new 64 MHz.
    EXPECT_EQ(board.read32(board.symbol("_ZL8clk_slow")), 500000u);
    EXPECT_EQ(board.clock().mclk_hz(), 64000000u);
    // sys_init writes 0xffffffff, but 27 bits read back: 26 sources plus the global mask. IRQs are
    // thus enabled in the CPU while the controller still holds back each source.
    EXPECT_EQ(reg(board, kINTMSK), 0x07ffffffu) << "all 26 sources and the global bit masked";
    EXPECT_EQ(reg(board, kINTCON), 1u);
    const uint32_t cpsr = board.cpu().cpsr();
    EXPECT_EQ(cpsr & kIrqDisable, 0u);
    EXPECT_EQ(cpsr & kFiqDisable, kFiqDisable);
    EXPECT_EQ(cpsr & kModeMask, uint32_t(Mode::Supervisor));
    EXPECT_EQ(board.call("segs_status"), 0xffu) << "display blank";
}

TEST_F(StartUp, InSupervisorModeTheStackStaysWhereItIs)
{
    const uint32_t sp = kSVCSTACK - 0x40;
    const auto live = pattern(0x40 / 4);
    write_words(board, sp, live);
    board.cpu().set_reg(13, sp);
    const uint32_t probe = plant_sp_probe(board, kScratch, "sys_init");
    // The probe's answer lies 8 bytes below the sp it was entered with. The recovery cases use the
    // same 8, so any further difference there is the distance moved.
    EXPECT_EQ(board.call_address(probe, {}, ev40::Board::kDefaultCallBudget), sp - 8);
    EXPECT_EQ(read_words(board, sp, 0x40 / 4), live);
}

// In each row top minus distance equals kSVCSTACK, so the distance is fixed by the stack layout.
// When live_bytes exceeds the distance, the old and new places of the caller's words overlap:
// 0x400 bytes moved by 0x300 share 0x100, and copying from the high end down would overwrite words
// not yet read.
struct RecoveryCase {
    const char* name;
    Mode mode;
    uint32_t top;
    uint32_t distance;
    uint32_t live_bytes;  // of the caller, above the frames of sys_init and sys_recovery
};

class Recovery : public ::testing::TestWithParam<RecoveryCase> {};

// The caller's live stack moves down by the distance intact, and the caller resumes after
// the call in supervisor mode on the moved stack, its frame pointer lowered too.
TEST_P(Recovery, MovesTheLiveStackAndResumesInSupervisorMode)
{
    const RecoveryCase& c = GetParam();
    ev40::Board board(ev40::firmware_elf_path(), start_in(c.mode));
    const uint32_t sp = c.top - c.live_bytes;
    const auto live = pattern(c.live_bytes / 4);
    write_words(board, sp, live);
    // The frame pointer must lie inside the live stack to be taken for one: with 0x40 live bytes,
    // sp is top - 0x40 and this is top - 0x10.
    const uint32_t caller_fp = c.top - 0x10;
    board.cpu().set_reg(13, sp);
    board.cpu().set_reg(11, caller_fp);
    const uint32_t probe = plant_sp_probe(board, kScratch, "sys_init");

    const uint32_t sp_after = board.call_address(probe, {}, ev40::Board::kDefaultCallBudget);

    EXPECT_EQ(board.cpu().cpsr() & kModeMask, uint32_t(Mode::Supervisor));
    EXPECT_EQ(sp_after, sp - 8 - c.distance) << "one distance lower";
    // The caller's r11 comes back from the frame that sys_init saved, so it is lower because that
    // saved word was lowered before the return.
    EXPECT_EQ(board.cpu().reg(11), caller_fp - c.distance);
    // No caller word changes value here: the two innermost records belong to sys_recovery and
    // sys_init, both below sp. The direct call in RecoveryFrames makes the caller's own record the
    // second one.
    EXPECT_EQ(read_words(board, sp - c.distance, c.live_bytes / 4), live) << "every word moved intact";
    EXPECT_EQ(sp - c.distance + c.live_bytes, kSVCSTACK) << "ends at the supervisor stack's top";
    EXPECT_NE(board.console().find("Modo ............. SVC"), std::string::npos) << "banner printed in SVC";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Recovery,
    ::testing::Values(RecoveryCase{"Irq", Mode::Irq, kIRQSTACK, 0x300, 0x40},
                      RecoveryCase{"IrqOverlapping", Mode::Irq, kIRQSTACK, 0x300, 0x400},
                      RecoveryCase{"Fiq", Mode::Fiq, kFIQSTACK, 0x400, 0x40},
                      RecoveryCase{"FiqOverlapping", Mode::Fiq, kFIQSTACK, 0x400, 0x500},
                      RecoveryCase{"Abort", Mode::Abort, kABTSTACK, 0x200, 0x40},
                      RecoveryCase{"Undefined", Mode::Undefined, kUNDSTACK, 0x100, 0x40},
                      RecoveryCase{"UndefinedOverlapping", Mode::Undefined, kUNDSTACK, 0x100, 0x180}),
    [](const auto& info) { return info.param.name; });

// sys_recovery on its own, under a caller with a frame record: both records lowered.
TEST(RecoveryFrames, TheTwoInnermostRecordsAreLoweredByTheDistance)
{
    ev40::Board board(ev40::firmware_elf_path(), start_in(Mode::Irq));
    const uint32_t sp = kIRQSTACK - 0x40, distance = 0x300;
    auto live = pattern(0x40 / 4);
    // the caller's record, from its frame pointer down: pc word, lr, caller's sp, caller's fp
    const uint32_t fp = kIRQSTACK - 0x10;
    const uint32_t record[4] = {0x0c1000f0, 0x0c100123, kIRQSTACK - 0x08, kIRQSTACK - 0x04};
    // The record grows downwards from the frame pointer: (fp - sp) / 4 is 0x30 / 4 = 12, so its
    // four words go to live[12], live[11], live[10] and live[9].
    for (int i = 0; i < 4; ++i) live[(fp - sp) / 4 - i] = record[i];
    write_words(board, sp, live);
    board.cpu().set_reg(13, sp);
    board.cpu().set_reg(11, fp);
    // Taken before the call, since sys_recovery alone must keep these bits; enabling IRQs belongs
    // to the rest of sys_init.
    const uint32_t interrupt_bits = board.cpu().cpsr() & (kIrqDisable | kFiqDisable);

    board.call("_ZL12sys_recoveryv");

    EXPECT_EQ(board.cpu().cpsr() & kModeMask, uint32_t(Mode::Supervisor));
    EXPECT_EQ(board.cpu().cpsr() & (kIrqDisable | kFiqDisable), interrupt_bits) << "interrupt bits kept";
    EXPECT_EQ(board.cpu().reg(11), fp - distance);
    // The 44 bytes are 11 words pushed on the old stack before the switch. The banked sp is not
    // restored, because the return runs on the supervisor stack.
    EXPECT_EQ(board.cpu().banked(Mode::Irq, 13), sp - 44) << "the old mode's sp stays where the routine's pushes left it";
    // the routine's own record lies right below the caller's stack
    const uint32_t own = sp - 4 - distance;
    EXPECT_EQ(board.read32(own - 4), uint32_t(ROM_CALL_RETURN)) << "return address";
    EXPECT_EQ(board.read32(own - 8), sp - distance) << "saved sp lowered";
    EXPECT_EQ(board.read32(own - 12), fp - distance) << "saved fp lowered";
    const uint32_t caller = fp - distance;
    // The pc word and lr are code addresses and must not be lowered; the two stack addresses after
    // them must.
    EXPECT_EQ(board.read32(caller), record[0]);
    EXPECT_EQ(board.read32(caller - 4), record[1]);
    EXPECT_EQ(board.read32(caller - 8), record[2] - distance) << "caller's saved sp lowered";
    EXPECT_EQ(board.read32(caller - 12), record[3] - distance) << "caller's saved fp lowered";
    // everything else of the caller's stack as it was
    auto moved = read_words(board, sp - distance, 0x40 / 4);
    const size_t at = (fp - sp) / 4;
    // Adding the distance back to the saved sp and fp, words 10 and 9, undoes the two intended
    // changes, so one comparison covers the whole stack.
    moved[at - 2] += distance;
    moved[at - 3] += distance;
    EXPECT_EQ(moved, live);
}

TEST(RecoveryFrames, ACallerFramePointerOutsideTheStackIsNotAFramePointer)
{
    ev40::Board board(ev40::firmware_elf_path(), start_in(Mode::Irq));
    board.cpu().set_reg(13, kIRQSTACK - 0x40);
    // This value lies outside the interrupt stack, so lowering it by the distance would corrupt a
    // register the caller may use for something else. The mode change must still succeed.
    board.cpu().set_reg(11, 0x12345678);
    board.call_address(plant_sp_probe(board, kScratch, "sys_init"), {}, ev40::Board::kDefaultCallBudget);
    EXPECT_EQ(board.cpu().reg(11), 0x12345678u);
    EXPECT_EQ(board.cpu().cpsr() & kModeMask, uint32_t(Mode::Supervisor));
}

class UnprivilegedStart : public ::testing::TestWithParam<Mode> {};

TEST_P(UnprivilegedStart, StopsSilentlyInTheRecovery)
{
    ev40::Board board(ev40::firmware_elf_path(), start_in(GetParam()));
    // The call does not return in these modes, so the board runs for a bounded time instead of
    // waiting for a result.
    run_for(board, 1000000, "sys_init");
    EXPECT_EQ(board.console(), "") << "nothing printed";
    // The image's symbol gives the routine's size as well as its address, so the pc can be checked
    // against the half-open range from value to value + size.
    const auto recovery = board.image().symbol("_ZL12sys_recoveryv");
    ASSERT_TRUE(recovery);
    const uint32_t pc = board.cpu().pc();
    EXPECT_GE(pc, recovery->value);
    EXPECT_LT(pc, recovery->value + recovery->size);
    EXPECT_EQ(board.cpu().cpsr() & kModeMask, uint32_t(GetParam())) << "still in the mode it started in";
    // mclk still has its initial value, which shows that the halt comes before the clock is set
    // up.
    EXPECT_EQ(board.read32(board.symbol("mclk")), 8000000u) << "start-up went no further";
}

INSTANTIATE_TEST_SUITE_P(Modes, UnprivilegedStart, ::testing::Values(Mode::User, Mode::System),
                         [](const auto& info) { return info.param == Mode::User ? "User" : "System"; });

}  // namespace
