// How fast virtual time runs against the host's clock: as fast as the host can (max), at the
// board's own speed (realtime, factor 1) or at a multiple of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ev40 {

struct Speed {
    double factor = 0;  // virtual seconds per host second; 0 = unpaced (max)
    bool unpaced() const { return factor == 0; }
};

// "max", "realtime" or a positive number such as "2" or "0.5"; nullopt for anything else.
std::optional<Speed> parse_speed(const std::string& text);
std::string describe_speed(Speed speed);

// Tracks virtual against host time and says how far the board may run now. Time spent
// paused does not count as host time.
class Pacer {
public:
    using HostClock = std::chrono::steady_clock;

    Pacer(Speed speed, uint64_t virtual_ps, HostClock::time_point now = HostClock::now());

    void set_speed(Speed speed, uint64_t virtual_ps, HostClock::time_point now = HostClock::now());
    Speed speed() const { return speed_; }
    void pause(HostClock::time_point now = HostClock::now());
    void resume(uint64_t virtual_ps, HostClock::time_point now = HostClock::now());
    bool paused() const { return paused_; }

    // The virtual time the board should reach by `now` (UINT64_MAX when unpaced).
    uint64_t target_ps(HostClock::time_point now = HostClock::now()) const;
    // Host seconds run (not paused) since the start.
    double host_seconds(HostClock::time_point now = HostClock::now()) const;

private:
    Speed speed_;
    HostClock::time_point anchor_host_;
    uint64_t anchor_ps_;
    bool paused_ = false;
    HostClock::duration run_before_anchor_{};
    HostClock::time_point run_anchor_;
};

// Virtual seconds per host second, for status lines: "12.3x" or "1.00x".
std::string format_ratio(double virtual_seconds, double host_seconds);

}  // namespace ev40
