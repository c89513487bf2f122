/*
 * Times small compute programs as whole child processes on QEMU and on ev40, the latter with and
 * without --exact, and turns their CPU seconds into ratios. measure_compute_speed goes through
 * each kernel in both instruction sets; time_kernel builds the three command lines and has
 * run_process start them in turn. The output of the first run is the reference for the rest, so a
 * time counts only if the same result was computed. A failed or differing run throws and ends the
 * whole measurement.
 */
#include "compute_speed.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_timing.h"

extern char** environ;

namespace ev40::bench {

namespace {

// These words are parts of the ELF file names and of the figure names, so crc with arm runs
// crc_arm_qemu.elf and crc_arm_board.elf.
const char* const kKernels[] = {"crc", "matrix", "memory", "memory_near"};
const char* const kStates[] = {"arm", "thumb"};

struct Finished {
    double cpu_seconds;
    std::string output;  // standard output
};

// Runs a command to its end, its standard output kept and its standard error dropped; the
// time is the process's own, user and system, all its threads.
Finished run_process(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    // posix_spawnp wants char* but does not write to the words; the pointers stay valid because
    // command outlives the call.
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end, or the read loop below would never see end
    // of file.
    close(out[1]);
    if (failed) {
        close(out[0]);
        throw std::runtime_error("cannot start " + command[0]);
    }
    Finished done{0, ""};
    std::array<char, 4096> buffer;
    // The pipe is emptied before the wait: a child that filled it would block in its write and
    // never exit.
    for (ssize_t n; (n = read(out[0], buffer.data(), buffer.size())) > 0;) done.output.append(buffer.data(), size_t(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(command[0] + " " + command.back() + " did not end with status 0: " + done.output);
    done.cpu_seconds = cpu_seconds(usage);
    return done;
}

std::string kernel_elf(const std::string& kernel, const std::string& state, const char* machine)
{
    return std::string(EV40_KERNELS_DIR) + "/" + kernel + "_" + state + "_" + machine + ".elf";
}

// QEMU 7.2's versatilepb with the ARMv4T core ev40 runs, its RAM reaching the board's SDRAM
// addresses, no display, audio or serial line, semihosting for the checksum (on standard output)
// and the exit.
std::vector<std::string> qemu_command(const std::string& elf)
{
    return {"qemu-system-arm", "-M", "versatilepb", "-cpu", "ti925t", "-m", "256M", "-display", "none",
            "-monitor", "none", "-serial", "none", "-audiodev", "none,id=silent", "-chardev", "stdio,id=out",
            "-semihosting-config", "enable=on,target=native,chardev=out", "-kernel", elf};
}

std::vector<std::string> ev40_command(const std::string& elf, bool exact)
{
    std::vector<std::string> command{std::string(EV40_BINARY_DIR) + "/emulator/ev40", "run", "--headless",
                                     "--semihosting"};
    if (exact) command.push_back("--exact");
    command.push_back(elf);
    return command;
}

struct KernelTimes {
    double qemu, ev40, exact;
};

KernelTimes time_kernel(const std::string& kernel, const std::string& state)
{
    const auto qemu = qemu_command(kernel_elf(kernel, state, "qemu"));
    const auto ev40 = ev40_command(kernel_elf(kernel, state, "board"), false);
    const auto exact = ev40_command(kernel_elf(kernel, state, "board"), true);
    std::string checksum;
    const auto timed = [&](const std::vector<std::string>& command) {
        const Finished f = run_process(command);
        if (checksum.empty()) checksum = f.output;
        // Demanding the word checksum keeps an empty output, alike in all runs, from passing as
        // agreement.
        if (f.output != checksum || f.output.find(" checksum ") == std::string::npos)
            throw std::runtime_error(kernel + " " + state + ": \"" + f.output + "\" from " + command[0] +
                                     " where the first run printed \"" + checksum + "\"");
        return f.cpu_seconds;
    };
    // The callables run left to right in each of the three rounds, so QEMU's first output becomes
    // the reference and the other eight runs must match it.
    const auto [q, e, x] =
        best_of_each(kRepeats, [&] { return timed(qemu); }, [&] { return timed(ev40); }, [&] { return timed(exact); });
    return {q, e, x};
}

}  // namespace

void measure_compute_speed(Results& results)
{
    double worst_vs_qemu = 0, worst_overhead = 0;
    KernelTimes worst_qemu{}, worst_ff{};
    for (const char* kernel : kKernels)
        for (const char* state : kStates) {
            const KernelTimes t = time_kernel(kernel, state);
            const std::string name = std::string("emulator.compute_") + kernel + "_" + state;
            results.add_ratio(name + "_vs_qemu", t.ev40, t.qemu, "s");
            results.add_ratio(name + "_exact_vs_qemu", t.exact, t.qemu, "s");
            results.add_ratio(name + "_ff_overhead", t.ev40, t.exact, "s");
            // The times behind the largest ratio are kept rather than the ratio alone, since
            // add_ratio needs both values: 3 s against QEMU's 2 s gives 1.5 and replaces a worst
            // of 1.2. The two maxima may come from different kernels.
            if (t.ev40 / t.qemu > worst_vs_qemu) worst_vs_qemu = t.ev40 / t.qemu, worst_qemu = t;
            if (t.ev40 / t.exact > worst_overhead) worst_overhead = t.ev40 / t.exact, worst_ff = t;
        }
    results.add_ratio("emulator.compute_vs_qemu_max", worst_qemu.ev40, worst_qemu.qemu, "s");
    results.add_ratio("emulator.compute_ff_overhead_max", worst_ff.ev40, worst_ff.exact, "s");
}

}  // namespace ev40::bench
