// The whole image run from main on the emulated board with a scripted pen: a user who
// calibrates the panel by touching its marks, and a record of the slideshow's calls to the
// effects and the touch-screen reads, with the virtual time of each.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../firmware/screen_model.h"
#include "../firmware/stylus.h"
#include "../support/board_registers.h"
#include "board/board.h"
#include "harness/firmware_test.h"

namespace ev40::e2e {

constexpr uint32_t kARBOL = 0x0c210000;
constexpr uint32_t kPICACHU = 0x0c220000;
constexpr uint32_t kMINIARBOL = 0x0c280000;
constexpr uint32_t kMINIPICACHU = 0x0c288000;
using board_registers::kLCDCON1;
using board_registers::kSVCSTACK;
constexpr int kPacks = 29;

struct PackPlan {
    const char* effect;
    uint32_t sense;
};

// The album as it is built: the images alternate from ARBOL.
inline const PackPlan kAlbum[kPacks] = {
    {"efectoNulo", 4},
    {"efectoCuadradoEntrante", 4},
    {"efectoCuadradoSaliente", 4},
    {"efectoFlash", 4},
    {"efectoFlash", 4},
    {"efectoBarras", 0},
    {"efectoBarras", 2},
    {"efectoPeine", 0},
    {"efectoPeine", 2},
    {"efectoEmpuje", 0},
    {"efectoEmpuje", 3},
    {"efectoEmpuje", 1},
    {"efectoEmpuje", 2},
    {"efectoBarrido", 2},
    {"efectoBarrido", 3},
    {"efectoBarrido", 1},
    {"efectoBarrido", 0},
    {"efectoRevelado", 0},
    {"efectoRevelado", 3},
    {"efectoRevelado", 1},
    {"efectoRevelado", 2},
    {"efectoCobertura", 0},
    {"efectoCobertura", 3},
    {"efectoCobertura", 1},
    {"efectoCobertura", 2},
    {"efectoDivisionEntrante", 0},
    {"efectoDivisionEntrante", 2},
    {"efectoDivisionSaliente", 0},
    {"efectoDivisionSaliente", 2},
};

// A call made by main, seen at the first block of the callee.
struct Call {
    std::string function;
    uint32_t r0, r1, r2;
    double ms;
    screen::Screen screen;  // the frame buffer at that moment
};

// Host model of the BMP readers: bottom row first, every byte complemented.
inline screen::Screen photo_of(const Board& board, uint32_t bmp)
{
    const auto header = board.read_bytes(bmp + 10, 4);
    const uint32_t offset = header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24;
    const auto data = board.read_bytes(bmp + offset, screen::kSize);
    screen::Screen s;
    for (int row = 0; row < 240; row++)
        for (int x = 0; x < 160; x++) s.bytes[row * 160 + x] = uint8_t(~data[(239 - row) * 160 + x]);
    return s;
}

inline void put_bmp(const Board& board, screen::Screen& s, uint32_t bmp, int x, int y, int w, int h)
{
    const auto header = board.read_bytes(bmp + 10, 4);
    const uint32_t offset = header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24;
    const auto data = board.read_bytes(bmp + offset, uint32_t(w * h / 2));
    for (int row = 0; row < h; row++)
        for (int c = 0; c < w / 2; c++)
            s.bytes[(y + h - 1 - row) * 160 + x / 2 + c] = uint8_t(~data[row * (w / 2) + c]);
}

class SlideshowTest : public FirmwareTest, public ExecutionObserver {
protected:
    SlideshowTest()
    {
        board.cpu().set_fast_forward(true);
        font = screen::font(board);
        const auto main_symbol = board.image().symbol("main");
        main_begin_ = main_symbol->value;
        main_end_ = main_symbol->value + main_symbol->size;
        std::vector<std::string> watched = {"ts_timeout_getpos", "ts_getpos", "lcd_putPhoto"};
        for (const auto& p : kAlbum) watched.push_back(p.effect);
        for (const auto& name : watched) {
            const uint32_t address = board.symbol(name);
            names_.emplace(address, name);
        }
        board.cpu().add_observer(*this);
        stylus::queue_calibration(pen);
    }
    ~SlideshowTest() override { board.cpu().remove_observer(*this); }

    // Cycles at the 64 MHz set by start-up: what the firmware's own timers count.
    double now_ms() { return double(board.clock().cycles()) * 1000.0 / board.clock().mclk_hz(); }

    // Runs main in slices of virtual time until `done` holds, main ends, or max_ms pass.
    RunResult run_until(const std::function<bool()>& done, double max_ms)
    {
        const double end = now_ms() + max_ms;
        RunResult r{Outcome::Timeout, "", 0};
        while (!done() && now_ms() < end) {
            r = board.run_until_picoseconds(board.clock().picoseconds() + uint64_t(5e9));
            if (r.outcome != Outcome::Timeout) return r;
        }
        return r;
    }

    std::vector<Call> calls_of(const std::string& function) const
    {
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.function == function) out.push_back(c);
        return out;
    }
    // Effect calls of the slideshow, in order.
    std::vector<Call> transitions() const
    {
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.function.rfind("efecto", 0) == 0) out.push_back(c);
        return out;
    }
    // Pack index of an effect call, from its photo: packs lie one pack_t apart from pack 0.
    int pack_of(const Call& effect) const
    {
        const auto all = transitions();
        const uint32_t photo0 = all.front().r0;
        return int((effect.r0 - photo0) / pack_stride);
    }
    // Runs until n transitions have started.
    void run_transitions(size_t n, double max_ms)
    {
        const auto r = run_until([&] { return transitions().size() >= n; }, max_ms);
        ASSERT_GE(transitions().size(), n) << r.message;
    }
    // Calibrates, taps the title page once it is drawn, and runs until pack 0 shows.
    void start_show()
    {
        pen.queue({200, 200, 150, [this](Board&) { return !calls_of("ts_getpos").empty(); }});
        const auto r = run_until([&] { return !calls_of("ts_timeout_getpos").empty(); }, 60000);
        ASSERT_FALSE(calls_of("ts_timeout_getpos").empty()) << r.message;
    }

    std::vector<uint8_t> font;
    stylus::Stylus pen{board};
    std::vector<Call> calls;
    uint32_t pack_stride = 38408;  // sizeof(pack_t): the photo, the effect pointer, sense, secs

private:
    void on_block(uint32_t address, uint32_t, bool, uint32_t) override
    {
        const auto watched = names_.find(address);
        if (watched == names_.end()) return;
        const uint32_t lr = board.cpu().reg(14);
        if (lr < main_begin_ || lr >= main_end_) return;  // only main's own calls
        const std::string& name = watched->second;
        // A loop back to a function's first instruction is not a call: main never calls the
        // same one of these functions twice in a row.
        if (!calls.empty() && calls.back().function == name) return;
        calls.push_back({name, board.cpu().reg(0), board.cpu().reg(1), board.cpu().reg(2), now_ms(),
                         screen::read(board)});
    }

    std::map<uint32_t, std::string> names_;
    uint32_t main_begin_ = 0, main_end_ = 0;
};

}  // namespace ev40::e2e
