// Board with an old picture on the screen and a photo in free SDRAM, for calling one effect.
#pragma once

#include <string>

#include "effect_frames.h"
#include "harness/firmware_test.h"
#include "../support/access_recorder.h"
#include "../support/board_registers.h"

namespace ev40 {

// Between the BMP images and the stack, unused while no album is built.
inline constexpr uint32_t kPhotoAddress = 0x0c400000;

class EffectBoard : public FirmwareTest {
protected:
    ev40::testing::AccessRecorder recorder{board.events()};
    // The watchdog runs from reset, as on the board; the longest effects outlast it at 8 MHz.
    EffectBoard() : FirmwareTest(BoardOptions{.load_pictures = false})
    {
        board.bus().cpu_write(board_registers::kWTCON, 0, 4);
    }

    uint32_t lcd() { return board.symbol("lcd_buffer"); }
    Frame screen() { return board.read_bytes(lcd(), kLcdBufferSize); }
    Frame photo_now() { return board.read_bytes(kPhotoAddress, kLcdBufferSize); }
    // Puts `old_picture` on the screen and `photo` at kPhotoAddress.
    void set_up_pictures(const Frame& old_picture, const Frame& photo)
    {
        board.write_bytes(lcd(), old_picture);
        board.write_bytes(kPhotoAddress, photo);
    }
    void run_effect(const std::string& effect, uint32_t sense) { board.call(effect, kPhotoAddress, sense); }
    // The screen when the effect enters `function` for the nth time (n >= 1), before that call runs.
    Frame screen_at_entry(const std::string& effect, uint32_t sense, const std::string& function, uint32_t n)
    {
        const auto mode = function == "sw_delay_ms" ? EntryProbe::Mode::Replace : EntryProbe::Mode::Chain;
        EntryProbe probe(board, function, mode, n);
        EXPECT_THROW(run_effect(effect, sense), CallError) << effect << " returned before entry " << n;
        EXPECT_EQ(probe.entries(), n);
        return screen();
    }
};

}  // namespace ev40
