// Photo blits: byte columns by the processor, rows and whole photos by ZDMA0, with the
// channel's exact programming sequence read from the bus access log.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/board.h"
#include "harness/firmware_test.h"
#include "screen_model.h"
#include "zdma_log.h"

namespace {

namespace screen = ev40::screen;
namespace zdma = ev40::zdma;

constexpr uint32_t kPhoto = 0x0c500000;

class BlitTest : public ev40::FirmwareTest {
protected:
    ev40::testing::AccessRecorder recorder{board.events()};
    BlitTest() : FirmwareTest(ev40::BoardOptions{.load_pictures = false})
    {
        for (uint32_t i = 0; i < screen::kSize; i++) {
            photo[i] = uint8_t(i * 31 + i / 160 + 7);
            before.bytes[i] = uint8_t(i * 13 + 5);
        }
        board.write_bytes(kPhoto, photo);
        screen::write(board, before);
    }
    uint32_t buffer() const { return board.symbol("lcd_buffer"); }
    // Runs a blit with the register log on and returns the transfers it made.
    template <typename... Args>
    std::vector<zdma::Transfer> logged(const char* fn, Args... args)
    {
        recorder.clear();
        recorder.start();
        board.call(fn, args...);
        recorder.stop();
        return zdma::transfers(recorder.accesses());
    }
    std::vector<uint8_t> photo = std::vector<uint8_t>(screen::kSize);
    screen::Screen before;
};

struct ColumnCase {
    int x_lcd, x_photo, ini, fin;
    int first, last;  // rows that the copy must reach, half-open
};

TEST_F(BlitTest, PutColumnCopiesOneByteColumnOverItsRows)
{
    const ColumnCase cases[] = {
        {159, 0, 0, 240, 0, 240},
        {7, 7, 10, 10, 0, 0},      // empty range
        {7, 7, 0, 1, 0, 1},        // row 0 only
        {3, 100, 239, 240, 239, 240},
        {80, 80, 12, 11, 0, 0},    // reversed range
        // Beyond the screen: cut to the last row, or dropped for a column off the screen.
        {0, 0, 200, 300, 200, 240},
        {160, 0, 0, 240, 0, 0},
        {0, 160, 0, 240, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "lcd_putColumn(" << c.x_lcd << ", photo, " << c.x_photo << ", " << c.ini
                                          << ", " << c.fin << ")");
        screen::write(board, before);
        const uint32_t end = buffer() + screen::kSize;
        const auto beyond = board.read_bytes(end, 320);
        recorder.clear();
        recorder.start();
        board.call("lcd_putColumn", c.x_lcd, kPhoto, c.x_photo, c.ini, c.fin);
        recorder.stop();
        screen::Screen expected = before;
        for (int y = c.first; y < c.last; y++) expected.bytes[y * 160 + c.x_lcd] = photo[y * 160 + c.x_photo];
        EXPECT_EQ(screen::diff(expected, screen::read(board)), "");
        EXPECT_EQ(board.read_bytes(end, 320), beyond);
        EXPECT_TRUE(recorder.accesses().empty()) << "a column is copied by the processor";
    }
}

struct RowCase {
    int y_lcd, y_photo, ini, fin;
};

TEST_F(BlitTest, PutRowCopiesItsBytesInOneAscendingTransfer)
{
    const RowCase cases[] = {
        {239, 0, 0, 160},   // the photo's top row to the bottom of the screen
        {17, 17, 20, 40},   // pixels 40-79 of one row
        {0, 239, 159, 160},
        {100, 5, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "lcd_putRow(" << c.y_lcd << ", photo, " << c.y_photo << ", " << c.ini
                                          << ", " << c.fin << ")");
        screen::write(board, before);
        const auto t = logged("lcd_putRow", c.y_lcd, kPhoto, c.y_photo, c.ini, c.fin);
        const uint32_t n = uint32_t(c.fin - c.ini);
        const std::vector<zdma::Transfer> expected_transfers = {
            {0x10000000 | (kPhoto + 160 * c.y_photo + c.ini), 0x90000000 | (buffer() + 160 * c.y_lcd + c.ini),
             zdma::kModes | n}};
        EXPECT_EQ(t, expected_transfers);
        screen::Screen expected = before;
        for (int x = c.ini; x < c.fin; x++) expected.bytes[c.y_lcd * 160 + x] = photo[c.y_photo * 160 + x];
        EXPECT_EQ(screen::diff(expected, screen::read(board)), "");
    }
}

// An empty or reversed range, or a row off the screen, would hand the channel a zero count
// or addresses outside the buffer: nothing is programmed and nothing moves.
TEST_F(BlitTest, PutRowWithNothingToCopyLeavesChannelAndScreenAlone)
{
    const RowCase cases[] = {{5, 5, 30, 30}, {5, 5, 40, 30}, {240, 0, 0, 160}, {0, 240, 0, 160}, {3, 3, 160, 170}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.y_lcd << ", " << c.y_photo << ", " << c.ini << ", " << c.fin);
        recorder.clear();
        recorder.start();
        board.call("lcd_putRow", c.y_lcd, kPhoto, c.y_photo, c.ini, c.fin);
        recorder.stop();
        EXPECT_TRUE(recorder.accesses().empty());
        EXPECT_EQ(screen::read(board), before);
    }
}

TEST_F(BlitTest, PutPhotoIsOneWholeBufferTransfer)
{
    const auto t = logged("lcd_putPhoto", kPhoto);
    const std::vector<zdma::Transfer> expected = {{0x10000000 | kPhoto, 0x90000000 | buffer(), 0x24009600}};
    EXPECT_EQ(t, expected);
    EXPECT_EQ(screen::read(board).bytes, photo);
    EXPECT_EQ(board.bus().cpu_read(zdma::kZDCCNT0, 4) & zdma::kCountMask, 0u);
}

}  // namespace
