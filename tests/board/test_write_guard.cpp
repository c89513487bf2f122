// The write guard: a store outside the memory the program owns ends the call with a report
// naming the instruction, the address and the function.
#include <gtest/gtest.h>

#include "../support/probe_board.h"
#include "rom/rom_layout.h"

namespace ev40 {
namespace {

// Builds a board on the core_probe image with the guard switched on, calls the probe's write_to
// with one address and looks at how the call ends. An allowed store must return normally; a
// refused one must throw a CallError whose text holds the guard's name, the address and the pc.
// Two further tests extend the permitted memory through allow_writes and leave the guard off.
BoardOptions guarded()
{
    BoardOptions options = probe_options();
    options.guard = true;
    return options;
}

struct GuardCase {
    const char* name;
    uint32_t address;
    bool allowed;
};

class WriteGuardCases : public ::testing::TestWithParam<GuardCase> {};

TEST_P(WriteGuardCases, LetsTheProgramWriteOnlyWhatItOwns)
{
    Board board(test_image("core_probe"), guarded());
    // Address 0 stands for resume_at, whose place comes from the image's symbols, so the own_data
    // row holds 0 and no row can test address 0 itself.
    const uint32_t address = GetParam().address ? GetParam().address : board.symbol("resume_at");
    if (GetParam().allowed) {
        EXPECT_NO_THROW(board.call("write_to", address, 0x55));
        return;
    }
    try {
        board.call("write_to", address, 0x55);
        FAIL() << "the write went through";
    } catch (const CallError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("write guard"), std::string::npos) << what;
        EXPECT_NE(what.find(hex32(address)), std::string::npos) << what;
        // The expected pc is the start of write_to, so this holds only while the store is that
        // function's first instruction.
        EXPECT_NE(what.find("pc " + hex32(board.symbol("write_to"))), std::string::npos) << what;
        EXPECT_NE(what.find("(write_to)"), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Regions, WriteGuardCases,
    ::testing::Values(GuardCase{"own_data", 0, true}, GuardCase{"stack", SVCSTACK - 0x100, true},
                      GuardCase{"deep_stack", 0x0c300000, true}, GuardCase{"handler_table", ISR_SLOT_ADDRESS(1), true},
                      GuardCase{"below_the_image", 0x0c000000, false}, GuardCase{"own_code", 0x0c100000, false},
                      GuardCase{"a_picture", 0x0c210076, false}, GuardCase{"above_the_stacks", 0x0c7ff500, false}),
    [](const auto& info) { return info.param.name; });

TEST(WriteGuard, AcceptsTheBuffersATestHandsTheProgram)
{
    Board board(test_image("core_probe"), guarded());
    // Sixteen bytes cover 0x0c000000 to 0x0c00000f: 0x0c00000c falls inside, and 0x0c000010 is the
    // first address past the end.
    board.allow_writes(0x0c000000, 16);
    EXPECT_NO_THROW(board.call("write_to", 0x0c00000c, 1));
    EXPECT_THROW(board.call("write_to", 0x0c000010, 1), CallError);
}

TEST(WriteGuard, IsOffUnlessAskedFor)
{
    Board board(test_image("core_probe"), probe_options());
    EXPECT_NO_THROW(board.call("write_to", 0x0c000000, 1));
}

}  // namespace
}  // namespace ev40
