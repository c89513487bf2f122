// The saved form's reader: what was written reads back, and a state that does not fit is
// refused with the section it goes wrong in, never read past its end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/state_io.h"
#include "harness/firmware_test.h"

namespace ev40 {
namespace {

// Gives 47 bytes that the tests index by hand. A section is a four-byte name length, the name, a
// four-byte content length and the content, so "outer" has its name at 4, its length at 9 to 12
// and its 34 bytes of content from 13. "inner" starts at 17, its u64 lies at 30 and the length of
// "UART0" at 38. A change here moves the offsets and numbers in kBadStates.
std::vector<uint8_t> sample()
{
    StateWriter out;
    out.begin("outer");
    out.u32(0x12345678);
    out.begin("inner");
    out.u64(0x0102030405060708ull);
    out.text("UART0");
    out.end();
    out.end();
    return out.take();
}

// Reads in the order sample() writes. On damaged bytes it must throw before a value expectation
// goes wrong, so the damages in kBadStates hit lengths, names or the end, not the values.
void read_sample(StateReader& in)
{
    in.begin("outer");
    EXPECT_EQ(in.u32(), 0x12345678u);
    in.begin("inner");
    EXPECT_EQ(in.u64(), 0x0102030405060708ull);
    EXPECT_EQ(in.text(), "UART0");
    in.end();
    in.end();
}

TEST(StateIo, WhatIsWrittenReadsBackLittleEndian)
{
    const std::vector<uint8_t> bytes = sample();
    // "outer", its length, then the word low byte first.
    EXPECT_EQ(bytes[4], 'o');
    EXPECT_EQ(bytes[13], 0x78);
    StateReader in(bytes);
    read_sample(in);
    EXPECT_TRUE(in.at_end());
}

struct BadState {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::function<void(StateReader&)> read;
    const char* error;  // a part of the message
};

// Cutting 3 of the 47 bytes leaves 31 after outer's 13-byte header. Byte 12 is the high byte of
// outer's length, and byte 38 the low byte of the text's, which then claims 255 characters with 5
// left.
const BadState kBadStates[] = {
    {"Truncated", [](std::vector<uint8_t>& b) { b.resize(b.size() - 3); }, read_sample, "section 'outer' claims 34 bytes, 31 left"},
    {"Empty", [](std::vector<uint8_t>& b) { b.clear(); }, read_sample, "truncated: 4 bytes wanted, 0 left"},
    {"OtherSection", [](std::vector<uint8_t>& b) { b[4] = 'X'; }, read_sample, "section 'outer' expected, found 'Xuter'"},
    {"HugeLength", [](std::vector<uint8_t>& b) { b[12] = 0xff; }, read_sample, "section 'outer' claims"},
    {"LeftOver", [](std::vector<uint8_t>&) {},
     [](StateReader& in) {
         in.begin("outer");
         in.end();
     },
     "outer: 34 bytes left over"},
    {"ReadPastSection", [](std::vector<uint8_t>&) {},
     [](StateReader& in) {
         in.begin("outer");
         in.u32();
         in.begin("inner");
         in.u64();
         in.text();
         // Inner's 17 bytes, 8 for the word, 4 for the text's length and 5 letters, are used up by
         // now.
         in.u8();
     },
     "outer/inner: truncated: 1 bytes wanted, 0 left"},
    {"CountBeyondInput", [](std::vector<uint8_t>& b) { b[38] = 0xff; }, read_sample, "a count of"},
};

void PrintTo(const BadState& s, std::ostream* os) { *os << s.name; }

class StateIoBad : public ::testing::TestWithParam<BadState> {};

TEST_P(StateIoBad, IsRefusedNamingTheSection)
{
    std::vector<uint8_t> bytes = sample();
    GetParam().damage(bytes);
    // Made outside the try block: the reader has to accept the damaged bytes and throw from a
    // read.
    StateReader in(bytes);
    try {
        GetParam().read(in);
        FAIL() << "read without an error";
    } catch (const StateError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().error), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StateIoBad, ::testing::ValuesIn(kBadStates),
                         [](const ::testing::TestParamInfo<BadState>& info) { return info.param.name; });

// A state cut or damaged anywhere is refused, and the board stays as it was.
TEST(BoardState, ABadStateLeavesTheBoardAsItWas)
{
    // Half a second of running sets this board apart from the fresh one whose state is loaded
    // below, so a partly applied load would show in the saved bytes.
    Board board(firmware_elf_path(), BoardOptions{.fast_forward = true});
    board.run_until_picoseconds(Clock::kPicosPerSecond / 2);
    const std::vector<uint8_t> before = board.save_state();
    Board other(firmware_elf_path());
    std::vector<uint8_t> state = other.save_state();
    state.resize(state.size() - 1);
    EXPECT_THROW(board.load_state(state), StateError);
    EXPECT_EQ(board.save_state(), before);
    state = other.save_state();
    state[4 + 5 + 4] ^= 0xff;  // the first byte inside "board": the clock's section name
    EXPECT_THROW(board.load_state(state), StateError);
    EXPECT_EQ(board.save_state(), before);
}

TEST(BoardState, SavingTwiceGivesTheSameBytes)
{
    Board board(firmware_elf_path(), BoardOptions{.fast_forward = true});
    board.run_until_picoseconds(Clock::kPicosPerSecond / 2);
    const std::vector<uint8_t> state = board.save_state();
    EXPECT_EQ(board.save_state(), state);
    // The copy is not run, so what running changed can reach its saved bytes only through
    // load_state().
    Board copy(firmware_elf_path(), BoardOptions{.fast_forward = true});
    copy.load_state(state);
    EXPECT_EQ(copy.save_state(), state);
}

}  // namespace
}  // namespace ev40
