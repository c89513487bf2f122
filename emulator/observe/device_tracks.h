// What the devices did while a run was profiled, for the timeline of the Chrome trace: when
// each DMA channel was busy (transfers less than kBusyGapPs apart make one span), each
// interrupt source's requests from raised to cleared with the moments the core took them,
// and the LCD's frames. Read from the board's event stream, subscribed only while the profile
// is recorded.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board/board.h"

namespace ev40 {

// One thing a device did, on its own track: a span, or an instant when it ends where it starts.
struct DeviceEvent {
    std::string track;  // "DMA ZDMA0", "IRQ TIMER0", "LCD"
    std::string name;
    uint64_t start_ps, end_ps;
};

class DeviceTracks final : public BoardEventListener {
public:
    static constexpr uint64_t kBusyGapPs = 100'000'000;  // 100 virtual microseconds

    explicit DeviceTracks(Board& board);
    ~DeviceTracks();
    DeviceTracks(const DeviceTracks&) = delete;
    DeviceTracks& operator=(const DeviceTracks&) = delete;

    // Stops listening; spans still open end now.
    std::vector<DeviceEvent> finish();

    void on_board_event(const BoardEvent& event) override;

private:
    struct Busy {
        size_t span;  // in events_
        bool running;
        uint64_t transfers, bytes;
    };
    void dma_start(const std::string& track, uint32_t bytes, uint64_t ps);
    void dma_end(const std::string& track, uint64_t ps);
    void open(const std::string& track, const std::string& name, uint64_t ps);
    void close(const std::string& track, uint64_t ps);

    Board& board_;
    bool listening_ = true;
    std::vector<DeviceEvent> events_;
    std::map<std::string, size_t> open_;  // by track: its span being recorded
    std::map<std::string, Busy> busy_;    // by DMA channel's track: its last busy span
};

}  // namespace ev40
