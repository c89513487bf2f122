// Generated loops, the same on a board that skips as on one that runs every pass: a fixed
// series of cases from a seeded generator (each a fuzzer's input), and the loops it once
// found skipped differently.
#include <gtest/gtest.h>

#include "../support/loop_fuzz.h"
#include "../support/probe_board.h"
#include "harness/firmware_test.h"

namespace ev40 {
namespace {

TEST(LoopFuzz, GeneratedLoopsGiveWhatEveryPassGives)
{
    const loop_fuzz::SeriesResult series = loop_fuzz::run_series(test_image("core_probe"));
    for (const std::string& difference : series.differences) ADD_FAILURE() << difference;
    EXPECT_EQ(series.cases, loop_fuzz::kSeriesCases);
    EXPECT_GT(series.skipped_cycles, 0u);
}

// The same with the 8 KB cache and the write buffer on: passes cost what the cache and the
// buffer make them, and skipped ones must still cost exactly that.
TEST(LoopFuzz, GeneratedLoopsGiveWhatEveryPassGivesWithTheCacheOn)
{
    constexpr uint32_t kFullCacheAndWriteBuffer = 0xe;
    const loop_fuzz::SeriesResult series =
        loop_fuzz::run_series(test_image("core_probe"), loop_fuzz::kSeriesCases / 4, kFullCacheAndWriteBuffer);
    for (const std::string& difference : series.differences) ADD_FAILURE() << difference;
    EXPECT_EQ(series.cases, loop_fuzz::kSeriesCases / 4);
    EXPECT_GT(series.skipped_cycles, 0u);
}

// A loop left by the cycle budget, then other code written at its address: what was learnt
// of the first loop must not shape the skipping of the second.
TEST(LoopFuzz, CodeWrittenOverALoopIsMeasuredAfresh)
{
    loop_fuzz::DifferentialBoards boards(test_image("core_probe"));
    const loop_fuzz::LoopCase first{{0xe3a01601,  // mov r1, #0x100000
                                     0xe3a02000,  // mov r2, #0
                                     0xe3a03000,  // mov r3, #0
                                     0xe2822001,  // 1: add r2, r2, #1
                                     0xe1520001,  // cmp r2, r1
                                     0x1afffffc,  // bne 1b
                                     0xe12fff1e},  // bx lr
                                    0, "counts to r1, beyond the budget"};
    const loop_fuzz::LoopCase second{{0xe3a01e7d,  // mov r1, #2000
                                      0xe3a02000,  // mov r2, #0
                                      0xe3a03f7d,  // mov r3, #500
                                      0xe2822001,  // 1: add r2, r2, #1
                                      0xe1520003,  // cmp r2, r3
                                      0x1afffffc,  // bne 1b
                                      0xe12fff1e},  // bx lr
                                     0, "counts to r3, at the same address"};
    EXPECT_EQ(boards.run(first), "");
    EXPECT_EQ(boards.run(second), "");
}

// Found by the fuzzer, the second time a case ran (its passes as the first left them): the
// event's bump sends the pass out of the loop and the code is entered again from the start,
// which comes back to the head with the registers and frame it left. That stretch of other
// code looked like a pass of 118 cycles and was skipped as one; a pass through blocks that
// are not the loop's is measured afresh since.
TEST(LoopFuzz, AStretchThroughCodeOutsideTheLoopIsNoPass)
{
    const loop_fuzz::LoopCase loop{
        {0xe3a09000, 0xe3899c21, 0xe3899840, 0xe389940c,  // r9 = the buffer + 0x100
         0xe3a08000, 0xe3888c10, 0xe3888840, 0xe388840c,  // r8 = the mailbox
         0xe3a0b014, 0xe38bb8d5, 0xe38bb401,              // r11 = 0x01d50014, a register
         0xe1d810b0,   // 1: ldrh r1, [r8]
         0xe59b2000,   // ldr r2, [r11]
         0xe50d200c,   // str r2, [sp, #-12]
         0xe50d1008,   // str r1, [sp, #-8]
         0xe31100cd,   // tst r1, #205
         0x1a000000,   // bne 2f
         0xeafffff8,   // b 1b
         0xe12fff1e},  // 2: bx lr
        9572, "polls the mailbox and a register", true};
    loop_fuzz::DifferentialBoards boards(firmware_elf_path());
    EXPECT_EQ(boards.run(loop), "");
    EXPECT_EQ(boards.run(loop), "");
}

struct Finding {
    const char* name;
    loop_fuzz::LoopCase loop;
    bool skipped = true;  // still skipped, now without a difference
    // At most this many passes replayed on the side: the jumps taken in stretches.
    uint64_t max_replayed = UINT64_MAX;
};

void PrintTo(const Finding& f, std::ostream* out) { *out << f.name; }

class LoopFuzzFindings : public ::testing::TestWithParam<Finding> {};

TEST_P(LoopFuzzFindings, GiveWhatEveryPassGives)
{
    loop_fuzz::DifferentialBoards boards(test_image("core_probe"));
    EXPECT_EQ(boards.run(GetParam().loop), "");
    EXPECT_EQ(boards.skipped_cycles() > 0, GetParam().skipped);
    EXPECT_LE(boards.replayed_passes(), GetParam().max_replayed);
}

// r8 = the mailbox word, which the periodic event increments.
constexpr uint32_t kMailboxToR8[] = {0xe3a08a01, 0xe3888501, 0xe3888303};

std::vector<uint32_t> with_mailbox(std::vector<uint32_t> loop)
{
    loop.insert(loop.begin(), std::begin(kMailboxToR8), std::end(kMailboxToR8));
    return loop;
}

INSTANTIATE_TEST_SUITE_P(
    Regressions, LoopFuzzFindings,
    ::testing::Values(
        // The compare's other operand is reloaded after the compare from a word the pass
        // then lowers: the compare sees the value of the pass before, not the one the pass
        // ends with, so the exit comes at 1000 passes where the pass-end values never meet.
        // Refused since.
        Finding{"operand_reloaded_after_compare",
                {{0xe3a00c07,  // mov r0, #0x700
                  0xe38000ce,  // orr r0, r0, #0xce: 1998
                  0xe24dd008,  // sub sp, sp, #8
                  0xe58d0004,  // str r0, [sp, #4]
                  0xe1a03000,  // mov r3, r0
                  0xe3a02000,  // mov r2, #0
                  0xe3a01000,  // mov r1, #0
                  0xe2822001,  // 1: add r2, r2, #1
                  0xe1520001,  // cmp r2, r1
                  0xe59d1004,  // ldr r1, [sp, #4]
                  0xe2433001,  // sub r3, r3, #1
                  0xe58d3004,  // str r3, [sp, #4]
                  0x1afffff9,  // bne 1b
                  0xe1a00002,  // mov r0, r2
                  0xe28dd008,  // add sp, sp, #8
                  0xe12fff1e},  // bx lr
                 0, "counts up to a reloaded limit"},
                false},
        // The event bumps the word after a pass has read it and before the pass ends: that
        // pass looks like the one before, though the next one reads a new value.
        Finding{"event_during_the_pass",
                {with_mailbox({0xe5981000,  // 1: ldr r1, [r8]
                               0xe20110ff,  // and r1, r1, #255
                               0xe50d1008,  // str r1, [sp, #-8]
                               0xe3110000,  // tst r1, #0
                               0x1a000000,  // bne 2f
                               0xeafffff9,  // b 1b
                               0xe12fff1e}),  // 2: bx lr
                 988, "polls the mailbox"}},
        // The two operands fall by the same step, so their difference stays, but the
        // unsigned compare changes when the lower one wraps below 0.
        Finding{"equal_steps_until_one_wraps",
                {{0xe3a02a02,  // mov r2, #0x2000
                  0xe3a03d13,  // mov r3, #0x4c0
                  0xe383300f,  // orr r3, r3, #15
                  0xe0420003,  // 1: sub r0, r2, r3
                  0xe2422007,  // sub r2, r2, #7
                  0xe1520000,  // cmp r2, r0
                  0x2afffffb,  // bcs 1b
                  0xe12fff1e},  // bx lr
                 0, "counts two operands down"}},
        // A status bit polled on the very cycle it changes: the skip must stop a cycle
        // before the cycle its device gives as its value's last (device.h).
        Finding{"adc_end_flag_read_on_its_change",
                {{0xe3a08775,  // mov r8, #ADCCON
                  0xe3a01040,  // mov r1, #64
                  0xe5881004,  // str r1, [r8, #4] (ADCPSR)
                  0xe3a01000,  // mov r1, #0
                  0xe5881000,  // str r1, [r8]: input 0, awake
                  0xe3a01001,  // mov r1, #1
                  0xe5881000,  // str r1, [r8]: start
                  0xe5981000,  // 1: ldr r1, [r8]
                  0xe3110040,  // tst r1, #64
                  0x0afffffc,  // beq 1b
                  0xe12fff1e},  // bx lr
                 0, "polls the end of a conversion"}},
        Finding{"uart_empty_flag_read_on_its_change",
                {{0xe3a0861d,  // mov r8, #ULCON0
                  0xe3a01001,  // mov r1, #1
                  0xe5881008,  // str r1, [r8, #8]: FIFO on
                  0xe3a01003,  // mov r1, #3
                  0xe5881000,  // str r1, [r8]: 8N1
                  0xe3a01010,  // mov r1, #16
                  0xe5881028,  // str r1, [r8, #40] (UBRDIV)
                  0xe3a01005,  // mov r1, #5
                  0xe5881004,  // str r1, [r8, #4] (UCON)
                  0xe3a01061,  // mov r1, #'a'
                  0xe5c81020,  // strb r1, [r8, #32] (UTXH)
                  0xe5981010,  // 1: ldr r1, [r8, #16] (UTRSTAT)
                  0xe3110004,  // tst r1, #4
                  0x0afffffc,  // beq 1b
                  0xe12fff1e},  // bx lr
                 0, "polls the transmitter"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ts_timeout_getpos: the pen line, then a call that tests the timer-3 count, until the
// time-out. `lead` branches to the next instruction before it move the block at which
// fast-forward first takes the loop's head (one more block, one block further on).
loop_fuzz::LoopCase pen_or_timer3_timeout(int lead)
{
    std::vector<uint32_t> code(size_t(lead), 0xeaffffff);  // b .+4
    const uint32_t loop[] = {
        0xe3a04507,  // mov r4, #0x01c00000
        0xe3844812,  // orr r4, r4, #0x120000: the ports
        0xe3a01c55,  // mov r1, #0x5500
        0xe5841028,  // str r1, [r4, #40]: PCONE, the plates in standby
        0xe3a010b0,  // mov r1, #0xb0
        0xe584102c,  // str r1, [r4, #44]: PDATE
        0xe3a01000,  // mov r1, #0
        0xe5841040,  // str r1, [r4, #64]: PCONG, PG2 low with the pen down
        0xe3a05507,  // mov r5, #0x01c00000
        0xe3855815,  // orr r5, r5, #0x150000: the timers
        0xe3a01c09,  // mov r1, #0x900
        0xe5851000,  // str r1, [r5]: TCFG0, prescaler 9 for timers 2-3
        0xe3a01000,  // mov r1, #0
        0xe5851004,  // str r1, [r5, #4]: TCFG1, 1/2
        0xe3a01f4b,  // mov r1, #300
        0xe5851030,  // str r1, [r5, #48]: TCNTB3
        0xe3a01802,  // mov r1, #0x20000
        0xe5851008,  // str r1, [r5, #8]: TCON, update timer 3
        0xe3a01801,  // mov r1, #0x10000
        0xe5851008,  // str r1, [r5, #8]: TCON, start it once
        0xe92d4070,  // push {r4, r5, r6, lr}
        0xe594c044,  // 1: ldr ip, [r4, #68] (PDATG)
        0xe31c0004,  // tst ip, #4
        0x0a000002,  // beq 3f: the pen is down
        0xeb000003,  // bl 2f
        0xe3500000,  // cmp r0, #0
        0x0afffff9,  // beq 1b
        0xe8bd4070,  // 3: pop {r4, r5, r6, lr}
        0xe12fff1e,  // bx lr
        0xe5950038,  // 2: ldr r0, [r5, #56] (TCNTO3)
        0xe2700001,  // rsbs r0, r0, #1
        0x33a00000,  // movcc r0, #0
        0xe12fff1e,  // bx lr
    };
    code.insert(code.end(), std::begin(loop), std::end(loop));
    return {code, 0, "waits for the pen or the time-out"};
}

// The waits whose reads change on their device's schedule, as the photo frame has them: the
// passes are replayed with the values the device predicts.
INSTANTIATE_TEST_SUITE_P(
    Predictions, LoopFuzzFindings,
    ::testing::Values(
        // zdma_copy: the count of a running copy, until it is 0.
        Finding{"dma_count_until_zero",
                {{0xe3a0877a,  // mov r8, #ZDCON0
                  0xe3a01201,  // mov r1, #0x10000000: bytes, source up
                  0xe3811531,  // orr r1, r1, #0x0c400000
                  0xe3811b0a,  // orr r1, r1, #0x2800
                  0xe5881004,  // str r1, [r8, #4] (ZDISRC0)
                  0xe3a01209,  // mov r1, #0x90000000: destination up
                  0xe3811531,  // orr r1, r1, #0x0c400000
                  0xe3811b1a,  // orr r1, r1, #0x6800
                  0xe5881008,  // str r1, [r8, #8] (ZDIDES0)
                  0xe3a01309,  // mov r1, #0x24000000: whole service, unit mode
                  0xe3811f4b,  // orr r1, r1, #300
                  0xe588100c,  // str r1, [r8, #12] (ZDICNT0)
                  0xe3811601,  // orr r1, r1, #0x00100000
                  0xe588100c,  // str r1, [r8, #12]: enabled
                  0xe3a01001,  // mov r1, #1
                  0xe5881000,  // str r1, [r8]: start
                  0xe3e004ff,  // mvn r0, #0xff000000
                  0xe3c0060f,  // bic r0, r0, #0x00f00000: the count field
                  0xe5983018,  // 1: ldr r3, [r8, #24] (ZDCCNT0)
                  0xe1130000,  // tst r3, r0
                  0x1afffffc,  // bne 1b
                  0xe12fff1e},  // bx lr
                 1013, "polls a copy's count"}},
        Finding{"pen_or_timer3_timeout", pen_or_timer3_timeout(0), true, 8},
        // Its head first taken at the compare: the call's result, which the pass before read,
        // is live there, so passes from that head cannot be taken in stretches. Before the
        // head moved on, every pass was replayed on its own (105 of them).
        Finding{"pen_or_timer3_timeout_headed_at_the_compare", pen_or_timer3_timeout(1), true, 8}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ev40
