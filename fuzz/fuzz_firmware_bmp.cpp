// The firmware's BMP readers on fuzzed files, run by the emulator: lcd_bmp2photo,
// lcd_putBmp and lcd_putWallpaper read a file placed at ARBOL whose header (the pixel-data
// offset above all), and for lcd_putBmp whose placement and size, come from the input. The
// offset is trusted by design, so a read that falls off the memory map ends the call and is
// no finding; a store anywhere but lcd_buffer, the photo and the call's own stack is one, and
// so is anything that brings the emulator down.
//
// Input: byte 0 picks the reader, bytes 1-8 are x, y, xsize, ysize (16 bits, little-endian),
// the rest is the file (up to the 64 KB before the next picture).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "chip_addresses.h"

namespace {

constexpr uint32_t kWtcon = chip_addresses::WTCON;
constexpr uint32_t kArbol = 0x0c210000;
constexpr uint32_t kRoom = 0x10000;
constexpr uint32_t kPhoto = 0x0c300000;
constexpr uint32_t kPhotoSize = 38400;
constexpr uint32_t kStackDepth = 0x10000;
constexpr uint64_t kBudget = 50'000'000;  // a whole-screen read takes well under a million

struct Fixture {
    std::unique_ptr<ev40::Board> board;
    uint32_t sp = 0, cpsr = 0;
    uint32_t lcd = 0;
};

Fixture& fixture()
{
    static Fixture f = [] {
        Fixture f;
        f.board = std::make_unique<ev40::Board>(EV40_FIRMWARE_ELF, ev40::BoardOptions{.load_pictures = false});
        f.board->bus().cpu_write(kWtcon, 0, 4);  // running from reset: the calls add up to its 8.5 s
        f.sp = f.board->cpu().reg(13);
        f.cpsr = f.board->cpu().cpsr();
        f.lcd = f.board->symbol("lcd_buffer");
        const uint32_t lcd = f.lcd, sp = f.sp;
        f.board->cpu().set_write_guard([lcd, sp](uint32_t a, unsigned n) {
            auto in = [a, n](uint32_t begin, uint32_t length) { return a >= begin && a + n <= begin + length; };
            return in(lcd, 38400) || in(kPhoto, kPhotoSize) || in(sp - kStackDepth, kStackDepth);
        });
        return f;
    }();
    return f;
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9) return 0;
    Fixture& f = fixture();
    ev40::Board& board = *f.board;
    std::vector<uint8_t> file(kRoom, 0);
    std::copy(data + 9, data + std::min<size_t>(size, 9 + kRoom), file.begin());
    board.write_bytes(kArbol, file);
    const uint16_t x = le16(data + 1), y = le16(data + 3), xsize = le16(data + 5), ysize = le16(data + 7);
    try {
        switch (data[0] % 3) {
        case 0: board.call_budget(kBudget, "lcd_bmp2photo", kArbol, kPhoto); break;
        case 1: board.call_budget(kBudget, "lcd_putBmp", kArbol, x, y, xsize, ysize); break;
        default: board.call_budget(kBudget, "lcd_putWallpaper", kArbol); break;
        }
    } catch (const ev40::CallError& e) {
        const std::string what = e.what();
        if (what.find("write guard") != std::string::npos) {
            std::fprintf(stderr, "finding: %s\n", what.c_str());
            std::abort();
        }
        if (what.find("bus error") == std::string::npos && what.find("cycle budget") == std::string::npos) {
            std::fprintf(stderr, "unexpected end of the call: %s\n", what.c_str());
            std::abort();
        }
        // The call did not return: put the core back where the next call starts.
        board.cpu().set_cpsr(f.cpsr);
        board.cpu().set_reg(13, f.sp);
    }
    return 0;
}
