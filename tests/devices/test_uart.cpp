#include "devices/uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_board.h"

namespace ev40 {
namespace {

constexpr uint32_t ULCON = 0x00, UCON = 0x04, UFCON = 0x08, UTRSTAT = 0x10, UERSTAT = 0x14, UFSTAT = 0x18;
constexpr uint32_t UTXH = 0x20, URXH = 0x24, UBRDIV = 0x28;
constexpr uint64_t kFrame = 16 * 35 * 10;  // UBRDIV 34, 8N1: 5600 MCLK cycles

class UartTest : public ::testing::Test {
protected:
    test::DeviceBoard board;
    Uart uart{board.context(), chip_registers::UART0};
    std::string sent;
    std::vector<uint64_t> sent_at;

    void SetUp() override
    {
        uart.set_transmit_sink([this](uint8_t b) {
            sent.push_back(char(b));
            sent_at.push_back(board.clock.cycles());
        });
        // The console's set-up.
        uart.write(UFCON, 0x1, 4);
        uart.write(ULCON, 0x3, 4);
        uart.write(UBRDIV, 34, 4);
        uart.write(UCON, 0x5, 4);
    }
    uint32_t ufstat() { return uart.read(UFSTAT, 4); }
    bool tx_full() { return ufstat() & (1u << 9); }
    uint32_t tx_count() { return ufstat() >> 4 & 0xf; }
    uint32_t rx_count() { return ufstat() & 0xf; }
};

TEST_F(UartTest, ResetValues)
{
    Uart fresh{board.context(), chip_registers::UART1};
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
    board.advance(kFrame - 1);
    EXPECT_TRUE(tx_full());
    EXPECT_EQ(sent, "");
    board.advance(1);
    EXPECT_FALSE(tx_full());
    EXPECT_EQ(tx_count(), 15u);
    EXPECT_EQ(sent, "a");
    board.advance(16 * kFrame);
    EXPECT_EQ(sent, "abcdefghijklmnopq");
    for (size_t i = 0; i < sent_at.size(); ++i) EXPECT_EQ(sent_at[i], (i + 1) * kFrame) << "byte " << i;
    EXPECT_EQ(uart.read(UTRSTAT, 4) & 0x6, 0x6u);
}

TEST_F(UartTest, ByteWrittenToAFullFifoIsReportedAndLost)
{
    for (int i = 0; i < 18; ++i) uart.write(UTXH, uint32_t('A' + i), 1);
    EXPECT_TRUE(board.reported("transmit FIFO full"));
    board.advance(20 * kFrame);
    EXPECT_EQ(sent, "ABCDEFGHIJKLMNOPQ");
}

TEST_F(UartTest, TransmitterFlagsFollowTheFifoAndTheShiftRegister)
{
    uart.write(UTXH, 'x', 1);
    EXPECT_EQ(uart.read(UTRSTAT, 4), 0x2u);  // FIFO empty, a byte shifting out
    uart.write(UTXH, 'y', 1);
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
    EXPECT_EQ(uint8_t(sent[0]), 0xff >> (3 - (GetParam().ulcon & 3)));
}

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
    EXPECT_EQ(errors, 3) << "X, Y and Z lost";
    EXPECT_EQ(uart.read(UERSTAT, 4), 0x1u) << "overrun";
    EXPECT_EQ(uart.read(UERSTAT, 4), 0u) << "cleared by its read";
    std::string got;
    for (int i = 0; i < 16; ++i) got.push_back(char(uart.read(URXH, 1)));
    EXPECT_EQ(got, "0123456789abcdef");
}

TEST_F(UartTest, FarEndQueueIsBounded)
{
    EXPECT_TRUE(uart.receive(std::string(Uart::kPendingLimit, 'p')));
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
    EXPECT_EQ(ufstat(), 0x52u);
    uart.write(UFCON, 0x7, 4);
    EXPECT_EQ(ufstat(), 0u);
    EXPECT_EQ(uart.read(UFCON, 4), 0x1u);
}

TEST_F(UartTest, HoldingRegistersWithoutFifo)
{
    uart.write(UFCON, 0x0, 4);
    uart.write(UTXH, '1', 1);
    uart.write(UTXH, '2', 1);
    EXPECT_EQ(uart.read(UTRSTAT, 4) & 0x2, 0u);  // holding register full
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
    EXPECT_EQ(rx, 1);  // the fourth byte
    EXPECT_EQ(tx, 1);  // the FIFO fell from 9 to 4 at the fifth departure
}

TEST_F(UartTest, StatusStaysStableUntilTheNextByteMoves)
{
    EXPECT_EQ(uart.stable_until(UFSTAT, board.clock.cycles()), UINT64_MAX);
    uart.write(UTXH, 'a', 1);
    uart.write(UTXH, 'b', 1);
    const uint32_t before = ufstat();
    EXPECT_EQ(uart.stable_until(UFSTAT, board.clock.cycles()), kFrame - 1);
    EXPECT_EQ(uart.stable_until(UBRDIV, board.clock.cycles()), UINT64_MAX);
    board.advance(kFrame - 1);
    EXPECT_EQ(ufstat(), before) << "the last cycle of the value";
    board.advance(1);
    EXPECT_NE(ufstat(), before) << "the byte is out on the next";
}

}  // namespace
}  // namespace ev40
