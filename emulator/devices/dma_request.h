// A peripheral's request for DMA service, as a line between it and the DMA controllers: the
// peripheral holds it active while it wants a unit moved (a FIFO with room to fill, or with
// samples to take), and each controller wired to it is told when it becomes active; a channel
// whose request source selects it then serves it. A controller takes it through this alone
// (ZDMA now, the bridge DMA as well), so a peripheral knows no channel and a channel no
// peripheral.
#pragma once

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

}  // namespace ev40
