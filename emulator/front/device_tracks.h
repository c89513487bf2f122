// What the devices did while a run was profiled, for the timeline of the Chrome trace: each
// DMA channel's transfers as spans, each interrupt source's requests from raised to cleared
// with the moments the core took them, and the LCD's frames. Read from the board's event
// stream, subscribed only while the profile is recorded.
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
    explicit DeviceTracks(Board& board);
    ~DeviceTracks();
    DeviceTracks(const DeviceTracks&) = delete;
    DeviceTracks& operator=(const DeviceTracks&) = delete;

    // Stops listening; spans still open end now.
    std::vector<DeviceEvent> finish();

    void on_board_event(const BoardEvent& event) override;

private:
    void open(const std::string& track, const std::string& name, uint64_t ps);
    void close(const std::string& track, uint64_t ps);

    Board& board_;
    bool listening_ = true;
    std::vector<DeviceEvent> events_;
    std::map<std::string, size_t> open_;  // by track: its span being recorded
};

}  // namespace ev40
