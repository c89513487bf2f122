// The S3CEV40's resistive touch panel over the LCD: a pen at a pixel position, its two
// plates switched by PE4-PE7, the pen-down line on PG2 and the readings on AIN1 (X) and
// AIN0 (Y).
//
// Plate arrangements, from PE7..PE4 as the port drives them (bits 7..4 of PDATE):
//   0x60 X measurement: the X plate is driven end to end, AIN1 reads the pen's X position
//   0x90 Y measurement: the Y plate is driven end to end, AIN0 reads the pen's Y position
//   0xb0 standby: a pen pressing the plates together pulls PG2 low
// Any other drive arranges nothing: no reading, PG2 high.
// Panel transfer (linear between configurable end readings, pixel centres at the ends):
//   AIN1 = x_left + (x_right - x_left) x x / 319        grows to the right
//   AIN0 = y_bottom + (y_top - y_bottom) x (239 - y) / 239   grows upwards
// rounded to the nearest integer, plus, when noise is set, a uniform integer in
// [-noise, +noise] drawn per reading from a generator seeded by `seed` (repeatable), and
// limited to 0..1023. With no pen on the panel, or on the input the arrangement does not
// measure, the sense plate has no path to a driven plate and reads `no_contact` (0 by
// default: the converter input's leakage pulls a floating plate to ground).
// The pen is driven by the front ends and tests at the current virtual time; positions
// outside the panel are clamped to its edge.
#pragma once

#include <cstdint>
#include <functional>
#include <random>

#include "devices/device.h"

namespace ev40 {

class BoardEvents;

struct PanelTransfer {
    uint16_t x_left = 120;   // AIN1 with the pen at x = 0
    uint16_t x_right = 900;  // at x = 319
    uint16_t y_bottom = 110; // AIN0 with the pen at y = 239
    uint16_t y_top = 890;    // at y = 0
    uint16_t no_contact = 0;
    uint16_t noise = 0;
    uint32_t seed = 1;
};

class TouchPanel : public BoardPart {
public:
    enum class Arrangement { Other, XMeasurement, YMeasurement, Standby };
    struct Position {
        int x = 0, y = 0;
    };
    static constexpr int kWidth = 320, kHeight = 240;

    explicit TouchPanel(PanelTransfer transfer = {});

    // The board: PE7..PE4 as driven (bits 7..4), and who follows the PG2 level.
    void set_plate_drive(std::function<uint8_t()> drive);
    void set_pen_line_listener(std::function<void(bool level)> listener);
    // Where the pen's touches and lifts are told.
    void set_events(BoardEvents& events) { events_ = &events; }
    // Port E's outputs changed: the arrangement may have.
    void plates_changed() { update_pen_line(); }

    void press(int x, int y);
    void move(int x, int y);
    void release();
    // The pen is the user's, not the board's: a reset leaves it where it is, and drives the
    // pen-down line again to the port the board's reset released.
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    bool pressed() const { return pressed_; }
    Position position() const { return position_; }

    Arrangement arrangement() const;
    bool pen_line() const;  // PG2: low while pressed in the standby arrangement
    uint16_t ain0();        // the converter's inputs
    uint16_t ain1();

    const PanelTransfer& transfer() const { return transfer_; }
    void set_transfer(const PanelTransfer& transfer);

private:
    uint16_t reading(int from, int to, int step, int steps);
    void update_pen_line();

    PanelTransfer transfer_;
    std::mt19937 noise_;
    std::function<uint8_t()> drive_;
    std::function<void(bool)> listener_;
    BoardEvents* events_ = nullptr;
    bool pressed_ = false;
    Position position_;
    bool line_ = true;
};

}  // namespace ev40
