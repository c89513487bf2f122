// The cycle profiler on small programs whose calls, returns and interrupts are known: the
// call tree it builds, its cycles per source line, and its totals against the clock.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include "../support/probe_board.h"
#include "front/run/profile_files.h"
#include "observe/profiler.h"

namespace ev40 {
namespace {

// The folded output as the call tree's paths and their self cycles.
std::map<std::string, uint64_t> folded_paths(const Profile& profile)
{
    std::map<std::string, uint64_t> paths;
    std::istringstream in(folded_text(profile));
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find_last_of(' ');
        paths[line.substr(0, space)] += std::stoull(line.substr(space + 1));
    }
    return paths;
}

uint64_t sum_of_self(const Profile& profile)
{
    uint64_t sum = 0;
    for (const Profile::Line& l : profile.lines) sum += l.self;
    return sum;
}

uint64_t calls_of(const Profile& profile, const std::string& name)
{
    for (const Profile::Function& f : profile.functions)
        if (f.name == name) return f.calls;
    return 0;
}

struct CallGraphCase {
    const char* name;
    const char* function;               // called on the fixture's board
    std::set<std::string> paths;        // every stack that spent cycles
    std::map<std::string, uint64_t> calls;
};

std::ostream& operator<<(std::ostream& out, const CallGraphCase& c) { return out << c.name; }

class ProfiledCalls : public ::testing::TestWithParam<CallGraphCase> {};

TEST_P(ProfiledCalls, FollowTheCallTreeAndChargeEveryCycleOnce)
{
    const CallGraphCase& c = GetParam();
    Board board(test_image("profile_calls"), probe_options());
    const uint64_t start = board.clock().cycles();
    Profiler profiler(board);
    board.call(c.function);
    const Profile profile = profiler.finish();

    EXPECT_EQ(profile.total_cycles, board.clock().cycles() - start);
    EXPECT_EQ(sum_of_self(profile), profile.total_cycles);
    std::set<std::string> paths;
    for (const auto& [path, self] : folded_paths(profile)) paths.insert(path);
    EXPECT_EQ(paths, c.paths);
    for (const auto& [function, calls] : c.calls) EXPECT_EQ(calls_of(profile, function), calls) << function;
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, ProfiledCalls,
    ::testing::Values(
        // BL down three levels, back through ldm ... pc, mov pc, lr and bx lr; then Thumb code
        // reached through bx and left through bx lr, and a Thumb BL.
        CallGraphCase{"BlChainAndThumb", "chain",
                      {"chain", "chain;level_a", "chain;level_a;level_b", "chain;level_a;level_b;level_c",
                       "chain;thumb_leaf", "chain;thumb_outer", "chain;thumb_outer;thumb_leaf"},
                      {{"level_a", 1}, {"level_b", 1}, {"level_c", 1}, {"thumb_leaf", 2}, {"thumb_outer", 1}}},
        // Each interrupt starts a root of its own: the ROM's routing, then the handler, which
        // returns with subs pc, lr, #4 to the loop it interrupted.
        CallGraphCase{"InterruptHandlerIsARoot", "wait_ticks",
                      {"wait_ticks", "wait_ticks;start_timer0", "wait_ticks;stop_timer0", "(rom)", "timer0_isr",
                       "timer0_isr;count_tick"},
                      {{"timer0_isr", 3}, {"count_tick", 3}}},
        // Some are taken between a BL and the first block of the function it calls: once the
        // handler is back, the call is seen as if nothing had come between.
        CallGraphCase{"InterruptsAmongCalls", "calls_under_ticks",
                      {"calls_under_ticks", "calls_under_ticks;start_timer0", "calls_under_ticks;level_c",
                       "calls_under_ticks;stop_timer0", "(rom)", "timer0_isr", "timer0_isr;count_tick"},
                      {{"timer0_isr", 20}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The number of the line of the fixture's source that holds `text`.
uint32_t fixture_line(const std::string& text)
{
    std::ifstream in(std::string(EV40_SOURCE_DIR) + "/tests/images/profile_calls.S");
    uint32_t number = 0;
    for (std::string line; std::getline(in, line);)
        if (++number, line.find(text) != std::string::npos) return number;
    return 0;
}

TEST(Profiler, ChargesEachSourceLineItsInstructionsCycles)
{
    Board board(test_image("profile_calls"), probe_options());
    Profiler profiler(board);
    board.call("chain");
    const Profile profile = profiler.finish();

    // level_c's loop runs four times: SUBS 1S, BNE 2S+1N, a sequential fetch 2 cycles and a
    // non-sequential one 4.
    std::map<uint32_t, uint64_t> level_c;
    for (const Profile::Line& l : profile.lines)
        if (profile.functions[l.function].name == "level_c") {
            EXPECT_TRUE(profile.files[l.where.file].ends_with("profile_calls.S")) << profile.files[l.where.file];
            level_c[l.where.line] += l.self;
        }
    EXPECT_EQ(level_c[fixture_line("2:      subs    r0, r0, #1")], 4u * 2);
    EXPECT_EQ(level_c[fixture_line("bne     2b")], 4u * 8);
}

TEST(Profiler, SpansShorterThanTheShortestCountInTheirCaller)
{
    for (const uint64_t shortest : {uint64_t(0), uint64_t(1) << 40}) {
        Board board(test_image("profile_calls"), probe_options());
        Profiler profiler(board, shortest);
        board.call("chain");
        const Profile profile = profiler.finish();
        uint64_t cycles = 0;
        for (const Profile::Span& s : profile.spans) {
            cycles += s.cycles;
            EXPECT_GE(s.start_ps, profile.start_ps);
            EXPECT_LE(s.end_ps, profile.end_ps);
        }
        EXPECT_EQ(cycles, profile.total_cycles) << "shortest span " << shortest;
        // Every call a span of its own, or only the root's.
        EXPECT_EQ(profile.spans.size(), shortest == 0 ? 7u : 1u) << "shortest span " << shortest;
    }
}

TEST(ProfileFormat, FollowsTheFileName)
{
    EXPECT_EQ(profile_format("callgrind.out.album"), ProfileFormat::Callgrind);
    EXPECT_EQ(profile_format("out/callgrind.out.1"), ProfileFormat::Callgrind);
    EXPECT_EQ(profile_format("round.callgrind"), ProfileFormat::Callgrind);
    EXPECT_EQ(profile_format("round.folded"), ProfileFormat::Folded);
    EXPECT_EQ(profile_format("a/round.json"), ProfileFormat::ChromeTrace);
    for (const char* name : {"callgrind.out.", "x/callgrind.out.", "round.txt", ".folded", "json", "round.json/"})
        EXPECT_FALSE(profile_format(name)) << name;
}

}  // namespace
}  // namespace ev40
