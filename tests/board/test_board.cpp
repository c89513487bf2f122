// The board as tests and front ends drive it: the loader's checks, the start modes, calls by
// symbol, runs to main's return and their limits.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../support/arm_code.h"
#include "../support/probe_board.h"
#include "../support/shell_command.h"
#include "board/loader.h"
#include "harness/firmware_test.h"
#include "rom/rom_layout.h"

namespace ev40 {
namespace {

namespace fs = std::filesystem;

// A path that cannot be opened gives an empty vector and no error, because the iterators of a
// failed stream compare equal at once.
std::vector<uint8_t> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The process id in the name keeps test processes that run side by side apart; within one process,
// a second call with the same name overwrites the first file. The stream is a temporary, so it is
// flushed and closed before the path is returned.
std::string write_temp(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const fs::path path = fs::temp_directory_path() / ("ev40_" + std::to_string(::getpid()) + "_" + name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
}

// The sums weight each argument by its place: 10 x 1 + 100 x 6 = 610. A stacked argument that is
// lost or swapped with another therefore changes the result.
TEST(Calls, PassMoreThanFourArgumentsOnTheStack)
{
    Board board(test_image("core_probe"), probe_options());
    // Taken before the first call: the fifth and sixth arguments go on the stack, and a caller
    // that did not drop them again would leave r13 lower after each call.
    const uint32_t sp = board.cpu().reg(13);
    EXPECT_EQ(board.call("sum_six", 1, 2, 3, 4, 5, 6), 1u + 4 + 9 + 16 + 25 + 36);
    EXPECT_EQ(board.call("sum_six", 10, 0, 0, 0, 0, 100), 610u);
    EXPECT_EQ(board.cpu().reg(13), sp) << "the stack is as it was";
}

TEST(Calls, ThatNeverReturnFailWithThePcInsteadOfHanging)
{
    Board board(test_image("core_probe"), probe_options());
    try {
        board.call_budget(100000, "spin");
        FAIL() << "spin returned";
    } catch (const CallError& e) {
        // The reported pc has to be the address of spin itself, so the message leads to the
        // function that hung and not to the place it was called from.
        EXPECT_NE(std::string(e.what()).find("pc " + hex32(board.symbol("spin"))), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("budget"), std::string::npos) << e.what();
    }
    // A lower bound only: the core may run past the budget before it stops, but it must not give
    // up early.
    EXPECT_GE(board.clock().cycles(), 100000u);
}

TEST(Runs, EndWhenMainReturns)
{
    Board board(test_image("core_probe"), probe_options());
    const RunResult r = board.run();
    EXPECT_EQ(r.outcome, Outcome::MainReturned) << r.message;
    EXPECT_EQ(r.return_value, 42u);
    // The exit code tells how the run ended, not what main returned: 42 from main still gives 0.
    EXPECT_EQ(r.exit_code(), 0);
}

struct StartModeCase {
    Mode mode;
    uint32_t stack_top;
};

class StartModes : public ::testing::TestWithParam<StartModeCase> {};

// The constructor already leaves the core at the ROM's call of main, so pc, mode and stack are
// checked before anything of the program has run. The run to main's return then shows that the
// mode does not keep the program from finishing.
TEST_P(StartModes, MainStartsInTheRequestedModeOnItsStack)
{
    Board board(test_image("core_probe"), probe_options(BusErrorPolicy::Stop, GetParam().mode));
    EXPECT_EQ(board.cpu().pc(), uint32_t(ROM_MAIN_CALL));
    // Only the mode bits are compared; the flags and the interrupt masks are left out of the
    // check.
    EXPECT_EQ(board.cpu().cpsr() & Psr::kModeMask, uint32_t(GetParam().mode));
    EXPECT_EQ(board.cpu().reg(13), GetParam().stack_top);
    EXPECT_EQ(board.run().outcome, Outcome::MainReturned);
}

// User and System expect the same stack top because these two ARM modes share one r13, while the
// other five each have a banked one.
INSTANTIATE_TEST_SUITE_P(AllSeven, StartModes,
                         ::testing::Values(StartModeCase{Mode::Supervisor, SVCSTACK}, StartModeCase{Mode::Irq, IRQSTACK},
                                           StartModeCase{Mode::Fiq, FIQSTACK}, StartModeCase{Mode::Abort, ABTSTACK},
                                           StartModeCase{Mode::Undefined, UNDSTACK}, StartModeCase{Mode::User, USRSTACK},
                                           StartModeCase{Mode::System, USRSTACK}),
                         [](const auto& info) { return std::string(mode_name(uint32_t(info.param.mode))); });

TEST(Rom, FillsTheHandlerTableAndLeavesTheResetSlotPointingAtReset)
{
    Board board(test_image("core_probe"), probe_options());
    EXPECT_EQ(board.read32(ISR_SLOT_ADDRESS(0)), uint32_t(ROM_RESET_CODE));
    // Starts at 1, as slot 0 is the reset slot checked above; every other slot must hold the ROM's
    // handler for exceptions nobody has claimed.
    for (unsigned slot = 1; slot < ISR_SLOTS; ++slot) EXPECT_EQ(board.read32(ISR_SLOT_ADDRESS(slot)), uint32_t(ROM_UNHANDLED));
}

TEST(VirtualTime, CostsEachLoopIterationTheSameCycles)
{
    // subs (1S) + taken bne (2S+1N) = 2 + 4 + 4 cycles at 16-bit SDRAM timing.
    Board board(test_image("core_probe"), probe_options());
    auto cycles_of = [&](uint32_t n) {
        const uint64_t before = board.clock().cycles();
        board.call("busy_loop", n);
        return board.clock().cycles() - before;
    };
    // Subtracting the two runs cancels the cost of the call and the return, leaving 3000 - 1000 =
    // 2000 iterations of 10 cycles, 20000 in all.
    const uint64_t small = cycles_of(1000), large = cycles_of(3000);
    EXPECT_EQ(large - small, 2000u * 10u);
    // The same length again, now that the code has run before: a block that is already known must
    // cost what it did the first time.
    EXPECT_EQ(cycles_of(1000), small) << "repeatable";
}

// A Thumb function of `moves` moves and its return, entered from ARM code: its block is
// charged by its half-words, whether they fill whole words or not.
class ThumbBlocks : public ::testing::TestWithParam<int> {};

// The expected time is summed instruction by instruction while the code is planted, then compared
// with what the clock advanced over the whole call.
TEST_P(ThumbBlocks, AreChargedByTheirHalfWords)
{
    using namespace arm_code;
    constexpr uint16_t kMovsR0 = 0x2000, kThumbBxLr = 0x4770;
    const uint32_t enter = data_imm(kAdd, false, 1, 15, 1);  // add r1, pc, #1: the Thumb code, in Thumb
    Board board(test_image("core_probe"), probe_options());
    // The two ARM words fill kScratch and kScratch + 4. In ARM state pc reads 8 bytes ahead, so
    // the add gives kScratch + 8 + 1: the first half-word behind them, with bit 0 set so that bx
    // enters Thumb state.
    plant(board, kScratch, {enter, kBxR1});
    uint32_t expected = arm_instruction_cycles(enter) + arm_instruction_cycles(kBxR1);
    for (int i = 0; i < GetParam(); ++i) {
        // The low byte of the instruction is its immediate, so move i loads i + 1 into r0. The
        // last one leaves the number of moves there, and the call's return value proves that all
        // of them ran.
        board.write16(kScratch + 8 + 2 * uint32_t(i), uint16_t(kMovsR0 | (i + 1)));
        expected += thumb_instruction_cycles(kMovsR0);
    }
    board.write16(kScratch + 8 + 2 * uint32_t(GetParam()), kThumbBxLr);
    expected += thumb_instruction_cycles(kThumbBxLr);

    for (int run = 0; run < 2; ++run) {  // costed, then from the cache
        const uint64_t before = board.clock().cycles();
        EXPECT_EQ(board.call_address(kScratch, {}, 1000), uint32_t(GetParam()));
        EXPECT_EQ(board.clock().cycles() - before, expected) << "run " << run;
    }
}

// With the return added, the moves make blocks of 2, 3 and 4 half-words: one whole word, a word
// and a half, and two words.
INSTANTIATE_TEST_SUITE_P(VirtualTime, ThumbBlocks, ::testing::Values(1, 2, 3),
                         [](const auto& info) { return std::to_string(info.param) + "_moves"; });

// An event that fires every `period` cycles and does nothing else.
struct PeriodicEvent {
    // The event's callback holds this object's address, so the object must stay where it was
    // built. Each firing takes its own lateness off the next delay, which keeps the firings on
    // multiples of the period: with a period of 7, one that comes 2 cycles late is followed by the
    // next in 5.
    PeriodicEvent(Scheduler& scheduler, uint64_t period)
        : scheduler(scheduler), period(period),
          event("periodic", 0, [this](uint64_t late) { this->scheduler.schedule_in(event, this->period - late); })
    {
        scheduler.schedule_in(event, period);
    }
    Scheduler& scheduler;
    uint64_t period;
    Event event;
};

TEST(VirtualTime, DeviceEventsDoNotChangeWhatCodeCosts)
{
    // Stopping the core for an event and resuming must charge no block twice.
    auto cost_with_events_every = [](uint64_t period) {
        Board board(test_image("core_probe"), probe_options());
        // Declared after the board, so it is destroyed first, while the scheduler it refers to
        // still exists.
        std::unique_ptr<PeriodicEvent> events;
        if (period) events = std::make_unique<PeriodicEvent>(board.scheduler(), period);
        const uint64_t before = board.clock().cycles();
        board.call("busy_loop", 5000);
        return board.clock().cycles() - before;
    };
    const uint64_t quiet = cost_with_events_every(0);
    // A period of 7 is shorter than the loop's 10-cycle iteration, so events fall due within
    // iterations; 1000 leaves about a hundred iterations between stops. Neither may shift the
    // total by a single cycle.
    EXPECT_EQ(cost_with_events_every(7), quiet);
    EXPECT_EQ(cost_with_events_every(1000), quiet);
}

// A register that asks the core to stop whenever it is written, as an interrupt line does.
class StoppingRegister : public BusTarget {
public:
    StoppingRegister(Cpu& cpu, bool stops) : cpu_(cpu), stops_(stops) {}
    const char* name() const override { return "stopping register"; }
    // Returns the running count, so a read carried out twice shows both in the count and in the
    // value the program gets.
    uint32_t read(uint32_t, unsigned) override { return ++reads; }
    void write(uint32_t, uint32_t value, unsigned) override
    {
        values.push_back(value);
        // Asked for after the value is recorded, while the core is still inside the store: the
        // access has had its effect and must not be repeated on resuming.
        if (stops_) cpu_.request_stop();
    }
    unsigned reads = 0;
    std::vector<uint32_t> values;

private:
    Cpu& cpu_;
    bool stops_;
};

TEST(Core, AStopAskedForInsideARegisterAccessRunsNothingTwice)
{
    // The pass without stops is the control: both must see one read and one write. If the core
    // restarted the interrupted code from its beginning, the register would count a second read or
    // record a second value.
    for (const bool stops : {false, true}) {
        Board board(test_image("core_probe"), probe_options());
        StoppingRegister reg(board.cpu(), stops);
        board.bus().map_device(0x01c10000, 0x4000, reg);
        board.call("poke_register", 0x01c10000, 1);
        EXPECT_EQ(reg.reads, 1u) << stops;
        EXPECT_EQ(reg.values, std::vector<uint32_t>{1}) << stops;
    }
}

TEST(Core, AStopRightAfterAStoreCompletesItAndCostsNothingExtra)
{
    // The core stops right after the post-indexed store: its writeback must still happen,
    // the following instructions run once, and the time is what it is without the stop.
    uint64_t cycles[2];
    for (const bool stops : {false, true}) {
        Board board(test_image("core_probe"), probe_options());
        StoppingRegister reg(board.cpu(), stops);
        board.bus().map_device(0x01c10000, 0x4000, reg);
        const uint64_t before = board.clock().cycles();
        // The returned address is one word past the register, which shows that the writeback was
        // neither lost nor applied twice.
        EXPECT_EQ(board.call("poke_and_advance", 0x01c10000, 7, 9), 0x01c10004u) << stops;
        cycles[stops] = board.clock().cycles() - before;
        EXPECT_EQ(reg.values, (std::vector<uint32_t>{7, 9})) << stops;
    }
    EXPECT_EQ(cycles[1], cycles[0]);
}

// Changing the clock must not reprice the time already passed: the first 8 cycles stay 1 us, and
// 64 more at 64 MHz add another. Counting all 72 at the new rate would give 1.125 us.
TEST(VirtualTime, PicosecondsFollowTheMasterClock)
{
    Clock clock;
    clock.advance(8);
    EXPECT_EQ(clock.picoseconds(), 1'000'000u);  // 8 cycles at 8 MHz = 1 us
    clock.set_mclk(64'000'000);
    clock.advance(64);
    EXPECT_EQ(clock.picoseconds(), 2'000'000u);
    EXPECT_EQ(clock.cycles_for_picoseconds(1'000'000), 64u);
}

TEST(VirtualTime, PicosecondsStayExactLateInASecond)
{
    // 63 999 999 cycles into a second at 64 MHz: the rest of the second times 10^12 passes 2^64.
    Clock clock;
    clock.set_mclk(64'000'000);
    clock.advance(64'000'000 + 63'999'999);
    // One full second plus 63 999 999 cycles of 15 625 ps each, which is 999 999 984 375 ps. The
    // plain product 63 999 999 x 10^12 is about 6.4 x 10^19, while 2^64 is about 1.8 x 10^19. The
    // next check goes the same way back.
    EXPECT_EQ(clock.picoseconds(), 1'999'999'984'375ull);
    EXPECT_EQ(clock.cycles_for_picoseconds(999'999'984'375ull), 63'999'999u);
}

// The probe image with its data segment moved to `address` and grown to `size` bytes.
std::string probe_with_segment_at(const std::string& name, uint32_t address, uint32_t size)
{
    auto b = file_bytes(test_image("core_probe"));
    Elf32_Ehdr header;
    std::memcpy(&header, b.data(), sizeof header);
    Elf32_Phdr data;
    const size_t at = header.e_phoff + sizeof data;  // the second program header: .data
    // Copied out and back with memcpy because the bytes in the vector carry no promise of the
    // structure's alignment.
    std::memcpy(&data, b.data() + at, sizeof data);
    // Both addresses move together, so the segment lies at the new place whichever of the two is
    // used to load it.
    data.p_vaddr = data.p_paddr = address;
    // Only the size in memory changes. The size in the file stays, so the given size must not be
    // smaller than that.
    data.p_memsz = size;
    std::memcpy(b.data() + at, &data, sizeof data);
    return write_temp(name + ".elf", b);
}

struct BadImageCase {
    const char* name;
    // A function, not a path, so that a damaged file is written when its test runs and not while
    // the table of cases is being built.
    std::function<std::string()> make;  // returns the path
    const char* says;
    bool plain_file = true;  // an existing regular file, as `ev40 run` hands it to the loader
};

class BadImages : public ::testing::TestWithParam<BadImageCase> {};

TEST_P(BadImages, AreRefusedNamingTheFileAndTheProblem)
{
    const std::string path = GetParam().make();
    try {
        Board board(path, probe_options());
        FAIL() << "loaded";
    } catch (const LoadError& e) {
        // Both parts are searched for as substrings, so the wording around them may change. An
        // exception of another type is not caught here and fails the test.
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
    }
}

class BadImagesThroughEv40 : public ::testing::TestWithParam<BadImageCase> {};

TEST_P(BadImagesThroughEv40, EndWithStatusTwoNamingTheFileAndTheProblem)
{
    const std::string path = GetParam().make();
    // Standard error is folded into the captured text, where the checks below look for the
    // message. The path goes into the shell command unquoted, so it must hold no spaces.
    const ev40::testing::ShellOutput o = ev40::testing::run_shell(
        std::string(EV40_BINARY_DIR) + "/emulator/ev40 run " + path + " --headless --serial none 2>&1");
    EXPECT_EQ(o.status, 2) << o.text;
    EXPECT_NE(o.text.find("ev40: cannot load: " + path + ": "), std::string::npos) << o.text;
    EXPECT_NE(o.text.find(GetParam().says), std::string::npos) << o.text;
}

// Range ends in the messages are inclusive: 0x0c28fff0 + 0x20 bytes ends at 0x0c29000f. The
// segment past the end of SDRAM also starts inside the handler table, yet its message names SDRAM,
// so that limit has to be reported first. The wrapping one reaches 0xfffffff0 + 0x20, beyond 2^32,
// and its "segment 1" counts from 0: the second program header.
const std::vector<BadImageCase> kBadImages = {
    BadImageCase{"missing", [] { return std::string("/nonexistent/varn.elf"); }, "cannot open", false},
    // Refused from its first bytes: an endless stream is never read to its end.
    BadImageCase{"endless_stream", [] { return std::string("/dev/zero"); }, "not an ELF file", false},
    BadImageCase{"text", [] { return write_temp("text.elf", {'h', 'e', 'l', 'l', 'o'}); }, "not an ELF file"},
    BadImageCase{"truncated",
                 [] {
                     // 200 bytes still hold the whole 52-byte ELF header, so the file passes as
                     // ELF and is refused for what is cut off behind it.
                     auto b = file_bytes(firmware_elf_path());
                     b.resize(200);
                     return write_temp("truncated.elf", b);
                 },
                 "truncated"},
    BadImageCase{"other_machine",
                 [] {
                     auto b = file_bytes(firmware_elf_path());
                     b[18] = 3;  // e_machine: x86
                     b[19] = 0;
                     return write_temp("x86.elf", b);
                 },
                 "another machine"},
    BadImageCase{"misplaced", [] { return test_image("misplaced"); }, "not linked at 0x0c100000"},
    BadImageCase{"over_a_picture",
                 [] { return probe_with_segment_at("over_arbol", 0x0c210000, 0x400); },
                 "segment 0x0c210000-0x0c2103ff overlaps ARBOL 0x0c210000-0x0c21ffff"},
    BadImageCase{"into_the_last_picture",
                 [] { return probe_with_segment_at("into_minipicachu", 0x0c28fff0, 0x20); },
                 "segment 0x0c28fff0-0x0c29000f overlaps MINIPICACHU 0x0c288000-0x0c28ffff"},
    BadImageCase{"over_the_mode_stacks",
                 [] { return probe_with_segment_at("over_stacks", 0x0c7ff400, 0x18); },
                 "segment 0x0c7ff400-0x0c7ff417 overlaps the ROM's mode stacks 0x0c7fef00-0x0c7ff4ff"},
    BadImageCase{"over_the_handler_table",
                 [] { return probe_with_segment_at("over_table", 0x0c7fff00, 0x18); },
                 "segment 0x0c7fff00-0x0c7fff17 overlaps the handler table 0x0c7fff00-0x0c7fffff"},
    BadImageCase{"past_the_end_of_sdram",
                 [] { return probe_with_segment_at("past_sdram", 0x0c7ffff0, 0x20); },
                 "segment 0x0c7ffff0-0x0c80000f lies outside SDRAM 0x0c000000-0x0c7fffff"},
    BadImageCase{"in_rom", [] { return probe_with_segment_at("in_rom", 0x00000100, 0x18); },
                 "segment 0x00000100-0x00000117 lies outside SDRAM 0x0c000000-0x0c7fffff"},
    BadImageCase{"wrapping_around",
                 [] { return probe_with_segment_at("wrapping", 0xfffffff0, 0x20); },
                 "segment 1 runs past the end of the address space"},
};

INSTANTIATE_TEST_SUITE_P(Loader, BadImages, ::testing::ValuesIn(kBadImages),
                         [](const auto& info) { return info.param.name; });

// Drops the nonexistent path and the endless device; the order of the remaining cases is kept.
std::vector<BadImageCase> plain_files(const std::vector<BadImageCase>& cases)
{
    std::vector<BadImageCase> plain;
    std::copy_if(cases.begin(), cases.end(), std::back_inserter(plain), [](const BadImageCase& c) { return c.plain_file; });
    return plain;
}

INSTANTIATE_TEST_SUITE_P(Loader, BadImagesThroughEv40, ::testing::ValuesIn(plain_files(kBadImages)),
                         [](const auto& info) { return info.param.name; });

// The edges of the board's own ranges are exact: a segment may end where a picture begins.
TEST(LoaderPlacement, ASegmentMayEndRightBelowAPicture)
{
    // 0x0c20ffe8 + 0x18 = 0x0c210000, so the last byte used is 0x0c20ffff and ARBOL starts at the
    // very next one. An overlap check that took the end as inclusive would refuse this image.
    EXPECT_NO_THROW(Board(probe_with_segment_at("below_arbol", 0x0c20ffe8, 0x18), probe_options()));
}

struct BadPictureCase {
    const char* name;
    // Takes the intact file's bytes and returns those to write in their place; an empty result
    // means that the file is to be removed.
    std::function<std::vector<uint8_t>(std::vector<uint8_t>)> damage;
    const char* says;
};

class BadPictures : public ::testing::TestWithParam<BadPictureCase> {
protected:
    // The sample pictures in a directory of their own, PICACHU damaged (or removed).
    void SetUp() override
    {
        fs::create_directories(dir);
        // Every slot gets its intact picture, so PICACHU is the only one that can be refused and
        // the error must name it.
        for (const PictureSlot& slot : picture_slots())
            fs::copy_file(default_pictures_dir() + "/" + slot.name + ".bmp", dir / (std::string(slot.name) + ".bmp"),
                          fs::copy_options::overwrite_existing);
        // The intact bytes are read before the file is opened for writing, which truncates it.
        const auto damaged = GetParam().damage(file_bytes(victim.string()));
        if (damaged.empty()) fs::remove(victim);
        else std::ofstream(victim, std::ios::binary).write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
    }
    void TearDown() override { fs::remove_all(dir); }

    // The process id and the case name keep the directories of different cases and parallel
    // processes apart. Must stay declared before victim, whose initializer uses it.
    const fs::path dir = fs::temp_directory_path() / ("ev40_pictures_" + std::to_string(::getpid()) + GetParam().name);
    const fs::path victim = dir / "PICACHU.bmp";
};

TEST_P(BadPictures, AreRefusedByEv40WithStatusTwo)
{
    const ev40::testing::ShellOutput o = ev40::testing::run_shell(std::string(EV40_BINARY_DIR) + "/emulator/ev40 run " +
                                                                  firmware_elf_path() + " --images " + dir.string() +
                                                                  " --headless --serial none 2>&1");
    EXPECT_EQ(o.status, 2) << o.text;
    EXPECT_NE(o.text.find("ev40: cannot load: " + victim.string() + ": "), std::string::npos) << o.text;
    EXPECT_NE(o.text.find(GetParam().says), std::string::npos) << o.text;
}

TEST_P(BadPictures, AreRefusedNamingTheFileAndTheProblem)
{
    BoardOptions options;
    options.pictures_dir = dir.string();
    try {
        Board board(firmware_elf_path(), options);
        FAIL() << "loaded";
    } catch (const LoadError& e) {
        EXPECT_NE(std::string(e.what()).find(victim.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
    }
}

// The damage hits single header fields, little-endian: byte 10 starts the pixel data's offset,
// byte 18 the width (0x40, 0 makes it 64), byte 28 the bits per pixel. Headers and palette take 14
// + 40 + 16 x 4 = 118 bytes, so 117 is the largest offset that must be refused. Cutting off 100
// bytes leaves the headers whole and the pixels short, while 30 bytes do not even hold the
// headers.
INSTANTIATE_TEST_SUITE_P(
    Loader, BadPictures,
    ::testing::Values(
        BadPictureCase{"missing", [](std::vector<uint8_t>) { return std::vector<uint8_t>{}; }, "cannot open"},
        BadPictureCase{"short", [](std::vector<uint8_t> b) { b.resize(b.size() - 100); return b; }, "short file"},
        BadPictureCase{"header_only", [](std::vector<uint8_t> b) { b.resize(30); return b; }, "too short"},
        BadPictureCase{"not_bmp", [](std::vector<uint8_t> b) { b[0] = 'X'; return b; }, "not a BMP"},
        BadPictureCase{"eight_bits", [](std::vector<uint8_t> b) { b[28] = 8; return b; }, "8 bits per pixel"},
        BadPictureCase{"wrong_size", [](std::vector<uint8_t> b) { b[18] = 0x40; b[19] = 0; return b; }, "must be 320 x 240"},
        BadPictureCase{"pixels_at_offset_zero", [](std::vector<uint8_t> b) { b[10] = 0; return b; },
                       "pixel data at offset 0 lie inside the headers and palette (118 bytes)"},
        BadPictureCase{"pixels_over_the_palette", [](std::vector<uint8_t> b) { b[10] = 117; return b; },
                       "pixel data at offset 117 lie inside the headers and palette (118 bytes)"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ev40
