// The board's signals as a logic analyzer on every pin would show them, grouped in scopes by
// block, each with a name no other signal has (flat tools such as sigrok see names only):
//   ports   every port pin's level as the board sees it: PA0 ... PG7
//   leds    LED1 (PB9), LED2 (PB10): 1 while lit
//   segs    the 7-segment latch's segments SEG_A ... SEG_G, SEG_DP: 1 while lit
//   timers  TOUT0 ... TOUT4, the PWM outputs as they reach their pins
//   uart0   TXD0, RXD0 at bit level        uart1   TXD1, RXD1
//   intc    nIRQ, nFIQ (active low), and each source's pending bit INT_ADC ... INT_EINT0
//   iic     IICSCL, IICSDA at bit level
//   iis     IISLRCK, IISSCLK (the bit clock), IISSDO (the data sent)
//   dma     ZDMA0_BUSY, ZDMA1_BUSY, BDMA0_BUSY, BDMA1_BUSY
//   lcd     VFRAME, the frame pulse
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ev40 {

enum class Level : uint8_t { Low, High, Unknown };

struct SignalInfo {
    const char* scope;
    std::string name;
};

struct BoardSignalList {
    static constexpr unsigned kPorts = 7, kLeds = 2, kSegments = 8, kTimerOutputs = 5, kUarts = 2, kDmaChannels = 4;

    std::vector<SignalInfo> signals;
    // Where each group starts in `signals`.
    uint32_t first_pin[kPorts] = {};
    uint32_t pin_count[kPorts] = {};
    uint32_t leds = 0, segments = 0, timer_outputs = 0;
    uint32_t txd[kUarts] = {}, rxd[kUarts] = {};
    uint32_t iic_scl = 0, iic_sda = 0, iis_lrck = 0, iis_sclk = 0, iis_sdo = 0;
    uint32_t nirq = 0, nfiq = 0, pending = 0, dma_busy = 0, vframe = 0;  // dma_busy: ZDMA0, ZDMA1, BDMA0, BDMA1
};

const BoardSignalList& board_signals_list();

// The signals a comma-separated list of scopes and signal names keeps ("uart0,TOUT0,nirq";
// any case), as a flag per signal; throws std::invalid_argument naming the first unknown or
// empty item and the scopes there are.
std::vector<bool> parse_signal_selection(const std::string& list);
// The window's strip by default: the LED pins, the timer outputs, TXD0 and nIRQ.
constexpr const char* kDefaultStripSignals = "PB9,PB10,TOUT0,TOUT1,TOUT2,TOUT3,TOUT4,TXD0,nIRQ";

}  // namespace ev40
