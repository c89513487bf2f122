// I/O ports A-G of the S3C44B0X (user's manual, "I/O ports") and the board signals on them.
//
// Modelled: PCONx selects per pin input, output or one of the pin's functions (ports A and B
// one bit per pin, 0 output and 1 function; C, D, E, G two bits, 00 input, 01 output, 10 and
// 11 functions; F two bits for PF0-4 and three bits for PF5-8, 000 input, 001 output);
// PDATx drives the output pins and reads, for every other pin, the signal on it; a pin that
// nothing drives reads high (pull-up or the board's own). PUPx and SPUCR are stored.
// EXTINT and EXTINTPND are the external interrupt lines' (PG0-7 in function 11).
//
// Board signals (S3CEV40): PG2 the touch panel's pen-down line (an input the touch model
// drives); PE4-PE7 the touch plates' drive (outputs); PB9 and PB10 two LEDs, lit while the
// pin is an output driven low (the fatal-error report lights them with the digit); PB6 in
// its function nGCS1 selects bank 1, which holds the 7-segment latch; UART0 on PE1/PE2
// (function 10); the LCD controller on port D (function 10 on every pin).
// Not modelled: pull-ups as levels beyond "undriven reads high", the data-bus pull-ups.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "devices/device.h"
#include "devices/external_interrupts.h"
#include "devices/register_file.h"

namespace ev40 {

class InterruptController;

enum class Port : uint8_t { A, B, C, D, E, F, G };
enum class PinMode : uint8_t { Input, Output, Function };

struct LedChange {
    uint64_t cycle;
    uint64_t picoseconds;
    unsigned led;  // 0 = PB9, 1 = PB10
    bool lit;
};

class Ports : public Device {
public:
    static constexpr unsigned kLeds = 2;
    // PG2, where the touch panel drives its pen-down line.
    static constexpr unsigned kPenDownPin = chip::PORTS::PDATG_PG2.shift;

    Ports(DeviceContext context, InterruptController& interrupts);

    const char* name() const override { return "I/O ports"; }
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    uint32_t read(uint32_t offset, unsigned size) override { return registers_.read(offset, size); }
    void write(uint32_t offset, uint32_t value, unsigned size) override { registers_.write(offset, value, size); }
    bool answers(uint32_t offset) const override { return registers_.name_at(offset) != nullptr; }
    const RegisterFile* registers_of(const chip_registers::Block& block) override { return registers_.of(block); }
    // Every register reads the latches and the board's signals, which change only when the
    // program writes or a board part drives a pin (from outside the core's run, or at a
    // device event): a read keeps its value until then.
    std::optional<PredictedRead> predict(uint32_t offset, unsigned size, uint64_t cycle) const override
    {
        return registers_.predict_held(offset, size, cycle, UINT64_MAX);
    }

    // Board parts driving an input pin (e.g. the touch panel on PG2), and letting it go.
    void drive_input(Port port, unsigned pin, bool level);
    void release_input(Port port, unsigned pin);

    PinMode pin_mode(Port port, unsigned pin) const;
    uint32_t pin_config(Port port, unsigned pin) const;  // the pin's PCON field
    bool pin_level(Port port, unsigned pin) const;        // the signal on the pin
    uint32_t con(Port port) const;
    uint32_t dat(Port port) const;  // the data latch, as written

    // PE7..PE4 as driven (bits 7..4 of PDATE), for the pins that are outputs; others 0.
    uint8_t plate_drive() const;
    // Told whenever the plates' drive may have changed (port E's configuration or latch).
    void set_plates_listener(std::function<void()> listener) { plates_listener_ = std::move(listener); }
    bool led_lit(unsigned led) const { return leds_[led]; }
    const std::vector<LedChange>& led_history() const { return led_history_; }
    bool ngcs1_selected() const;     // PB6 carries nGCS1: bank 1 (the SEGS latch) answers
    bool uart0_pins_routed() const;  // PE1 TxD0 and PE2 RxD0
    bool lcd_pins_routed() const;    // port D all in its LCD function

    ExternalInterrupts& external_interrupts() { return eint_; }

private:
    void declare_registers();
    uint32_t read_dat(Port port) const;
    void signals_changed(Port port);
    void update_leds();
    void update_eint_lines();

    DeviceContext context_;
    RegisterFile registers_;
    ExternalInterrupts eint_;
    std::function<void()> plates_listener_;
    // What board parts drive on each port's input pins; nullopt where nothing does.
    std::array<std::array<std::optional<bool>, 16>, 7> inputs_{};
    std::array<bool, kLeds> leds_{};
    std::vector<LedChange> led_history_;
};

}  // namespace ev40
