// Exception entry as the ARM7TDMI takes it, routed by the ROM stand-in through the handler
// table: the handler in the slot runs in the exception's mode, on its stack, with the
// architectural link register and the caller's status register in SPSR.
#include <gtest/gtest.h>

#include <vector>

#include "../support/access_recorder.h"
#include "../support/probe_board.h"
#include "chip_addresses.h"
#include "rom/rom_layout.h"

namespace ev40 {
namespace {

// Makes the core_probe image raise exceptions, bus errors and resets, and checks where each run
// ends up. For a handled exception the test puts record_handler in a slot of the handler table,
// calls a trigger and reads back the exception_record that the handler filled in. Runs that cannot
// go on surface as a CallError, whose text is searched for the cause and the pc. The bus error
// policy decides which path a bad access takes: under Abort it enters the abort handler, otherwise
// the call ends with a report. Slots have to be written after the board is built and before the
// call.
struct ExceptionCase {
    const char* trigger;
    BusErrorPolicy policy;
    unsigned slot;
    Mode mode;
    uint32_t stack_top;
    int32_t link_offset;      // from the faulting instruction, or from the target for a fetch
    bool link_from_target;    // prefetch abort: the link is relative to the address jumped to
};

class ExceptionRouting : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(ExceptionRouting, ReachesItsSlotInItsModeWithTheArchitecturalLink)
{
    const ExceptionCase& c = GetParam();
    Board board(test_image("core_probe"), probe_options(c.policy));
    const uint32_t handler = board.symbol("record_handler");
    // With the other slots at 0, an exception sent to the wrong one cannot reach record_handler;
    // it would end in a board reset instead.
    for (unsigned slot = 1; slot < 8; ++slot) board.write32(ISR_SLOT_ADDRESS(slot), 0);
    board.write32(ISR_SLOT_ADDRESS(c.slot), handler);
    // Taken before the call because the handler's SPSR must equal it in full, so a trigger that
    // changed flags or mode ahead of its exception would fail the comparison.
    const uint32_t caller_cpsr = board.cpu().cpsr();

    board.call(c.trigger);

    // The record is five words: CPSR, LR, SPSR and SP at offsets 0, 4, 8 and 12, then a count of
    // handler runs at 16.
    const uint32_t record = board.symbol("exception_record");
    const uint32_t cpsr = board.read32(record), lr = board.read32(record + 4);
    const uint32_t spsr = board.read32(record + 8), sp = board.read32(record + 12);
    EXPECT_EQ(board.read32(record + 16), 1u) << "the handler ran once";
    EXPECT_EQ(cpsr & Psr::kModeMask, uint32_t(c.mode));
    EXPECT_TRUE(cpsr & Psr::kIrqDisable);
    EXPECT_FALSE(cpsr & Psr::kThumb);
    EXPECT_EQ(spsr, caller_cpsr);
    EXPECT_EQ(sp, c.stack_top) << "the ROM leaves the mode's stack as it found it";
    // A fetch that fails has no instruction of its own, so its link counts from the address jumped
    // to, 0x05000000 + 4. The other triggers mark their instruction with a symbol ending in _at; a
    // data abort there gives that address + 8.
    const uint32_t base = c.link_from_target ? 0x05000000u : board.symbol(std::string(c.trigger) + "_at");
    EXPECT_EQ(lr, base + uint32_t(c.link_offset));
    EXPECT_EQ(board.cpu().cpsr() & Psr::kModeMask, uint32_t(Mode::Supervisor)) << "back in the caller's mode";
}

// The software interrupt expects SVCSTACK - 40 because its handler shares the supervisor stack
// with the code that was called, which already has 40 bytes in use; the other modes start at the
// top of their own stacks. The abort rows need the Abort policy to reach a handler at all.
// Dropping 8 characters from the test name removes "trigger_".
INSTANTIATE_TEST_SUITE_P(
    EveryKind, ExceptionRouting,
    ::testing::Values(
        ExceptionCase{"trigger_undefined", BusErrorPolicy::Stop, 1, Mode::Undefined, UNDSTACK, 4, false},
        ExceptionCase{"trigger_clz", BusErrorPolicy::Stop, 1, Mode::Undefined, UNDSTACK, 4, false},
        ExceptionCase{"trigger_swi", BusErrorPolicy::Stop, 2, Mode::Supervisor, SVCSTACK - 40, 4, false},
        ExceptionCase{"trigger_prefetch_abort", BusErrorPolicy::Abort, 3, Mode::Abort, ABTSTACK, 4, true},
        ExceptionCase{"trigger_data_abort", BusErrorPolicy::Abort, 4, Mode::Abort, ABTSTACK, 8, false}),
    [](const auto& info) { return std::string(info.param.trigger).substr(8); });

TEST(ExceptionRouting, DataAbortLinkNamesTheFaultingInstructionInsideALongBlock)
{
    // The faulting load sits several instructions into its block: the link must still be
    // exactly that instruction + 8, not the start of the block.
    Board board(test_image("core_probe"), probe_options(BusErrorPolicy::Abort));
    board.write32(ISR_SLOT_ADDRESS(4), board.symbol("record_handler"));
    board.call("trigger_data_abort");
    const uint32_t at = board.symbol("trigger_data_abort_at");
    // Guards the test itself: were the load the first instruction, a link computed from the
    // block's start would pass too.
    EXPECT_NE(at, board.symbol("trigger_data_abort")) << "the fault is not the block's first instruction";
    EXPECT_EQ(board.read32(board.symbol("exception_record") + 4) - 8, at);
    // The bad access leaves a report in the diagnostics even though the program's own handler
    // takes the abort and the call returns.
    ASSERT_EQ(board.diagnostics().reports().size(), 1u);
    EXPECT_EQ(board.diagnostics().reports()[0].pc, at) << "the fault is reported at its instruction";
}

TEST(ExceptionRouting, AnEmptySlotEndsTheRunWithAReport)
{
    // No slot is written here, and that differs from writing 0: an untouched slot ends in a "no
    // handler installed" report, while a slot holding 0 leads to the reset vector, as the next
    // cases show.
    Board board(test_image("core_probe"), probe_options());
    try {
        board.call("trigger_undefined");
        FAIL() << "the call returned";
    } catch (const CallError& e) {
        EXPECT_NE(std::string(e.what()).find("no handler installed"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("UND mode"), std::string::npos) << e.what();
    }
}

struct ResetCase {
    const char* name;
    const char* function;  // the probe that ends at the reset
    BusErrorPolicy policy;
    const char* origin;    // what the report names first
    const char* at;        // the symbol of the instruction it names, "" for the abort's target
    const char* then;      // and what follows
};

class ResetsOfTheProgram : public ::testing::TestWithParam<ResetCase> {};

// An exception whose slot holds 0 and a branch to the reset vector or to the ROM's reset code
// reset the board: the run ends there, naming the instruction that led to it.
TEST_P(ResetsOfTheProgram, EndTheRunNamingWhereTheyCameFrom)
{
    const ResetCase& c = GetParam();
    Board board(test_image("core_probe"), probe_options(c.policy));
    // The loop starts at 1 and leaves slot 0, the reset slot, as the board set it up.
    for (unsigned slot = 1; slot < ISR_SLOTS; ++slot) board.write32(ISR_SLOT_ADDRESS(slot), 0);
    // A prefetch abort has no faulting instruction to name by symbol, so the report must give the
    // address that was jumped to.
    const uint32_t at = *c.at ? board.symbol(c.at) : 0x05000000u;
    try {
        board.call(c.function);
        FAIL() << "the call returned";
    } catch (const CallError& e) {
        const std::string what = e.what();
        // The pieces must follow one another without a gap, as in "board reset: jump to the reset
        // vector from pc", the address, then " (call_reset_vector+0x8) at pc 0x00000000". Text
        // before or after that is accepted.
        EXPECT_NE(what.find(std::string("board reset: ") + c.origin + " pc " + hex32(at) + c.then), std::string::npos)
            << what;
    }
}

// Offsets such as +0x8 and +0x4 are written out, so adding or removing an instruction ahead of the
// jump in one of those probes means changing its row.
INSTANTIATE_TEST_SUITE_P(
    EveryWay, ResetsOfTheProgram,
    ::testing::Values(
        ResetCase{"BranchToTheVector", "call_reset_vector", BusErrorPolicy::Stop, "jump to the reset vector from",
                  "call_reset_vector_at", " (call_reset_vector+0x8) at pc 0x00000000"},
        ResetCase{"JumpThroughTheResetSlot", "jump_through_reset_slot", BusErrorPolicy::Stop,
                  "jump to the ROM's reset code from", "jump_through_reset_slot_at",
                  " (jump_through_reset_slot+0x4) at pc 0x00000200"},
        ResetCase{"UndefinedInstruction", "trigger_undefined", BusErrorPolicy::Stop, "the undefined instruction at",
                  "trigger_undefined_at", " was routed through its handler-table slot to the reset vector"},
        ResetCase{"SoftwareInterrupt", "trigger_swi", BusErrorPolicy::Stop, "the software interrupt at", "trigger_swi_at",
                  " was routed through its handler-table slot to the reset vector"},
        ResetCase{"PrefetchAbort", "trigger_prefetch_abort", BusErrorPolicy::Abort, "the prefetch abort at", "",
                  " was routed through its handler-table slot to the reset vector"},
        ResetCase{"DataAbort", "trigger_data_abort", BusErrorPolicy::Abort, "the data abort at", "trigger_data_abort_at",
                  " was routed through its handler-table slot to the reset vector"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BusErrorCase {
    const char* function;
    uint32_t address;
    // Passed to both probes as the second argument; the read rows set it to 0 and the write rows
    // to 7.
    uint32_t value;
    const char* says;
};

class BusErrors : public ::testing::TestWithParam<BusErrorCase> {};

TEST_P(BusErrors, AreReportedWithTheProgramCounter)
{
    const BusErrorCase& c = GetParam();
    Board board(test_image("core_probe"), probe_options());
    // The report must give the function's start as the pc, so the access has to be the first
    // instruction of both read_from and write_to.
    const std::string pc = hex32(board.symbol(c.function));
    try {
        board.call(c.function, c.address, c.value);
        FAIL() << "the call returned";
    } catch (const CallError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("bus error"), std::string::npos) << what;
        EXPECT_NE(what.find(c.says), std::string::npos) << what;
        EXPECT_NE(what.find(hex32(c.address)), std::string::npos) << what;
        EXPECT_NE(what.find("pc " + pc), std::string::npos) << what;
    }
    // The thrown CallError already carries the error; a second copy in the diagnostics would show
    // up here as a nonzero count.
    EXPECT_EQ(board.diagnostics().count(Report::Severity::Error), 0u) << "reported once, by the run's end";
}

// The function names repeat, so the row's index is appended to keep the test names unique. A store
// into ROM has its own wording, apart from that for unmapped addresses.
INSTANTIATE_TEST_SUITE_P(Core, BusErrors,
                         ::testing::Values(BusErrorCase{"read_from", 0x05000000, 0, "nothing is mapped"},
                                           BusErrorCase{"read_from", 0x0c800000, 0, "nothing is mapped"},
                                           BusErrorCase{"write_to", 0x00000100, 7, "ROM cannot be written"},
                                           BusErrorCase{"write_to", 0x10008000, 7, "nothing is mapped"}),
                         [](const auto& info) { return std::string(info.param.function) + "_" + std::to_string(info.index); });

TEST(Core, RegisterAccessesAreLoggedWithTheInstructionThatMadeThem)
{
    // The store is the fifth instruction of its block; the log must name it, not the block.
    Board board(test_image("core_probe"), probe_options());
    testing::AccessRecorder recorder(board.events());
    // Recording has to start before the call, since the log is expected to hold both accesses of
    // the probe: first the load, then the store.
    recorder.start();
    board.call("poke_register", chip_addresses::PCONB, 0x14f);
    const std::vector<testing::RecordedAccess>& log = recorder.accesses();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].pc, board.symbol("poke_register_load"));
    EXPECT_FALSE(log[0].write);
    EXPECT_EQ(log[1].pc, board.symbol("poke_register_store"));
    EXPECT_TRUE(log[1].write);
    EXPECT_EQ(log[1].value, 0x14fu);
}

TEST(Core, ArmV5InstructionsAreUndefinedOnTheArm7tdmi)
{
    Board board(test_image("core_probe"), probe_options());
    // CLZ arrived with ARMv5 and the ARM7TDMI implements ARMv4T, so the core must trap it. The
    // handler in slot 1 saves its CPSR as the record's first word, and the mode bits there prove
    // which exception was taken.
    board.write32(ISR_SLOT_ADDRESS(1), board.symbol("record_handler"));
    board.call("trigger_clz");
    EXPECT_EQ(board.read32(board.symbol("exception_record")) & Psr::kModeMask, uint32_t(Mode::Undefined));
}

}  // namespace
}  // namespace ev40
