// The board's signals as a Value Change Dump (IEEE 1364, the file every waveform viewer and
// protocol decoder reads: GTKWave, PulseView and sigrok-cli -I vcd), one wire a signal, in a
// scope per block under "board":
//   $timescale 1 ps $end
//   $scope module board $end  $scope module uart0 $end  $var wire 1 ! TXD0 $end ...
//   #606153859375
//   0!
// Times are the board's virtual time in picoseconds, in which every MCLK cycle is whole (a
// cycle is 15625 ps at 64 MHz, 125000 ps on the 8 MHz crystal): each change is at its cycle.
// The dump may start later than the run (`from_ps`) and end earlier (`until_ps`); it gives
// every kept signal's value at its start and ends with the time it ends at.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "observe/board_signals.h"

namespace ev40 {

struct VcdWindow {
    uint64_t from_ps = 0;
    uint64_t until_ps = UINT64_MAX;
};

class VcdWriter final : public SignalSink {
public:
    // Writes into `out` (left open); `kept` as BoardSignals takes it (empty: every signal).
    VcdWriter(std::FILE* out, std::vector<bool> kept, VcdWindow window = {}, std::string comment = "");
    ~VcdWriter();
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    void begin(uint64_t ps, const std::vector<Level>& levels) override;
    void change(uint64_t ps, uint32_t signal, Level level) override;
    void end(uint64_t ps) override;
    // Every byte so far reached the file.
    bool failed() const { return failed_; }
    uint64_t bytes() const { return bytes_; }

private:
    void start_dump(uint64_t ps);
    void write_header();
    void write_time(uint64_t ps);
    void write_value(uint32_t signal, Level level);
    void put(const char* text, size_t length);
    void put(const std::string& text) { put(text.data(), text.size()); }
    void put(char c);
    void drain();

    std::FILE* out_;
    std::vector<bool> kept_;
    VcdWindow window_;
    std::string comment_;
    std::vector<std::string> codes_;  // each kept signal's identifier
    std::vector<Level> levels_;       // as of the latest change seen
    bool started_ = false, ended_ = false, failed_ = false;
    uint64_t last_ps_ = UINT64_MAX;
    std::vector<char> buffer_;
    size_t used_ = 0;
    uint64_t bytes_ = 0;
};

}  // namespace ev40
