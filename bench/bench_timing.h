// Host-time measurement for the benchmarks: a stopwatch, and the best of several runs (the
// machine is shared, so the least disturbed run is the one that tells the program's cost).
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace ev40::bench {

class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

private:
    std::chrono::steady_clock::time_point start_;
};

constexpr int kRepeats = 3;

// User and system time of what a rusage counts (a child's, from wait4).
inline double cpu_seconds(const rusage& u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

template <typename F>
double best_of(int runs, F f)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, double(f()));
    return best;
}

// The best of several runs of each of a few measurements, taken in turn: a slower stretch of
// the machine then falls on all of them alike, and a ratio of two of them keeps.
template <typename... F>
std::array<double, sizeof...(F)> best_of_each(int runs, F... f)
{
    std::array<double, sizeof...(F)> best;
    best.fill(1e300);
    for (int i = 0; i < runs; ++i) {
        size_t k = 0;
        ((best[k] = std::min(best[k], double(f())), ++k), ...);
    }
    return best;
}

}  // namespace ev40::bench
