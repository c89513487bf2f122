// A peripheral's requests for DMA service, as the two DMA controllers take them.
//
// DmaRequest, ZDMA's: a line between a peripheral and the controllers, held active while the
// peripheral wants a unit moved (a FIFO with room to fill, or with samples to take); each
// controller wired to it is told when it becomes active, and a channel whose request source
// selects it then serves it. A peripheral knows no channel and a channel no peripheral.
//
// DmaRequester, the bridge DMA's (user's manual, "DMA": the UARTs, the SIO, the timers and IIS as
// BDICNT's request sources): a request line per channel, and a word when the request may have
// changed, so that an idle channel looks again.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace ev40 {

class DmaRequest {
public:
    explicit DmaRequest(const char* name) : name_(name) {}
    DmaRequest(const DmaRequest&) = delete;
    DmaRequest& operator=(const DmaRequest&) = delete;

    const char* name() const { return name_; }
    bool active() const { return active_; }

    // The peripheral: the request as its state has it now; a rise tells the controllers.
    void set(bool active)
    {
        const bool rose = active && !active_;
        active_ = active;
        if (rose)
            for (const auto& told : on_rise_) told();
    }
    // The same without telling anyone, for a state being loaded: the channels' own state says
    // what it was doing.
    void restore(bool active) { active_ = active; }

    // A controller wired to it (the board's wiring, not state).
    void connect(std::function<void()> on_rise) { on_rise_.push_back(std::move(on_rise)); }

private:
    const char* name_;
    bool active_ = false;
    std::vector<std::function<void()>> on_rise_;
};

class DmaRequester {
public:
    virtual ~DmaRequester() = default;
    // The request to bridge DMA channel `channel` (0 or 1) is active now.
    virtual bool dma_requesting(unsigned channel) const = 0;
    // The channel moved a unit for the request: a request that stands for one event (a timer's
    // underflow) is taken by it; one that follows the peripheral's state needs nothing.
    virtual void dma_served(unsigned channel) { (void)channel; }
    // The channel serving the requests reached its terminal count.
    virtual void dma_terminal_count(unsigned channel) { (void)channel; }
    // The last cycle up to which the request stays as it is now, unless the program or a
    // channel touches the peripheral: what fast-forward may assume of a channel waiting on it.
    virtual uint64_t dma_request_stable_until() const = 0;

    void set_dma_listener(std::function<void()> listener) { dma_listener_ = std::move(listener); }

protected:
    void dma_request_changed() const
    {
        if (dma_listener_) dma_listener_();
    }

private:
    std::function<void()> dma_listener_;
};

}  // namespace ev40
