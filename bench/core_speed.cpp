#include "core_speed.h"

#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "board/board.h"
#include "core/cycle_cost.h"

namespace ev40::bench {

namespace {
using Seconds = std::chrono::duration<double>;

// subs r0, r0, #1; bne .-4 ; then a branch to itself where the loop ends.
const uint32_t kLoop[] = {0xe2500001, 0x1afffffd, 0xeafffffe};
constexpr uint32_t kLoopAddress = 0x0c100000;

uint64_t loop_cycles(uint32_t iterations)
{
    return uint64_t(iterations) * (arm_instruction_cycles(kLoop[0]) + arm_instruction_cycles(kLoop[1]));
}

double raw_unicorn_seconds(uint32_t iterations)
{
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc) != UC_ERR_OK) throw std::runtime_error("uc_open");
    uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T);
    uc_mem_map(uc, 0x0c000000, 8u << 20, UC_PROT_ALL);
    uc_mem_write(uc, kLoopAddress, kLoop, sizeof kLoop);
    uc_reg_write(uc, UC_ARM_REG_R0, &iterations);
    const auto start = std::chrono::steady_clock::now();
    uc_emu_start(uc, kLoopAddress, kLoopAddress + 8, 0, 0);
    const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    uc_close(uc);
    return seconds;
}

double board_seconds(uint32_t iterations)
{
    BoardOptions options;
    options.load_pictures = false;
    Board board(std::string(EV40_TEST_IMAGES_DIR) + "/core_probe.elf", options);
    const auto start = std::chrono::steady_clock::now();
    board.call("busy_loop", iterations);
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

template <typename F>
double best_of(int runs, F f)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) best = std::min(best, f());
    return best;
}
}  // namespace

void measure_core_speed(Results& results)
{
    constexpr uint32_t kIterations = 50'000'000;
    const double cycles = double(loop_cycles(kIterations));
    const double raw = best_of(3, [] { return raw_unicorn_seconds(kIterations); });
    const double ours = best_of(3, [] { return board_seconds(kIterations); });
    results.add_value("emulator.loop_cycles_per_s", cycles / ours, "cycles/s");
    results.add_value("emulator.loop_cycles_per_s_unicorn_raw", cycles / raw, "cycles/s");
    results.add_ratio("emulator.loop_speed_ratio", cycles / ours, cycles / raw, "cycles/s");
}

}  // namespace ev40::bench
