// The album's transitions one after the other, as the slideshow plays them, on the board as
// start-up leaves it (64 MHz, calibrated delays): each ends on its photo, and its virtual
// duration, the sum of its pauses and the ratio of the two are printed as a table.
#include <gtest/gtest.h>

#include <cstdio>

#include "effect_fixture.h"

namespace ev40 {
namespace {

struct AlbumPack {
    const char* effect;
    uint32_t sense;
    const char* sense_name;
};

// Effects and senses of the album's 29 packs, in order; the photos alternate from ARBOL.
const AlbumPack kAlbum[] = {
    {"efectoNulo", 4, "NO_APPLY"},
    {"efectoCuadradoEntrante", 4, "NO_APPLY"},
    {"efectoCuadradoSaliente", 4, "NO_APPLY"},
    {"efectoFlash", 4, "NO_APPLY"},
    {"efectoFlash", 4, "NO_APPLY"},
    {"efectoBarras", 0, "HORIZONTAL"},
    {"efectoBarras", 2, "VERTICAL"},
    {"efectoPeine", 0, "HORIZONTAL"},
    {"efectoPeine", 2, "VERTICAL"},
    {"efectoEmpuje", 0, "LEFT"},
    {"efectoEmpuje", 3, "DOWN"},
    {"efectoEmpuje", 1, "RIGHT"},
    {"efectoEmpuje", 2, "UP"},
    {"efectoBarrido", 2, "UP"},
    {"efectoBarrido", 3, "DOWN"},
    {"efectoBarrido", 1, "RIGHT"},
    {"efectoBarrido", 0, "LEFT"},
    {"efectoRevelado", 0, "LEFT"},
    {"efectoRevelado", 3, "DOWN"},
    {"efectoRevelado", 1, "RIGHT"},
    {"efectoRevelado", 2, "UP"},
    {"efectoCobertura", 0, "LEFT"},
    {"efectoCobertura", 3, "DOWN"},
    {"efectoCobertura", 1, "RIGHT"},
    {"efectoCobertura", 2, "UP"},
    {"efectoDivisionEntrante", 0, "HORIZONTAL"},
    {"efectoDivisionEntrante", 2, "VERTICAL"},
    {"efectoDivisionSaliente", 0, "HORIZONTAL"},
    {"efectoDivisionSaliente", 2, "VERTICAL"},
};

constexpr uint32_t kArbolBmp = 0x0c210000;
constexpr uint32_t kPicachuBmp = 0x0c220000;

class EffectTiming : public FirmwareTest {
protected:
    // From cycles at the master clock, which start-up has fixed for the rest of the run.
    double milliseconds_since(uint64_t start_cycle)
    {
        return double(board.clock().cycles() - start_cycle) * 1000.0 / board.clock().mclk_hz();
    }
};

TEST_F(EffectTiming, AlbumTransitionsOnTheStartedBoard)
{
    board.call("sys_init");
    board.call("timers_init");
    const uint32_t photos[2] = {kPhotoAddress, kPhotoAddress + 0x10000};
    board.call("lcd_bmp2photo", kArbolBmp, photos[0]);
    board.call("lcd_bmp2photo", kPicachuBmp, photos[1]);
    const uint32_t lcd = board.symbol("lcd_buffer");

    std::printf("| pack | effect | sense | duration (ms) | pauses (ms) | duration / pauses |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (size_t i = 0; i < std::size(kAlbum); i++) {
        const AlbumPack& p = kAlbum[i];
        const uint32_t photo = photos[i % 2];
        // First the pauses it asks for, with sw_delay_ms returning at once; then, from the same
        // old picture, the real run.
        const Frame old_picture = board.read_bytes(lcd, kLcdBufferSize);
        uint32_t paused = 0;
        {
            EntryProbe pauses(board, "sw_delay_ms", EntryProbe::Mode::Replace);
            board.call(p.effect, photo, p.sense);
            for (uint32_t ms : pauses.first_args()) paused += ms;
        }
        board.write_bytes(lcd, old_picture);
        const uint64_t start = board.clock().cycles();
        board.call(p.effect, photo, p.sense);
        const double duration = milliseconds_since(start);

        EXPECT_TRUE(board.read_bytes(lcd, kLcdBufferSize) == board.read_bytes(photo, kLcdBufferSize))
            << "pack " << i << " " << p.effect;
        // Calibrated delays last at least about what they are asked for.
        EXPECT_GE(duration, 0.95 * paused) << "pack " << i << " " << p.effect;
        if (paused > 0)
            std::printf("| %zu | %s | %s | %.1f | %u | %.3f |\n", i, p.effect, p.sense_name, duration, paused,
                        duration / paused);
        else
            std::printf("| %zu | %s | %s | %.1f | 0 | - |\n", i, p.effect, p.sense_name, duration);
    }
}

}  // namespace
}  // namespace ev40
