/*
 * Turns the board's event stream into a list of spans and instants, one track per device. A span
 * is appended when it starts, with its end equal to its start, and the end is filled in later
 * through its index in events_; open_ and busy_ hold those indexes, which stay valid while the
 * vector grows. finish() ends what is still running and gives the list away, so it is meant to be
 * called once.
 */
#include "observe/device_tracks.h"

namespace ev40 {

DeviceTracks::DeviceTracks(Board& board) : board_(board)
{
    board_.events().subscribe(*this, event_kind(BoardEventKind::DmaStart) | event_kind(BoardEventKind::DmaEnd) |
                                         event_kind(BoardEventKind::IrqRaised) | event_kind(BoardEventKind::IrqCleared) |
                                         event_kind(BoardEventKind::IrqTaken) | event_kind(BoardEventKind::LcdFrame));
}

DeviceTracks::~DeviceTracks()
{
    if (listening_) board_.events().unsubscribe(*this);
}

void DeviceTracks::on_board_event(const BoardEvent& e)
{
    switch (e.kind) {
    case BoardEventKind::DmaStart: dma_start(std::string("DMA ") + e.dma.channel, e.dma.count, e.picoseconds); break;
    case BoardEventKind::DmaEnd: dma_end(std::string("DMA ") + e.dma.channel, e.picoseconds); break;
    case BoardEventKind::IrqRaised: open(std::string("IRQ ") + e.interrupt.source, "pending", e.picoseconds); break;
    case BoardEventKind::IrqCleared: close(std::string("IRQ ") + e.interrupt.source, e.picoseconds); break;
    case BoardEventKind::IrqTaken:
        // Start and end are the same time, which makes this an instant beside the pending span.
        events_.push_back({std::string("IRQ ") + e.interrupt.source, "taken", e.picoseconds, e.picoseconds});
        break;
    case BoardEventKind::LcdFrame:
        if (e.frame.refresh)
            events_.push_back({"LCD", "frame " + std::to_string(e.frame.number), e.picoseconds, e.picoseconds});
        break;
    default: break;
    }
}

void DeviceTracks::dma_start(const std::string& track, uint32_t bytes, uint64_t ps)
{
    auto it = busy_.find(track);
    // A span that ended at 50 us takes in a transfer starting at 120 us (a gap of 70 us) but not
    // one at 150 us (100 us). A start while the channel is still marked running also opens a new
    // span, and the totals begin again at zero.
    if (it == busy_.end() || it->second.running || ps - events_[it->second.span].end_ps >= kBusyGapPs) {
        events_.push_back({track, "", ps, ps});
        it = busy_.insert_or_assign(track, Busy{events_.size() - 1, false, 0, 0}).first;
    }
    Busy& b = it->second;
    b.running = true;
    ++b.transfers;
    b.bytes += bytes;
    events_[b.span].name = "busy: " + std::to_string(b.transfers) + (b.transfers == 1 ? " transfer, " : " transfers, ") +
                           std::to_string(b.bytes) + " bytes";
}

void DeviceTracks::dma_end(const std::string& track, uint64_t ps)
{
    auto it = busy_.find(track);
    // An end without a start is dropped, as when the channel was already busy when listening
    // began.
    if (it == busy_.end() || !it->second.running) return;
    it->second.running = false;
    events_[it->second.span].end_ps = ps;
}

void DeviceTracks::open(const std::string& track, const std::string& name, uint64_t ps)
{
    if (open_.count(track)) return;  // raised again while pending: one request
    open_[track] = events_.size();
    events_.push_back({track, name, ps, ps});
}

void DeviceTracks::close(const std::string& track, uint64_t ps)
{
    auto it = open_.find(track);
    // A request raised before listening began has no span to close.
    if (it == open_.end()) return;
    events_[it->second].end_ps = ps;
    open_.erase(it);
}

std::vector<DeviceEvent> DeviceTracks::finish()
{
    if (listening_) board_.events().unsubscribe(*this);
    listening_ = false;
    const uint64_t now = board_.clock().picoseconds();
    while (!open_.empty()) close(open_.begin()->first, now);
    // dma_end() changes the entry but neither adds nor removes one, so the iteration stays valid.
    for (const auto& [track, busy] : busy_)
        if (busy.running) dma_end(track, now);
    return std::move(events_);
}

}  // namespace ev40
