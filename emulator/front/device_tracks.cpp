/*
 * Turns the board's event stream into one list of spans and instants. A start event appends a span
 * and notes its index under the track's name; the matching end event fills in that entry's end
 * time. The object listens from construction until finish() or its destruction, and listening_
 * keeps it from unsubscribing twice.
 */
#include "front/device_tracks.h"

#include "core/diagnostics.h"

namespace ev40 {

DeviceTracks::DeviceTracks(Board& board) : board_(board) { board_.events().subscribe(*this); }

DeviceTracks::~DeviceTracks()
{
    if (listening_) board_.events().unsubscribe(*this);
}

void DeviceTracks::on_board_event(const BoardEvent& e)
{
    switch (e.kind) {
    case BoardEventKind::DmaStart:
        open(std::string("DMA ") + e.dma.channel,
             hex32(e.dma.source) + " to " + hex32(e.dma.destination) + ", " + std::to_string(e.dma.count) + " bytes",
             e.picoseconds);
        break;
    case BoardEventKind::DmaEnd: close(std::string("DMA ") + e.dma.channel, e.picoseconds); break;
    case BoardEventKind::IrqRaised: open(std::string("IRQ ") + e.interrupt.source, "pending", e.picoseconds); break;
    case BoardEventKind::IrqCleared: close(std::string("IRQ ") + e.interrupt.source, e.picoseconds); break;
    case BoardEventKind::IrqTaken:
        events_.push_back({std::string("IRQ ") + e.interrupt.source, "taken", e.picoseconds, e.picoseconds});
        break;
    case BoardEventKind::LcdFrame:
        events_.push_back({"LCD", "frame " + std::to_string(e.frame.number), e.picoseconds, e.picoseconds});
        break;
    default: break;
    }
}

void DeviceTracks::open(const std::string& track, const std::string& name, uint64_t ps)
{
    if (open_.count(track)) return;  // raised again while pending: one request
    // An index and not a pointer, since events_ may move its storage as it grows.
    open_[track] = events_.size();
    events_.push_back({track, name, ps, ps});
}

void DeviceTracks::close(const std::string& track, uint64_t ps)
{
    auto it = open_.find(track);
    // An end without a recorded start, such as a request already pending when listening began, is
    // dropped.
    if (it == open_.end()) return;
    events_[it->second].end_ps = ps;
    // `track` may refer to the key being erased, as in finish(), so it must not be used after
    // this.
    open_.erase(it);
}

std::vector<DeviceEvent> DeviceTracks::finish()
{
    if (listening_) board_.events().unsubscribe(*this);
    listening_ = false;
    const uint64_t now = board_.clock().picoseconds();
    while (!open_.empty()) close(open_.begin()->first, now);
    return std::move(events_);
}

}  // namespace ev40
