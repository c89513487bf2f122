// Save-state files that do not belong to the run: of another image, other pictures, another
// format version, cut short or damaged, or hand-made with fields no board could hold.
// `ev40 run --load-state` refuses each before the firmware starts, with status 2 and one line
// naming the file and what is wrong with it; `monitor load` refuses them with the board kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "board/board.h"
#include "history/state_file.h"
#include "../support/busy_board.h"
#include "../support/gdb_child.h"
#include "../support/rsp_client.h"
#include "../support/scratch_dir.h"
#include "../support/shell_command.h"
#include "../support/state_body.h"

namespace {

using ev40::testing::kEv40;
using ev40::testing::kFirmware;

const std::string kImages = EV40_TEST_IMAGES_DIR;
const std::string kPicture = std::string(EV40_SOURCE_DIR) + "/tests/front/data/bands.png";

using Bytes = std::vector<char>;

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

struct BadState {
    const char* name;
    std::string saved_with;                // the run that saves the state: image and options
    std::function<void(Bytes&)> damage;    // done to the file then
    std::string loaded_with;               // options of the run that loads it
    std::string message;
};
std::ostream& operator<<(std::ostream& out, const BadState& s) { return out << s.name; }

constexpr size_t kVersionOffset = 8;  // after the magic
constexpr size_t kBodyOffset = 12 + 5 * 32 + 8 + 4;

const BadState kBadStates[] = {
    {"OfAnotherImage", kImages + "/console_echo.elf", nullptr, "", "a state of another image than this board's"},
    {"OfOtherPictures", kFirmware + " --photos " + kPicture + " " + kPicture, nullptr, "",
     "a state of another picture ARBOL than this board's"},
    {"OfAnotherVersion", kFirmware, [](Bytes& b) { b[kVersionOffset] = 99; }, "",
     "a state of format version 99; this ev40 reads 5"},
    {"CutShort", kFirmware, [](Bytes& b) { b.resize(b.size() / 2); }, "", "truncated"},
    {"CutInItsHeader", kFirmware, [](Bytes& b) { b.resize(20); }, "", "truncated"},
    {"Damaged", kFirmware, [](Bytes& b) { b[kBodyOffset + (b.size() - kBodyOffset) / 2] ^= 0x5a; }, "",
     "the compressed state is damaged"},
    {"WithBytesAfterIt", kFirmware, [](Bytes& b) { b.push_back(0); }, "", "bytes after the end of the state"},
};

class StateFileRefused : public ev40::testing::ScratchDir, public ::testing::WithParamInterface<BadState> {};

TEST_P(StateFileRefused, BeforeTheRunWithStatusTwo)
{
    const BadState& c = GetParam();
    const std::string state = path("board.state");
    const ev40::testing::ShellOutput saved = ev40::testing::run_shell(
        kEv40 + " run " + c.saved_with + " --headless --serial none --timeout 0.2 --save-state-at 0.1:" + state + " 2>&1");
    ASSERT_EQ(saved.status, 3) << saved.text;  // the time-out
    if (c.damage) {
        Bytes bytes = read_file(state);
        c.damage(bytes);
        write_file(state, bytes);
    }
    const Bytes before = read_file(state);
    const ev40::testing::ShellOutput o = ev40::testing::run_shell(kEv40 + " run " + kFirmware + " --headless --timeout 1 " +
                                                                  c.loaded_with + " --load-state " + state + " 2>&1");
    EXPECT_EQ(o.status, 2) << o.text;
    EXPECT_NE(o.text.find("--load-state: " + state + ": "), std::string::npos) << o.text;
    EXPECT_NE(o.text.find(c.message), std::string::npos) << o.text;
    EXPECT_EQ(o.text.find("Embest"), std::string::npos) << "the firmware ran: " << o.text;
    EXPECT_EQ(read_file(state), before) << "the state file was changed";
}

INSTANTIATE_TEST_SUITE_P(Table, StateFileRefused, ::testing::ValuesIn(kBadStates),
                         [](const auto& info) { return std::string(info.param.name); });

// A zstd frame that says it holds `content` bytes, as runs of 128 KiB of zeros (RLE blocks of
// 4 bytes each): `blocks` of them, the last marked as such when `complete`.
Bytes zero_frame(uint64_t content, uint64_t blocks, bool complete)
{
    Bytes f = {'\x28', '\xb5', '\x2f', '\xfd', '\xe0'};  // magic; 8-byte content size, one segment
    for (int i = 0; i < 8; ++i) f.push_back(char(content >> (8 * i)));
    constexpr uint32_t kBlock = 128 << 10;
    for (uint64_t b = 0; b < blocks; ++b) {
        const uint32_t header = kBlock << 3 | 1u << 1 | (complete && b + 1 == blocks ? 1u : 0u);  // RLE
        for (int i = 0; i < 3; ++i) f.push_back(char(header >> (8 * i)));
        f.push_back(0);
    }
    return f;
}

constexpr size_t kDeclaredSizeOffset = 12 + 5 * 32;

// A genuine file's header (this board's image and pictures) with `frame` as its state,
// declared to be `declared` bytes.
void replace_state(Bytes& file, uint64_t declared, const Bytes& frame)
{
    file.resize(kDeclaredSizeOffset);
    for (int i = 0; i < 8; ++i) file.push_back(char(declared >> (8 * i)));
    for (int i = 0; i < 4; ++i) file.push_back(char(uint64_t(frame.size()) >> (8 * i)));
    file.insert(file.end(), frame.begin(), frame.end());
}

struct StateBomb {
    const char* name;
    uint64_t declared;
    uint64_t blocks;  // of the frame's zeros
    bool complete;
};
std::ostream& operator<<(std::ostream& out, const StateBomb& b) { return out << b.name; }

constexpr uint64_t kGiB = 1ull << 30;
const StateBomb kBombs[] = {
    {"DeclaresTwelveGiBInTwoHundredBytes", 12 * kGiB, 1, false},
    {"TwoGiBOfZerosThatDecompress", 2 * kGiB, 2 * kGiB / (128 << 10), true},
    {"DeclaresOneTiB", 1024 * kGiB, 1, false},
};

class StateFile : public ev40::testing::ScratchDir {};

class StateBombRefused : public ev40::testing::ScratchDir, public ::testing::WithParamInterface<StateBomb> {};

// Refused by what it declares, before anything is allocated for it: the run that refuses it
// stays as small as one that loads a state.
TEST_P(StateBombRefused, ByItsDeclaredSizeBeforeAllocating)
{
    const StateBomb& c = GetParam();
    const std::string state = path("bomb.state");
    const ev40::testing::ShellOutput saved = ev40::testing::run_shell(
        kEv40 + " run " + kFirmware + " --headless --serial none --timeout 0.2 --save-state-at 0.1:" + state + " 2>&1");
    ASSERT_EQ(saved.status, 3) << saved.text;
    Bytes bytes = read_file(state);
    replace_state(bytes, c.declared, zero_frame(c.declared, c.blocks, c.complete));
    write_file(state, bytes);
    ev40::testing::Child ev40({kEv40, "run", kFirmware, "--headless", "--timeout", "1", "--load-state", state},
                              path("ev40.txt"));
    EXPECT_EQ(ev40.wait_at_most(std::chrono::seconds(120)), 2) << ev40.output();
    EXPECT_NE(ev40.output().find("--load-state: " + state + ": declares a state of " + std::to_string(c.declared) +
                                 " bytes; a state of this board takes at most "),
              std::string::npos)
        << ev40.output();
    EXPECT_LT(ev40.peak_kib(), 768 << 10) << "KiB at the peak";
}

INSTANTIATE_TEST_SUITE_P(Table, StateBombRefused, ::testing::ValuesIn(kBombs),
                         [](const auto& info) { return std::string(info.param.name); });

// A genuine state of the busy board with one field changed, sealed again as a file of this
// board: the checksum and the digests pass, and only the loaders can refuse it.
struct HandMadeState {
    const char* name;
    std::function<void(ev40::testing::StateBody&)> change;
    std::string says;
};
std::ostream& operator<<(std::ostream& out, const HandMadeState& s) { return out << s.name; }

// ZDMA0 with 0x40000001 units of 4 bytes left, its end event where the last of them is due:
// the span of them all wraps to 0 in 32 bits, which passed the check that a copy stays in
// SDRAM (a SIGSEGV where nothing caught the channel up before its end).
void dma_units_whose_span_wraps(ev40::testing::StateBody& s)
{
    constexpr uint32_t kUnits = 0x40000001, kCyclesPerWord = 8;
    const size_t end_event = s.after_section(s.section("board/devices/ZDMA0"));
    const size_t request = s.after_event(end_event) + 4;
    s.set_u32(request, kUnits);
    s.set_u64(s.event_cycle(end_event), s.u64(request + 4) + uint64_t(kUnits) * kCyclesPerWord);
}

// Each was a crash, a hang or a bomb of memory.
const HandMadeState kHandMadeStates[] = {
    {"DmaUnitsWhoseSpanWraps", dma_units_whose_span_wraps, "board/devices/ZDMA0: event 'ZDMA0 end' at cycle"},
    // A clock 2^20 cycles short of 2^64: the run spun for ever, whatever --timeout said.
    {"ClockNearTwoToTheSixtyFour",
     [](ev40::testing::StateBody& s) { s.set_u64(s.section("board/clock"), ~0ull - (1u << 20)); },
     "board/clock: the clock at cycle 18446744073708503039 is past the latest time a state may hold"},
    // 4 billion cycles owed by the core: time stood still while the run grew to 8.4 GB.
    {"CreditOfFourBillionCycles",
     [](ev40::testing::StateBody& s) { s.set_u32(s.section("board/core") + 6 * 8 * 4 + 4 + 16 * 4, 0xffffffff); },
     "board/core: cycles charged ahead 4294967295 out of range (at most 22016)"},
};

std::string write_hand_made_state(const HandMadeState& c, const std::string& path)
{
    std::unique_ptr<ev40::Board> board = ev40::testing::busy_board(kFirmware);
    ev40::testing::StateBody state(board->save_state());
    c.change(state);
    const std::vector<uint8_t> file = ev40::seal_state_file(*board, state.bytes);
    write_file(path, Bytes(file.begin(), file.end()));
    return path;
}

class HandMadeStateRefused : public ev40::testing::ScratchDir,
                             public ::testing::WithParamInterface<HandMadeState> {};

TEST_P(HandMadeStateRefused, AtOnceWithStatusTwoNamingTheField)
{
    const std::string state = write_hand_made_state(GetParam(), path("hand-made.state"));
    ev40::testing::Child ev40({kEv40, "run", kFirmware, "--headless", "--serial", "none", "--timeout", "200",
                               "--load-state", state},
                              path("ev40.txt"));
    EXPECT_EQ(ev40.wait_at_most(std::chrono::seconds(60)), 2) << ev40.output();
    EXPECT_NE(ev40.output().find("--load-state: " + state + ": " + GetParam().says), std::string::npos)
        << ev40.output();
    EXPECT_LT(ev40.peak_kib(), 768 << 10) << "KiB at the peak";
}

INSTANTIATE_TEST_SUITE_P(Table, HandMadeStateRefused, ::testing::ValuesIn(kHandMadeStates),
                         [](const auto& info) { return std::string(info.param.name); });

// The debugger's `monitor load` gives the same reason as an error reply, and the board goes on
// from where it was.
TEST_F(StateFile, MonitorLoadRefusesAHandMadeStateAndKeepsTheBoard)
{
    const std::string state = write_hand_made_state(kHandMadeStates[0], path("hand-made.state"));
    ev40::testing::Child ev40({kEv40, "run", kFirmware, "--headless", "--serial", "none", "--gdb", "0", "--gdb-wait"},
                              path("ev40.txt"));
    ASSERT_TRUE(ev40.wait_for_output("waiting for a debugger")) << ev40.output();
    ev40::testing::RspClient gdb(ev40::testing::gdb_port_of(ev40));
    ASSERT_TRUE(gdb.connected());
    const std::string reply = gdb.monitor("load " + state);
    EXPECT_EQ(reply.find("cannot load the state: " + state + ": " + kHandMadeStates[0].says), 0u) << reply;
    EXPECT_NE(reply.find("; the board is as it was"), std::string::npos) << reply;
    EXPECT_EQ(gdb.ask("p0f"), "0000100c") << "still at main";
    gdb.send_packet("k");
    EXPECT_EQ(ev40.wait_at_most(std::chrono::seconds(60)), 9) << ev40.output();
}

// A state whose PC is the reset vector resets the board when the run goes on from it, as
// the program's own jump there does: status 7, not main's return.
TEST_F(StateFile, ResumingAtTheResetVectorResetsTheBoard)
{
    const std::string state = path("at_reset.state");
    {
        ev40::Board board(kFirmware, ev40::BoardOptions{.fast_forward = true});
        ASSERT_EQ(board.run_until_picoseconds(ev40::Clock::kPicosPerSecond / 10).outcome, ev40::Outcome::Timeout);
        board.cpu().set_pc(0);
        ev40::save_state_file(board, state);
    }
    const ev40::testing::ShellOutput o = ev40::testing::run_shell(
        kEv40 + " run " + kFirmware + " --headless --serial none --timeout 1 --load-state " + state + " 2>&1");
    EXPECT_EQ(o.status, 7) << o.text;
    EXPECT_NE(o.text.find("board reset: the program resumed at the reset vector at pc 0x00000000"), std::string::npos)
        << o.text;
}

// The round trip through a file: a run loaded from a state continues on the clock of the
// first, and gives the panel that run gave at the same board time.

TEST_F(StateFile, RoundTripGivesTheSamePanel)
{
    const std::string state = path("a.state"), first = path("first.png"), loaded = path("loaded.png");
    const ev40::testing::ShellOutput a = ev40::testing::run_shell(
        kEv40 + " run " + kFirmware + " --headless --serial none --timeout 3 --save-state-at 1500ms:" + state +
        " --snapshot-at 2.5:" + first + " 2>&1");
    ASSERT_EQ(a.status, 3) << a.text;
    const ev40::testing::ShellOutput b = ev40::testing::run_shell(
        kEv40 + " run " + kFirmware + " --headless --serial none --timeout 1.5 --load-state " + state +
        " --snapshot-at 2.5:" + loaded + " 2>&1");
    ASSERT_EQ(b.status, 3) << b.text;
    EXPECT_NE(b.text.find("3000."), std::string::npos) << "--timeout counts from the loaded moment: " << b.text;
    EXPECT_EQ(read_file(loaded), read_file(first));
}

}  // namespace
