/*
 * Drives a UART through its register offsets on a simulated clock and checks what leaves through
 * the transmit sink, what arrives from the far end, and when. Time moves only when a test advances
 * the board, so most tests stop one cycle before a byte is due, then step over the edge. The base
 * fixture sets up FIFOs, format, baud rate and modes and records the bytes sent with their cycles.
 * A derived fixture also counts interrupt pulses and keeps the request levels, for faults,
 * time-outs, loop-back, breaks and DMA.
 */
#include "devices/uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_board.h"

namespace ev40 {
namespace {

// Offsets within one UART's block: the tests call the device directly, not through the bus, so no
// base address is added.
constexpr uint32_t ULCON = 0x00, UCON = 0x04, UFCON = 0x08, UTRSTAT = 0x10, UERSTAT = 0x14, UFSTAT = 0x18;
constexpr uint32_t UTXH = 0x20, URXH = 0x24, UBRDIV = 0x28;
// A bit lasts 16 * (34 + 1) = 560 cycles, and the frame has ten of them: a start bit, eight data
// bits and a stop bit.
constexpr uint64_t kFrame = 16 * 35 * 10;  // UBRDIV 34, 8N1: 5600 MCLK cycles

class UartTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    Uart uart{board.context(), chip_registers::UART0};
    std::string sent;
    // Grows together with the string of bytes sent: entry i is the cycle at which byte i left.
    std::vector<uint64_t> sent_at;

    void SetUp() override
    {
        // The sink is in place before UCON turns the transmitter on. The register writes take no
        // board time, so the first test byte starts at cycle 0.
        uart.set_transmit_sink([this](uint8_t b) {
            sent.push_back(char(b));
            sent_at.push_back(board.clock.cycles());
        });
        // The console's set-up.
        uart.write(UFCON, 0x1, 4);
        uart.write(ULCON, 0x3, 4);
        uart.write(UBRDIV, 34, 4);
        // Bits 1..0 are the receive mode and bits 3..2 the transmit mode; 1 in both means the
        // program moves the bytes itself.
        uart.write(UCON, 0x5, 4);
    }
    uint32_t ufstat() { return uart.read(UFSTAT, 4); }
    // Full has a bit of its own because the count field holds 0 to 15 and cannot show sixteen.
    bool tx_full() { return ufstat() & (1u << 9); }
    uint32_t tx_count() { return ufstat() >> 4 & 0xf; }
    uint32_t rx_count() { return ufstat() & 0xf; }
};

TEST_F(UartTest, ResetValues)
{
    // The other UART is used because the set-up has already written the fixture's own, which no
    // longer holds its reset values.
    Uart fresh{board.context(), chip_registers::UART1};
    // Bits 1 and 2 are set, as the transmit FIFO and the shift register are both empty; bit 0 is
    // clear, as nothing has been received.
    EXPECT_EQ(fresh.read(UTRSTAT, 4), 0x6u);
    EXPECT_EQ(fresh.read(UFSTAT, 4), 0u);
    EXPECT_EQ(fresh.read(UERSTAT, 4), 0u);
    EXPECT_EQ(fresh.read(UCON, 4), 0u);
}

TEST_F(UartTest, TransmitFifoFillsFasterThanTheLineAndDrainsAtTheBaudRate)
{
    // The first byte goes straight to the shift register; sixteen more fill the FIFO.
    for (int i = 0; i < 17; ++i) {
        EXPECT_FALSE(tx_full()) << "before byte " << i;
        uart.write(UTXH, uint32_t('a' + i), 1);
    }
    EXPECT_TRUE(tx_full());
    EXPECT_EQ(tx_count(), 0u);  // the 4-bit count wraps at 16; the flag tells
    // Nothing may move up to the last cycle of the frame. On the next one 'a' leaves, 'b' goes to
    // the shift register and fifteen bytes stay queued.
    board.advance(kFrame - 1);
    EXPECT_TRUE(tx_full());
    EXPECT_EQ(sent, "");
    board.advance(1);
    EXPECT_FALSE(tx_full());
    EXPECT_EQ(tx_count(), 15u);
    EXPECT_EQ(sent, "a");
    board.advance(16 * kFrame);
    EXPECT_EQ(sent, "abcdefghijklmnopq");
    // The frames follow one another without a gap: byte 0 leaves at 5600, byte 1 at 11200, and so
    // on to the seventeenth at 95200.
    for (size_t i = 0; i < sent_at.size(); ++i) EXPECT_EQ(sent_at[i], (i + 1) * kFrame) << "byte " << i;
    EXPECT_EQ(uart.read(UTRSTAT, 4) & 0x6, 0x6u);
}

TEST_F(UartTest, ByteWrittenToAFullFifoIsReportedAndLost)
{
    // One byte shifting and sixteen queued make seventeen; the eighteenth, 'R', finds no room.
    for (int i = 0; i < 18; ++i) uart.write(UTXH, uint32_t('A' + i), 1);
    EXPECT_TRUE(board.reported("transmit FIFO full"));
    // Longer than the seventeen frames needed, so that 'R' would show up if it had been kept.
    board.advance(20 * kFrame);
    EXPECT_EQ(sent, "ABCDEFGHIJKLMNOPQ");
}

TEST_F(UartTest, TransmitterFlagsFollowTheFifoAndTheShiftRegister)
{
    uart.write(UTXH, 'x', 1);
    EXPECT_EQ(uart.read(UTRSTAT, 4), 0x2u);  // FIFO empty, a byte shifting out
    uart.write(UTXH, 'y', 1);
    // 'x' is still shifting and 'y' waits in the FIFO, so neither part is empty and both flags are
    // clear.
    EXPECT_EQ(uart.read(UTRSTAT, 4), 0x0u);
    board.advance(2 * kFrame);
    EXPECT_EQ(uart.read(UTRSTAT, 4), 0x6u);
}

struct FrameCase {
    const char* name;
    uint32_t ulcon, ubrdiv;
    uint64_t cycles;
};

class UartFrameTest : public UartTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(UartFrameTest, ByteTakesItsFrameOfBitTimes)
{
    uart.write(ULCON, GetParam().ulcon, 4);
    uart.write(UBRDIV, GetParam().ubrdiv, 4);
    EXPECT_EQ(uart.frame_cycles(), GetParam().cycles);
    uart.write(UTXH, 0xff, 1);
    board.advance(GetParam().cycles - 1);
    EXPECT_TRUE(sent.empty());
    board.advance(1);
    ASSERT_EQ(sent.size(), 1u);
    // ULCON bits 1..0 choose five to eight data bits and the byte is cut to them: 0x2e has 2
    // there, so 0xff leaves as 0x7f; 0x00 has 0, so it leaves as 0x1f.
    EXPECT_EQ(uint8_t(sent[0]), 0xff >> (3 - (GetParam().ulcon & 3)));
}

// The second format has a start bit, seven data bits, parity and two stops, eleven in all. The
// third has seven bits of 16 cycles each, since UBRDIV 0 divides by one: 112 cycles.
INSTANTIATE_TEST_SUITE_P(Formats, UartFrameTest,
                         ::testing::Values(FrameCase{"EightNOne", 0x03, 34, kFrame},
                                           FrameCase{"SevenEvenTwoStops", 0x2e, 34, 16 * 35 * 11},
                                           FrameCase{"FiveNOneFastest", 0x00, 0, 16 * 7}),
                         [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

TEST_F(UartTest, ReceivedBytesComeAtTheLinesPaceAndOverrunAFullFifo)
{
    uart.write(UCON, 0x45, 4);  // the error interrupt on
    int errors = 0;
    uart.set_interrupt_requests({.error = [&] { ++errors; }});
    // Nineteen bytes are queued at the far end at once, three more than the FIFO holds. None has
    // arrived yet, as each needs its frame on the line.
    uart.receive(std::string("0123456789abcdefXYZ"));
    EXPECT_EQ(rx_count(), 0u);
    board.advance(kFrame);
    EXPECT_EQ(rx_count(), 1u);
    EXPECT_EQ(uart.read(UTRSTAT, 4) & 1, 1u);
    board.advance(15 * kFrame);
    EXPECT_TRUE(ufstat() & (1u << 8));  // full: sixteen in
    EXPECT_EQ(uart.read(UERSTAT, 4), 0u);
    board.advance(3 * kFrame);
    EXPECT_EQ(uart.pending_receive(), 0u) << "the far end does not wait for the program";
    // The interrupt is requested for each lost byte, even though the overrun bit is already set
    // from the first one. The bit cannot tell how many were lost.
    EXPECT_EQ(errors, 3) << "X, Y and Z lost";
    EXPECT_EQ(uart.read(UERSTAT, 4), 0x1u) << "overrun";
    EXPECT_EQ(uart.read(UERSTAT, 4), 0u) << "cleared by its read";
    std::string got;
    // With the FIFO on, an overrun drops the byte arriving and keeps those waiting, so the first
    // sixteen come out intact and in order.
    for (int i = 0; i < 16; ++i) got.push_back(char(uart.read(URXH, 1)));
    EXPECT_EQ(got, "0123456789abcdef");
}

TEST_F(UartTest, FarEndQueueIsBounded)
{
    EXPECT_TRUE(uart.receive(std::string(Uart::kPendingLimit, 'p')));
    // A full queue refuses the byte and says so in the return value, so the caller can offer it
    // again later.
    EXPECT_FALSE(uart.receive('q'));
    board.advance(kFrame);
    EXPECT_TRUE(uart.receive('r'));  // one went on the line
}

TEST_F(UartTest, FifoResetBitsEmptyTheFifosAndReadZero)
{
    uart.write(UCON, 0x1, 4);  // transmitter off: bytes stay queued
    for (int i = 0; i < 5; ++i) uart.write(UTXH, 'q', 1);
    uart.receive("ab");
    board.advance(2 * kFrame);
    // Five to send in bits 7..4 and two received in bits 3..0. With the transmitter off no byte
    // passes to the shift register, so the count is five and not four.
    EXPECT_EQ(ufstat(), 0x52u);
    // Bits 1 and 2 empty the two FIFOs and bit 0 keeps them in use. Only bit 0 is stored, hence
    // the 0x1 read back below.
    uart.write(UFCON, 0x7, 4);
    EXPECT_EQ(ufstat(), 0u);
    EXPECT_EQ(uart.read(UFCON, 4), 0x1u);
}

TEST_F(UartTest, HoldingRegistersWithoutFifo)
{
    uart.write(UFCON, 0x0, 4);
    // '1' goes straight to the shift register, which frees the holding register for '2'. A third
    // byte has nowhere to wait.
    uart.write(UTXH, '1', 1);
    uart.write(UTXH, '2', 1);
    EXPECT_EQ(uart.read(UTRSTAT, 4) & 0x2, 0u);  // holding register full
    // The FIFO counts stay 0 with the FIFO off even while a byte waits; only UTRSTAT shows it.
    EXPECT_EQ(ufstat(), 0u);
    uart.write(UTXH, '3', 1);
    EXPECT_TRUE(board.reported("lost"));
    board.advance(2 * kFrame);
    EXPECT_EQ(sent, "12");
}

TEST_F(UartTest, InterruptRequestsAtTheTriggerLevels)
{
    int rx = 0, tx = 0;
    uart.set_interrupt_requests({.receive = [&] { ++rx; }, .transmit = [&] { ++tx; }});
    uart.write(UFCON, 0x1 | 1u << 6, 4);  // receive trigger 4 bytes, transmit trigger 4 bytes
    for (int i = 0; i < 10; ++i) uart.write(UTXH, 'z', 1);
    uart.receive("12345");
    board.advance(5 * kFrame);
    // The pulse comes as the count reaches four. The fifth byte finds it already past the level
    // and adds none.
    EXPECT_EQ(rx, 1);  // the fourth byte
    // One of the ten bytes shifts at once and nine are queued; the departures leave 8, 7, 6, 5 and
    // then 4, where the single pulse comes.
    EXPECT_EQ(tx, 1);  // the FIFO fell from 9 to 4 at the fifth departure
}

TEST_F(UartTest, StatusStaysStableUntilTheNextByteMoves)
{
    EXPECT_EQ(uart.stable_until(UFSTAT, board.clock.cycles()), UINT64_MAX);
    uart.write(UTXH, 'a', 1);
    // The second byte is what makes the change visible: UFSTAT counts the queued bytes only, so
    // with 'a' alone it would read 0 before and after.
    uart.write(UTXH, 'b', 1);
    const uint32_t before = ufstat();
    // The answer is the last cycle at which the value still holds, not the first at which it
    // differs; hence one less than the frame.
    EXPECT_EQ(uart.stable_until(UFSTAT, board.clock.cycles()), kFrame - 1);
    // Passing time does not change a configuration register, so it has no limit even while bytes
    // are moving.
    EXPECT_EQ(uart.stable_until(UBRDIV, board.clock.cycles()), UINT64_MAX);
    board.advance(kFrame - 1);
    EXPECT_EQ(ufstat(), before) << "the last cycle of the value";
    board.advance(1);
    EXPECT_NE(ufstat(), before) << "the byte is out on the next";
}

}  // namespace
}  // namespace ev40

namespace ev40 {
namespace {

// What the UART asks of the interrupt controller, counted.
struct Requests {
    int rx = 0, tx = 0, errors = 0;
    // Pulses are counted, but a level is a state: only the last value reported is kept.
    bool rx_level = false, tx_level = false;
    // The callbacks hold the address of this object, so it has to stay in place while the UART may
    // call them; a copy would not be counted.
    Uart::InterruptRequests wired()
    {
        return {.receive = [this] { ++rx; },
                .transmit = [this] { ++tx; },
                .error = [this] { ++errors; },
                .receive_level = [this](bool on) { rx_level = on; },
                .transmit_level = [this](bool on) { tx_level = on; }};
    }
};

class UartLineTest : public UartTest {
protected:
    Requests requests;
    void SetUp() override
    {
        // The base set-up comes first and the callbacks are connected after it, so none of its
        // register writes is counted.
        UartTest::SetUp();
        uart.set_interrupt_requests(requests.wired());
    }
};

constexpr uint32_t kErrorInterrupt = 1u << 6, kTimeOut = 1u << 7, kRxLevel = 1u << 8, kTxLevel = 1u << 9;
constexpr uint32_t kLoopBack = 1u << 5, kSendBreak = 1u << 4;

struct FaultCase {
    const char* name;
    Uart::LineFault fault;
    uint32_t uerstat;
    // A byte with a parity or framing error still enters the FIFO; a break sets its bit and leaves
    // no byte.
    bool byte_kept;
};

class UartFaults : public UartLineTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UartFaults, SetTheirBitRequestTheErrorInterruptAndClearOnRead)
{
    const FaultCase& c = GetParam();
    uart.write(UCON, 0x5 | kErrorInterrupt, 4);
    uart.receive('e', c.fault);
    board.advance(kFrame);
    EXPECT_EQ(requests.errors, 1);
    EXPECT_EQ(rx_count(), c.byte_kept ? 1u : 0u);
    EXPECT_EQ(uart.read(UERSTAT, 4), c.uerstat);
    EXPECT_EQ(uart.read(UERSTAT, 4), 0u);
    uart.write(UCON, 0x5, 4);  // the error interrupt off: the bit alone
    uart.receive('e', c.fault);
    board.advance(kFrame);
    // Still one, from the first round: the enable bit gates the request only, and the status bit
    // is set either way.
    EXPECT_EQ(requests.errors, 1);
    EXPECT_EQ(uart.read(UERSTAT, 4), c.uerstat);
}

INSTANTIATE_TEST_SUITE_P(Errors, UartFaults,
                         ::testing::Values(FaultCase{"Parity", Uart::LineFault::Parity, 0x2, true},
                                           FaultCase{"Frame", Uart::LineFault::Frame, 0x4, true},
                                           FaultCase{"Break", Uart::LineFault::Break, 0x8, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UartLineTest, TheHoldingRegisterTakesTheNewByteOverTheOld)
{
    uart.write(UFCON, 0, 4);
    uart.receive("ab");
    board.advance(2 * kFrame);
    EXPECT_EQ(uart.read(UERSTAT, 4), 0x1u);
    // Without the FIFO an overrun keeps the newest byte and loses the unread one, the reverse of
    // what a full FIFO does.
    EXPECT_EQ(uart.read(URXH, 1), uint32_t('b'));
}

TEST_F(UartLineTest, BytesArrivingWithTheReceiverOffAreLostAndSaidOnce)
{
    uart.write(UCON, 0x4, 4);  // transmit only
    uart.receive("xyz");
    board.advance(3 * kFrame);
    EXPECT_EQ(rx_count(), 0u);
    // The far end's bytes are used up although nobody listens: they do not wait for the receiver
    // to be turned on.
    EXPECT_EQ(uart.pending_receive(), 0u);
    // Three bytes are lost but reported once, so a long stream does not flood the diagnostics.
    EXPECT_EQ(board.diagnostics.reports().size(), 1u);
    EXPECT_TRUE(board.reported("with the receiver off"));
}

TEST_F(UartLineTest, LoopBackSendsTheFramesToTheReceiverAndNotTheFarEnd)
{
    uart.write(UCON, 0x5 | kLoopBack, 4);
    uart.write(UTXH, 'L', 1);
    uart.receive('F');  // the far end's: the receiver does not hear it
    board.advance(kFrame);
    EXPECT_EQ(sent, "");
    EXPECT_EQ(rx_count(), 1u);
    EXPECT_EQ(uart.read(URXH, 1), uint32_t('L'));
    // A further frame shows that 'F' was discarded and not merely delayed behind 'L'.
    board.advance(kFrame);
    EXPECT_EQ(rx_count(), 0u);
}

TEST_F(UartLineTest, SendBreakHoldsTheLineAFrameThenClearsItself)
{
    // Kept because checking the predictions may move the clock; the advance below is worked out
    // from here to land on the last cycle of the break.
    const uint64_t start = board.clock.cycles();
    uart.write(UCON, 0x5 | kLoopBack | kSendBreak, 4);
    uart.write(UTXH, 'n', 1);  // waits behind the break
    EXPECT_EQ(board.expect_predictions_hold(uart, UCON, 4, 16), 16u);
    board.advance(start + kFrame - 1 - board.clock.cycles());
    EXPECT_EQ(uart.read(UCON, 4) & kSendBreak, kSendBreak);
    board.advance(1);
    EXPECT_EQ(uart.read(UCON, 4) & kSendBreak, 0u);
    // Loop-back carries the break to the receiver, which sets the break bit and stores no byte.
    EXPECT_EQ(uart.read(UERSTAT, 4), 0x8u) << "the receiver saw the break";
    EXPECT_EQ(rx_count(), 0u);
    board.advance(kFrame);
    EXPECT_EQ(uart.read(URXH, 1), uint32_t('n')) << "the byte after it";
}

TEST_F(UartLineTest, ABreakOutsideLoopBackReachesNoSink)
{
    uart.write(UCON, 0x5 | kSendBreak, 4);
    board.advance(2 * kFrame);
    // The sink takes bytes, and a break is not one. The bit in UCON still clears itself, with no
    // loop-back needed for that.
    EXPECT_EQ(sent, "");
    EXPECT_EQ(uart.read(UCON, 4) & kSendBreak, 0u);
}

struct TimeOutCase {
    const char* name;
    uint32_t ucon;
    int pulses;          // receive pulses at the time-out
    bool level;          // the level stands after it
};

class UartTimeOut : public UartLineTest, public ::testing::WithParamInterface<TimeOutCase> {};

// Three bytes under a trigger level of eight: only the time-out tells the program, three
// frame times after the last of them.
TEST_P(UartTimeOut, ComesThreeFramesAfterTheLastByteAndEndsWithTheFifo)
{
    const TimeOutCase& c = GetParam();
    uart.write(UFCON, 0x1 | 1u << 4, 4);  // receive trigger 8
    uart.write(UCON, c.ucon, 4);
    uart.receive("abc");
    // Three frames for the bytes to arrive and three of silence after the last, less one cycle:
    // 33599, just before the time-out.
    board.advance(3 * kFrame + 3 * kFrame - 1);
    EXPECT_EQ(requests.rx, 0);
    EXPECT_FALSE(requests.rx_level);
    board.advance(1);
    EXPECT_EQ(requests.rx, c.pulses);
    EXPECT_EQ(requests.rx_level, c.level);
    board.advance(10 * kFrame);
    EXPECT_EQ(requests.rx, c.pulses) << "once";
    // Reading all three bytes empties the FIFO, which is what ends a standing level; in the other
    // two cases it was never raised.
    for (int i = 0; i < 3; ++i) uart.read(URXH, 1);
    EXPECT_FALSE(requests.rx_level) << "the FIFO emptied";
}

// The level type raises the line instead of pulsing, so its pulse count stays 0. With the time-out
// off, three bytes under the trigger stay unannounced.
INSTANTIATE_TEST_SUITE_P(Types, UartTimeOut,
                         ::testing::Values(TimeOutCase{"Pulse", 0x5 | kTimeOut, 1, false},
                                           TimeOutCase{"Level", 0x5 | kTimeOut | kRxLevel, 0, true},
                                           TimeOutCase{"Off", 0x5, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UartLineTest, LevelRequestsFollowTheFifosAgainstTheirTriggerLevels)
{
    uart.write(UFCON, 0x1 | 1u << 6, 4);  // transmit trigger 4
    uart.write(UCON, 0x5 | kRxLevel | kTxLevel, 4);
    // The level stands as soon as UCON selects the type; no byte has to move first.
    EXPECT_TRUE(requests.tx_level) << "empty: at or below its level";
    for (int i = 0; i < 6; ++i) uart.write(UTXH, 't', 1);  // one shifting, five queued
    EXPECT_FALSE(requests.tx_level);
    // One frame sends the first byte and moves another to the shift register: five queued become
    // four, which is at the trigger.
    board.advance(kFrame);
    EXPECT_TRUE(requests.tx_level) << "down to four";
    EXPECT_EQ(requests.tx, 0) << "no pulses in level type";
    uart.write(UFCON, 0x0, 4);  // holding registers: receive level while full
    uart.receive('r');
    board.advance(kFrame);
    EXPECT_TRUE(requests.rx_level);
    uart.read(URXH, 1);
    EXPECT_FALSE(requests.rx_level);
}

TEST_F(UartLineTest, DmaModesRequestTheChannelOfTheirNumberForEachByte)
{
    int changes = 0;
    uart.set_dma_listener([&] { ++changes; });
    // Mode 2 in the receive field hands the bytes to the DMA channel; the same value in the
    // transmit field is the 0x8 written further down.
    uart.write(UCON, 0x2, 4);  // receive to BDMA0
    EXPECT_FALSE(uart.dma_requesting(0));
    uart.receive('d');
    board.advance(kFrame);
    EXPECT_TRUE(uart.dma_requesting(0));
    EXPECT_FALSE(uart.dma_requesting(1));
    // The listener ran once, when the arriving byte raised the request; choosing the mode with
    // nothing received did not call it.
    EXPECT_EQ(changes, 1);
    uart.read(URXH, 1);
    EXPECT_FALSE(uart.dma_requesting(0));
    uart.write(UCON, 0x8, 4);  // transmit from BDMA0
    EXPECT_TRUE(uart.dma_requesting(0)) << "room in the FIFO";
    EXPECT_EQ(requests.rx + requests.tx, 0) << "no interrupt in DMA modes";

    Uart uart1{board.context(), chip_registers::UART1};
    // The same mode value on UART1 is reported and raises no request, even with a byte waiting.
    uart1.write(UCON, 0x2, 4);  // UART1 asking BDMA0: not its channel
    uart1.receive('1');
    board.advance(kFrame);
    EXPECT_FALSE(uart1.dma_requesting(0));
    EXPECT_TRUE(board.reported("the other UART"));
}

}  // namespace
}  // namespace ev40
