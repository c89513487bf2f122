// The S3C44B0X's IIC-bus interface (user's manual, "IIC-bus interface"): master of the board's
// IIC bus, and a slave on it for another master.
//
// Modelled:
//   IICCON  CLKSEL and TXCLKVAL give the bit time: IICCLK is MCLK / 16 (CLKSEL 0) or / 512, and
//           SCL IICCLK / (TXCLKVAL + 1). ACK_EN: a byte received is acknowledged (SDA low in its
//           ninth bit). INT_PENDING, set by the interface alone, holds SCL low after each byte
//           until it is written 0, which lets the transfer go on; INT_EN: the IIC interrupt is
//           requested as it sets.
//   IICSTAT MODE; BUSY written 1 a START (the address byte is IICDS), written 0 a STOP, read the
//           bus busy from a START to the end of a STOP; TXRX_EN, without which nothing starts;
//           LRB, the ninth bit of the last byte (0: acknowledged); ADDR_SLAVE and ADDR_ZERO as
//           a slave; ARB_FAIL.
//   IICADD  the slave address in bits 7..1, written only with TXRX_EN clear.
//   IICDS   the byte to send or the byte received, written only with TXRX_EN set.
// Master transfers: a START and its address byte take 10 bit times (the START, eight bits, the
//   acknowledge), every further byte 9, a STOP 1. The pending bit sets at the end of each byte,
//   never after the STOP. A START or STOP asked for while it is set happens once it is written
//   0 (so a repeated START is IICDS and IICSTAT written, then the pending bit cleared, as the
//   manual's flow charts go); in master receive the next byte comes in then, acknowledged as
//   ACK_EN says at that moment. The parts on the bus (iic_bus.h, the board's EEPROM) answer.
// Slave transfers: for another master on the bus (none on this board; the tests are one), the
//   interface acknowledges its address (IICADD) or 0 (the general call) and sets the pending
//   bit, then takes bytes into IICDS or sends IICDS, each setting it again. That master keeps
//   its own pace: the SCL the pending bit holds low is its to honour.
// Lines: SCL and SDA as they stand (scl(), sda()), from the bit timing of the operation under
//   way, whose every edge wave() gives with its cycle; the board's events hear of each operation
//   as it begins and ends (a signals event), so that a logic analyzer draws the lines.
// Readings chosen: the pending bit sets whatever INT_EN says, INT_EN gating the request only
//   (and a request as INT_EN is set with the bit pending); the board's bus has one master, so
//   arbitration never fails (ARB_FAIL reads 0); an address byte whose read bit disagrees with
//   the master mode is sent as it is, with a warning; a byte written to IICDS while one is
//   shifted is the next one sent; the parts see a STOP as it ends.
// Not modelled: the SDA filter and output delay (bit times are as the formula gives them).
// Reset: every register 0, the bus free, both lines high.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/scheduler.h"
#include "devices/device.h"
#include "devices/iic_bus.h"
#include "devices/register_file.h"

namespace ev40 {

class IicController : public Device {
public:
    explicit IicController(DeviceContext context);

    const char* name() const override { return "IIC"; }
    void reset() override;
    void save(StateWriter& out) const override;
    void load(StateReader& in) override;
    uint32_t read(uint32_t offset, unsigned size) override { return registers_.read(offset, size); }
    void write(uint32_t offset, uint32_t value, unsigned size) override { registers_.write(offset, value, size); }
    std::optional<PredictedRead> predict(uint32_t offset, unsigned size, uint64_t cycle) const override;
    bool answers(uint32_t offset) const override { return registers_.name_at(offset) != nullptr; }
    const RegisterFile* registers_of(const chip_registers::Block& block) override { return registers_.of(block); }

    // The bus it drives, for the board to attach its parts to, and for another master.
    IicBus& bus() { return bus_; }
    void set_interrupt_request(std::function<void()> request) { interrupt_ = std::move(request); }
    // For the parts' own checks (the EEPROM's highest SCL): told each time a transfer's bit
    // time is taken, with SCL in Hz.
    void set_scl_listener(std::function<void(uint32_t hz)> listener) { scl_listener_ = std::move(listener); }

    // MCLK cycles of one bit on SCL.
    uint64_t bit_cycles() const;
    // The lines now: 1 high (released), 0 low.
    bool scl() const { return level(kScl); }
    bool sda() const { return level(kSda); }
    bool bus_busy() const { return bus_busy_; }
    // A byte, START or STOP under way on the lines.
    bool transferring() const { return op_ != Op::None; }
    bool pending() const { return registers_.test(chip::IIC::IICCON_INT_PENDING); }

    static constexpr uint8_t kScl = 0, kSda = 1;
    struct Edge {
        uint64_t cycle;
        uint8_t line;   // kScl or kSda
        uint8_t level;  // 1 high
    };
    // The lines as the operation under way found them, and its edges in order (none between
    // operations: the lines hold).
    struct Wave {
        bool scl = true, sda = true;
        std::vector<Edge> edges;
    };
    const Wave& wave() const { return wave_; }

private:
    enum class Op : uint8_t { None, Start, Byte, Stop };

    // The interface as a part of the bus, for another master.
    class SlaveSide : public IicPart {
    public:
        explicit SlaveSide(IicController& owner) : owner_(owner) {}
        void start() override;
        bool address(uint8_t byte) override;
        bool write(uint8_t byte) override;
        uint8_t read() override;
        void acknowledged(bool ack) override;
        void stop() override;

    private:
        IicController& owner_;
    };

    void declare_registers();
    void write_iiccon(uint32_t value);
    void write_iicstat(uint32_t value);
    void write_iicds(uint32_t value);
    void write_iicadd(uint32_t value);
    bool master() const;
    bool receiving() const;
    void ask_start();
    void ask_stop();
    void resume();
    void begin(Op op);
    void begin_start();
    void begin_byte();
    void begin_stop();
    void end_op();
    void set_pending();
    void set_status(chip::FieldName field, bool on);
    // The lines' edges of the operation under way, from `at` on.
    void edge(uint64_t at, uint8_t line, bool level);
    void bits(uint64_t at, uint8_t byte, bool ninth);
    bool level(uint8_t line) const;

    DeviceContext context_;
    RegisterFile registers_;
    IicBus bus_;
    SlaveSide slave_{*this};
    std::function<void()> interrupt_;
    std::function<void(uint32_t)> scl_listener_;
    Event op_event_;

    Op op_ = Op::None;
    bool bus_busy_ = false;
    bool start_asked_ = false;
    bool stop_asked_ = false;
    bool slave_addressed_ = false;
    uint8_t op_byte_ = 0;   // a byte received, into IICDS at the end of the byte
    bool op_ack_ = false;   // the byte's ninth bit was low
    Wave wave_;
    bool level_[2] = {true, true};  // as the operation's edges leave the lines
};

}  // namespace ev40
