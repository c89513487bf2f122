// Host-time measurement for the benchmarks: a stopwatch, and the best of several runs (the
// machine is shared, so the least disturbed run is the one that tells the program's cost).
#pragma once

#include <algorithm>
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

template <typename F>
double best_of(int runs, F f)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, double(f()));
    return best;
}

}  // namespace ev40::bench
