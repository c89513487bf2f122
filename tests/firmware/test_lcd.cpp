// LCD controller set-up and the frame buffer: the register sequence of lcd_init, the display
// switch, clearing, and pixel access including the nibble order and off-screen coordinates.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "harness/firmware_test.h"
#include "../support/access_recorder.h"
#include "../support/board_registers.h"
#include "screen_model.h"

namespace {

namespace screen = ev40::screen;

using board_registers::kCLKCON;
using board_registers::kPCOND;
using board_registers::kPUPD;

// LCDCON1 has the lowest address of the block, so the other registers are offsets from it, up to
// DITHMODE at +0x44.
constexpr uint32_t kLcd = board_registers::kLCDCON1;
constexpr uint32_t kLCDCON1 = kLcd + 0x00, kLCDCON2 = kLcd + 0x04, kLCDSADDR1 = kLcd + 0x08,
                   kLCDSADDR2 = kLcd + 0x0c, kLCDSADDR3 = kLcd + 0x10, kREDLUT = kLcd + 0x14,
                   kGREENLUT = kLcd + 0x18, kBLUELUT = kLcd + 0x1c, kDP1_2 = kLcd + 0x20, kDP4_7 = kLcd + 0x24,
                   kDP3_5 = kLcd + 0x28, kDP2_3 = kLcd + 0x2c, kDP5_7 = kLcd + 0x30, kDP3_4 = kLcd + 0x34,
                   kDP4_5 = kLcd + 0x38, kDP6_7 = kLcd + 0x3c, kLCDCON3 = kLcd + 0x40, kDITHMODE = kLcd + 0x44;

// Register writes as "address = value" in hex, so that a failure reads like the register map.
using Writes = std::vector<std::string>;

std::string write_text(uint32_t address, uint32_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08x = 0x%x", address, value);
    return text;
}

class LcdTest : public ev40::FirmwareTest {
protected:
    ev40::testing::AccessRecorder recorder{board.events()};
    LcdTest() : FirmwareTest(ev40::BoardOptions{.load_pictures = false}) {}
    uint32_t buffer() const { return board.symbol("lcd_buffer"); }
    uint32_t reg(uint32_t address) { return board.bus().cpu_read(address, 4); }
    // LCDCON1 without its read-only line counter (bits 31..22), which runs while enabled.
    uint32_t lcdcon1() { return reg(kLCDCON1) & 0x3fffff; }
    // Runs one firmware function and returns its writes, in order, as text. The recorder is
    // cleared first and runs only around the call, so what the test itself writes through the bus
    // stays out. Reads are dropped, so a read-modify-write shows as its write alone.
    Writes logged_writes(const char* fn)
    {
        recorder.clear();
        recorder.start();
        board.call(fn);
        recorder.stop();
        Writes w;
        for (const auto& a : recorder.accesses())
            if (a.write) w.push_back(write_text(a.address, a.value));
        return w;
    }
    // A frame buffer of distinct bytes, so a write to the wrong byte or nibble shows.
    screen::Screen pattern()
    {
        screen::Screen s;
        // 37 is odd, so values repeat only after 256 bytes, and the byte one row down, 160 further
        // on, differs by 32: byte 0 is 11, byte 1 is 48, byte 160 is 43.
        for (uint32_t i = 0; i < screen::kSize; i++) s.bytes[i] = uint8_t(i * 37 + 11);
        return s;
    }
};

TEST_F(LcdTest, FrameBufferIsItsOwnAlignedSectionInOneFourMegabyteBlock)
{
    const ev40::ElfSection* section = board.image().section(".lcdbuffer");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->address, buffer());
    EXPECT_EQ(section->size, screen::kSize);
    EXPECT_EQ(board.image().symbol("lcd_buffer")->size, screen::kSize);
    EXPECT_EQ(buffer() % 4, 0u);
    // Shifting by 22 leaves the number of the 4 MB block. Start and end must share it because
    // LCDSADDR2 takes only bits 21 to 1 of the end address. The last byte is compared, so a buffer
    // that stops exactly at a boundary passes.
    EXPECT_EQ(buffer() >> 22, (buffer() + screen::kSize - 1) >> 22);
    EXPECT_EQ(screen::read(board), screen::Screen{}) << "all white as loaded";
}

TEST_F(LcdTest, InitProgramsTheControllerInOrderAndLeavesTheDisplayOff)
{
    // Bits 6, 7 and 10 (0x4c0) are cleared beforehand, so the first expected write really switches
    // them on; the other bits are kept as found and must come back unchanged in it.
    const uint32_t clkcon = reg(kCLKCON) & ~0x4c0u;
    board.bus().cpu_write(kCLKCON, clkcon, 4);
    const uint32_t b = buffer();
    // Comparing the vectors checks number, order and values at once, so one extra or swapped write
    // fails. The registers take halved addresses: a buffer at 0x0c000000 would give 0x16000000 in
    // LCDSADDR1 and, from its end 0x0c009600, 0x20004b00 in LCDSADDR2.
    const Writes expected = {
        write_text(kCLKCON, clkcon | 0x4c0),
        write_text(kPCOND, 0xaaaa),
        write_text(kPUPD, 0xff),
        write_text(kDITHMODE, 0x12210),
        write_text(kDP1_2, 0xa5a5),
        write_text(kDP4_7, 0xba5da65),
        write_text(kDP3_5, 0xa5a5f),
        write_text(kDP2_3, 0xd6b),
        write_text(kDP5_7, 0xeb7b5ed),
        write_text(kDP3_4, 0x7dbe),
        write_text(kDP4_5, 0x7ebdf),
        write_text(kDP6_7, 0x7fdfbfe),
        write_text(kREDLUT, 0),
        write_text(kGREENLUT, 0),
        write_text(kBLUELUT, 0),
        write_text(kLCDCON2, 0x13cef),
        write_text(kLCDCON3, 0),
        write_text(kLCDSADDR1, 0x10000000 | (b >> 1)),
        write_text(kLCDSADDR2, 0x20000000 | (((b + screen::kSize) >> 1) & 0x1fffff)),
        write_text(kLCDSADDR3, 0x50),
        write_text(kLCDCON1, 0x1c020),
        write_text(kLCDCON1, 0x1c020),  // lcd_off
    };
    const screen::Screen before = pattern();
    screen::write(board, before);
    EXPECT_EQ(logged_writes("lcd_init"), expected);
    EXPECT_EQ(lcdcon1(), 0x1c020u);
    EXPECT_EQ(board.call("lcd_status"), 0u);
    EXPECT_EQ(screen::read(board), before) << "set-up leaves the picture alone";
}

TEST_F(LcdTest, OnAndOffToggleOnlyEnvidAndKeepThePicture)
{
    board.call("lcd_init");
    const screen::Screen before = pattern();
    screen::write(board, before);
    board.call("lcd_on");
    EXPECT_EQ(lcdcon1(), 0x1c021u);
    EXPECT_EQ(board.call("lcd_status"), 1u);
    board.call("lcd_off");
    EXPECT_EQ(lcdcon1(), 0x1c020u);
    EXPECT_EQ(board.call("lcd_status"), 0u);
    // Switched on again so that the second lcd_init starts from a running display and has to end
    // with bit 0 cleared.
    board.call("lcd_on");
    board.call("lcd_init");
    EXPECT_EQ(lcdcon1(), 0x1c020u) << "a repeated set-up ends off";
    EXPECT_EQ(board.call("lcd_status"), 0u);
    EXPECT_EQ(screen::read(board), before);
}

TEST_F(LcdTest, ClearWhitensEveryByteAndNothingAround)
{
    const uint32_t b = buffer();
    const auto before_outside = board.read_bytes(b - 16, 16);
    const auto after_outside = board.read_bytes(b + screen::kSize, 16);
    // White is 0x00, so after this fill any byte that lcd_clear skips shows in the comparison.
    board.write_bytes(b, std::vector<uint8_t>(screen::kSize, 0xff));
    board.call("lcd_clear");
    EXPECT_EQ(screen::read(board), screen::Screen{});
    EXPECT_EQ(board.read_bytes(b - 16, 16), before_outside);
    EXPECT_EQ(board.read_bytes(b + screen::kSize, 16), after_outside);
}

// One lcd_putpixel call and the byte it must leave. Two pixels share a byte, so index is y * 160 +
// x / 2: (319, 239) gives 38240 + 159 = 38399.
struct PixelCase {
    uint16_t x, y;
    uint8_t color;
    uint32_t index;  // the one byte that changes
    uint8_t before, after;
};

TEST_F(LcdTest, PutPixelRewritesOneNibbleOfOneByte)
{
    // An even x expects (before & 0x0f) | colour << 4, cut to 8 bits; an odd x expects (before &
    // 0xf0) | colour. Colour 0x1f thus turns 0x0a into 0xfa at x = 2 and 0x00 into 0x1f at x = 3.
    const PixelCase cases[] = {
        {0, 0, 0xf, 0, 0x00, 0xf0},        // even x: high nibble
        {1, 0, 0x5, 0, 0xf0, 0xf5},        // odd x: low nibble
        {319, 239, 0xf, 38399, 0x00, 0x0f},
        {318, 239, 0xa, 38399, 0x0f, 0xaf},
        {5, 1, 0x0, 162, 0xff, 0xf0},      // second row starts at byte 160
        {3, 0, 0x1f, 1, 0x00, 0x1f},       // odd x: upper colour bits reach the left pixel
        {2, 0, 0x1f, 1, 0x0a, 0xfa},       // even x: they fall off the byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.x << ", " << c.y << ") colour " << int(c.color));
        screen::Screen s = pattern();
        s.bytes[c.index] = c.before;
        screen::write(board, s);
        board.call("lcd_putpixel", c.x, c.y, c.color);
        s.bytes[c.index] = c.after;
        EXPECT_EQ(screen::read(board), s);
    }
}

TEST_F(LcdTest, GetPixelReadsTheNibbleOfTheCoordinate)
{
    // Written straight to memory, so lcd_getpixel is checked on its own before the round trip
    // through lcd_putpixel below.
    board.write8(buffer(), 0xf5);
    board.write8(buffer() + 38399, 0xa3);
    EXPECT_EQ(board.call("lcd_getpixel", 0, 0), 0xfu);
    EXPECT_EQ(board.call("lcd_getpixel", 1, 0), 0x5u);
    EXPECT_EQ(board.call("lcd_getpixel", 318, 239), 0xau);
    EXPECT_EQ(board.call("lcd_getpixel", 319, 239), 0x3u);
    board.call("lcd_putpixel", 200, 100, 0x9);
    EXPECT_EQ(board.call("lcd_getpixel", 200, 100), 0x9u);
    EXPECT_EQ(board.call("lcd_getpixel", 201, 100), 0x0u);
}

// Off the screen a pixel is dropped (it would otherwise land on the next row or beyond the
// buffer) and reads as white.
TEST_F(LcdTest, OffScreenPixelsAreDropped)
{
    const uint32_t b = buffer();
    const screen::Screen s = pattern();
    screen::write(board, s);
    const auto after_outside = board.read_bytes(b + screen::kSize, 64);
    // Without a bounds check (320, 0) would index byte 160, the start of row 1, and (0, 240) byte
    // 38400, the first past the buffer. 65535 is the largest coordinate a uint16_t holds.
    const std::pair<uint16_t, uint16_t> coords[] = {{320, 0}, {321, 5}, {0, 240}, {319, 240}, {65535, 65535}};
    for (const auto& [x, y] : coords) {
        SCOPED_TRACE(::testing::Message() << "(" << x << ", " << y << ")");
        board.call("lcd_putpixel", x, y, 0xf);
        EXPECT_EQ(screen::read(board), s);
        EXPECT_EQ(board.read_bytes(b + screen::kSize, 64), after_outside);
        // The pattern has 0x2b at byte 160, so a read of (320, 0) that ran on to the next row
        // would return 2, not 0.
        EXPECT_EQ(board.call("lcd_getpixel", x, y), 0u);
    }
}

}  // namespace
