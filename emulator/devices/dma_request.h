// What the bridge DMA sees of a peripheral that asks it to move data (user's manual, "DMA":
// the UARTs, the SIO, the timers and IIS as BDICNT's request sources): a request line per
// channel, and a word when the request may have changed, so that an idle channel looks again.
#pragma once

#include <cstdint>
#include <functional>

namespace ev40 {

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
