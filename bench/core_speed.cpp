#include "core_speed.h"

#include <unicorn/unicorn.h>

#include <stdexcept>
#include <string>

#include "bench_timing.h"
#include "board/board.h"
#include "board/memory_map.h"
#include "chip_addresses.h"
#include "core/bus.h"
#include "core/cycle_cost.h"
#include "harness/firmware_test.h"

namespace ev40::bench {

namespace {
constexpr uint32_t kWtcon = chip_addresses::WTCON;
constexpr uint32_t kCacheOff = 0x0, kFullCacheAndWriteBuffer = 0xe;  // SYSCFG
constexpr uint32_t kReturnSentinel = 0x0c7ffff0;  // a branch to itself, never reached

// subs r0, r0, #1; bne .-4 ; then a branch to itself where the loop ends.
const uint32_t kLoop[] = {0xe2500001, 0x1afffffd, 0xeafffffe};
constexpr uint32_t kLoopAddress = 0x0c100000;

void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

void empty_block_hook(uc_engine*, uint64_t, uint32_t, void*) {}

// Unicorn alone, no hook unless asked for: SDRAM as plain memory, the same core model.
class RawUnicorn {
public:
    RawUnicorn()
    {
        check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "cpu model");
        check(uc_mem_map(uc_, MemoryRegion::kRamBase, MemoryRegion::kRamSize, UC_PROT_ALL), "mapping SDRAM");
    }
    ~RawUnicorn() { uc_close(uc_); }
    RawUnicorn(const RawUnicorn&) = delete;
    RawUnicorn& operator=(const RawUnicorn&) = delete;

    void write(uint32_t address, const void* bytes, size_t n) { check(uc_mem_write(uc_, address, bytes, n), "write"); }
    void set(int reg, uint32_t value) { check(uc_reg_write(uc_, reg, &value), "register"); }
    // A block hook that does nothing: what Unicorn's dispatch of one costs, the floor of the
    // board's own.
    void add_empty_block_hook()
    {
        uc_hook hook;
        check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(empty_block_hook), nullptr, 1, 0),
              "block hook");
    }
    // Host seconds from `start` until the PC reaches `until`.
    double run(uint32_t start, uint32_t until)
    {
        const Stopwatch watch;
        check(uc_emu_start(uc_, start, until, 0, 0), "run");
        return watch.seconds();
    }
    void load(const ElfImage& image)
    {
        for (const ElfSegment& s : image.segments()) write(s.address, s.bytes.data(), s.bytes.size());
    }
    // Host seconds of a call of the function at `function` with the stack at `sp`.
    double call(uint32_t function, uint32_t sp)
    {
        set(UC_ARM_REG_SP, sp);
        set(UC_ARM_REG_LR, kReturnSentinel);
        return run(function, kReturnSentinel);
    }

private:
    uc_engine* uc_ = nullptr;
};

// Each side of a ratio is short: more runs, taken in turn.
constexpr int kRatioRepeats = 7;

uint64_t busy_loop_cycles(uint32_t iterations)
{
    return uint64_t(iterations) * (arm_instruction_cycles(kLoop[0]) + arm_instruction_cycles(kLoop[1]));
}

double raw_busy_loop_seconds(uint32_t iterations, bool block_hook)
{
    RawUnicorn uc;
    if (block_hook) uc.add_empty_block_hook();
    uc.write(kLoopAddress, kLoop, sizeof kLoop);
    uc.set(UC_ARM_REG_R0, iterations);
    return uc.run(kLoopAddress, kLoopAddress + 8);
}

double board_busy_loop_seconds(uint32_t iterations)
{
    Board board(std::string(EV40_TEST_IMAGES_DIR) + "/core_probe.elf", BoardOptions{.load_pictures = false});
    board.bus().cpu_write(kWtcon, 0, 4);  // it would reset the board long before the loop ends
    const Stopwatch watch;
    board.call("busy_loop", iterations);
    return watch.seconds();
}

// The firmware's own delay: sw_delay_ms on a board brought up as main does it (64 MHz,
// delays calibrated), fast-forward off so that every pass is executed.
struct DelayRun {
    double host_seconds;
    uint64_t cycles;
    uint32_t sp;  // where the call ran: Unicorn's store path costs differ by page
};

DelayRun board_delay_seconds(uint32_t ms)
{
    Board board(firmware_elf_path(), BoardOptions{.load_pictures = false, .fast_forward = false});
    board.call("sys_init");
    board.call("timers_init");
    const uint32_t sp = board.cpu().reg(13);
    const uint64_t c0 = board.clock().cycles();
    const Stopwatch watch;
    board.call("sw_delay_ms", ms);
    return {watch.seconds(), board.clock().cycles() - c0, sp};
}

// The same sw_delay_ms code in Unicorn alone: the image loaded, loop_ms as the board's
// calibration set it, the stack where the board had it.
double raw_delay_seconds(uint32_t ms, uint32_t loop_ms, uint32_t sp)
{
    Board image_source(firmware_elf_path(), BoardOptions{.load_pictures = false});
    RawUnicorn uc;
    uc.load(image_source.image());
    uc.write(image_source.symbol("_ZL7loop_ms"), &loop_ms, 4);
    uc.set(UC_ARM_REG_R0, ms);
    return uc.call(image_source.symbol("sw_delay_ms"), sp);
}

// The firmware's screen clear, one byte store a pixel pair, called `times` over: what a
// stretch of stores costs, fast-forward off, with the cache as `syscfg` sets it.
struct ClearRun {
    double host_seconds;
    uint64_t cycles;
};

ClearRun board_clear_seconds(int times, uint32_t syscfg = kCacheOff)
{
    Board board(firmware_elf_path(), BoardOptions{.load_pictures = false, .fast_forward = false});
    board.bus().cpu_write(chip_addresses::SYSCFG, syscfg, 4);
    const uint64_t c0 = board.clock().cycles();
    const Stopwatch watch;
    for (int i = 0; i < times; ++i) board.call("lcd_clear");
    return {watch.seconds(), board.clock().cycles() - c0};
}

double raw_clear_seconds(int times)
{
    Board image_source(firmware_elf_path(), BoardOptions{.load_pictures = false});
    RawUnicorn uc;
    uc.load(image_source.image());
    double seconds = 0;
    for (int i = 0; i < times; ++i) seconds += uc.call(image_source.symbol("lcd_clear"), image_source.cpu().reg(13));
    return seconds;
}

uint32_t calibrated_loop_ms()
{
    Board board(firmware_elf_path(), BoardOptions{.load_pictures = false, .fast_forward = true});
    board.call("sys_init");
    board.call("timers_init");
    return board.read32(board.symbol("_ZL7loop_ms"));
}
}  // namespace

void measure_core_speed(Results& results)
{
    constexpr uint32_t kIterations = 50'000'000;
    const double cycles = double(busy_loop_cycles(kIterations));
    const auto [raw, hooked, ours] = best_of_each(
        kRatioRepeats, [] { return raw_busy_loop_seconds(kIterations, false); },
        [] { return raw_busy_loop_seconds(kIterations, true); }, [] { return board_busy_loop_seconds(kIterations); });
    results.add_value("emulator.loop_cycles_per_s", cycles / ours, "cycles/s");
    results.add_value("emulator.loop_cycles_per_s_unicorn_raw", cycles / raw, "cycles/s");
    results.add_ratio("emulator.loop_speed_ratio", cycles / ours, cycles / raw, "cycles/s");
    results.add_value("emulator.loop_cycles_per_s_unicorn_block_hook", cycles / hooked, "cycles/s");
    results.add_ratio("emulator.loop_speed_ratio_block_hook_floor", cycles / hooked, cycles / raw, "cycles/s");

    constexpr uint32_t kDelayMs = 2000;
    const uint32_t loop_ms = calibrated_loop_ms();
    const DelayRun run = board_delay_seconds(kDelayMs);  // where the call runs, for the raw side
    const uint64_t delay_cycles = run.cycles;
    const auto [delay, delay_raw] = best_of_each(
        kRatioRepeats, [&] { return board_delay_seconds(kDelayMs).host_seconds; },
        [&] { return raw_delay_seconds(kDelayMs, loop_ms, run.sp); });
    results.add_value("emulator.delay_loop_cycles_per_s", double(delay_cycles) / delay, "cycles/s");
    results.add_value("emulator.delay_loop_cycles_per_s_unicorn_raw", double(delay_cycles) / delay_raw, "cycles/s");
    results.add_ratio("emulator.delay_loop_speed_ratio", double(delay_cycles) / delay, double(delay_cycles) / delay_raw,
                      "cycles/s");

    constexpr int kClears = 20;
    const ClearRun clear = board_clear_seconds(kClears);
    const auto [cleared, cleared_raw] = best_of_each(
        kRatioRepeats, [] { return board_clear_seconds(kClears).host_seconds; }, [] { return raw_clear_seconds(kClears); });
    results.add_value("emulator.screen_clear_cycles_per_s", double(clear.cycles) / cleared, "cycles/s");
    results.add_ratio("emulator.screen_clear_speed_ratio", double(clear.cycles) / cleared,
                      double(clear.cycles) / cleared_raw, "cycles/s");

    // The same stores with the 8 KB cache and the write buffer on, each costed as it is made:
    // what that costs the host, and what the buffer saves the program.
    const ClearRun cached = board_clear_seconds(kClears, kFullCacheAndWriteBuffer);
    const auto [cached_host, uncached_host] = best_of_each(
        kRatioRepeats, [] { return board_clear_seconds(kClears, kFullCacheAndWriteBuffer).host_seconds; },
        [] { return board_clear_seconds(kClears).host_seconds; });
    results.add_ratio("emulator.cache_overhead_x", cached_host, uncached_host, "s");
    results.add_ratio("firmware.screen_clear_cache_speedup_x", double(clear.cycles), double(cached.cycles), "cycles");
}

}  // namespace ev40::bench
