/*
 * Computes how far virtual time may go from a pair of anchors, a host instant and the virtual time
 * that belongs to it. A speed change or a resume sets a new pair, so the new rate holds only from
 * there on. Running host time has its own anchor, which a speed change leaves alone.
 */
#include "front/run/pacing.h"

#include <cstdio>
#include <cstdlib>

#include "core/clock.h"

namespace ev40 {

std::optional<Speed> parse_speed(const std::string& text)
{
    if (text == "max") return Speed{0};
    if (text == "realtime") return Speed{1};
    // Lets only digits and dots through, since strtod would also take signs, exponents, hex, "inf"
    // and leading spaces.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // "1.2.3" fails because strtod stops at the second dot; "0" fails as not positive.
    if (*end != '\0' || !(v > 0) || v > 1e6) return std::nullopt;
    return Speed{v};
}

std::string describe_speed(Speed speed)
{
    if (speed.unpaced()) return "max";
    if (speed.factor == 1) return "realtime";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%gx", speed.factor);
    return buf;
}

Pacer::Pacer(Speed speed, uint64_t virtual_ps, HostClock::time_point now)
    : speed_(speed), anchor_host_(now), anchor_ps_(virtual_ps), run_anchor_(now)
{
}

void Pacer::set_speed(Speed speed, uint64_t virtual_ps, HostClock::time_point now)
{
    speed_ = speed;
    anchor_host_ = now;
    anchor_ps_ = virtual_ps;
}

void Pacer::pause(HostClock::time_point now)
{
    if (paused_) return;
    run_before_anchor_ += now - run_anchor_;
    paused_ = true;
}

void Pacer::resume(uint64_t virtual_ps, HostClock::time_point now)
{
    if (!paused_) return;
    paused_ = false;
    run_anchor_ = now;
    anchor_host_ = now;
    anchor_ps_ = virtual_ps;
}

uint64_t Pacer::target_ps(HostClock::time_point now) const
{
    if (paused_) return anchor_ps_;
    if (speed_.unpaced()) return UINT64_MAX;
    const double host = std::chrono::duration<double>(now - anchor_host_).count();
    // At factor 2, half a second of host time after the anchor gives one virtual second more.
    return anchor_ps_ + uint64_t(host * speed_.factor * double(Clock::kPicosPerSecond));
}

double Pacer::host_seconds(HostClock::time_point now) const
{
    const HostClock::duration run = run_before_anchor_ + (paused_ ? HostClock::duration{} : now - run_anchor_);
    return std::chrono::duration<double>(run).count();
}

std::string format_ratio(double virtual_seconds, double host_seconds)
{
    if (host_seconds <= 0) return "-";
    char buf[32];
    const double r = virtual_seconds / host_seconds;
    std::snprintf(buf, sizeof buf, r >= 10 ? "%.1fx" : "%.2fx", r);
    return buf;
}

}  // namespace ev40
