// ev40: the S3CEV40 board emulator.
#include <CLI/CLI.hpp>

#include "front/run_command.h"

// Parses the command line into a RunOptions and passes it to run_command, whose result is the exit
// status. The options are bound by reference to the fields of `run`, so parsing writes straight
// into them and an option not given leaves its field's initial value.
int main(int argc, char** argv)
{
    CLI::App app{"ev40 - emulator of the Embest S3CEV40 board (S3C44B0X, ARM7TDMI) that runs the photo-frame firmware image"};
    // Exactly one subcommand is required, so a bare `ev40` is a parse error.
    app.require_subcommand(1);

    ev40::RunOptions run;
    CLI::App* run_cmd = app.add_subcommand("run", "Run a firmware image (ELF linked at 0x0c100000) on the emulated board");
    run_cmd->add_option("image", run.image, "Firmware ELF image, e.g. build/firmware/varn.elf")->required();
    run_cmd->add_option("--images", run.pictures_dir,
                        "Directory with ARBOL.bmp, PICACHU.bmp, MINIARBOL.bmp and MINIPICACHU.bmp (default: the samples in assets/)");
    // capture_default_str copies the field's present value into the help text, so the default is
    // stated only in RunOptions.
    run_cmd->add_option("--start-mode", run.start_mode, "Processor mode main starts in: svc, irq, fiq, abt, und, usr, sys")
        ->capture_default_str();
    run_cmd->add_option("--serial", run.serial, "Where UART0 goes: stdio or none")
        ->check(CLI::IsMember({"stdio", "none"}))->capture_default_str();
    run_cmd->add_option("--timeout", run.timeout_seconds, "End the run after this many virtual seconds (0: never)")
        ->capture_default_str();
    run_cmd->add_option("--bus-errors", run.bus_errors,
                        "An access to an unmapped address: stop (end the run with a report) or abort (the core takes a data or prefetch abort)")
        ->check(CLI::IsMember({"stop", "abort"}))->capture_default_str();

    run_cmd->add_option("--gdb", run.gdb_port,
                        "Serve a GDB debugger (gdb-multiarch: target remote 127.0.0.1:PORT) on this port of 127.0.0.1; 0 picks a free one")
        ->check(CLI::Range(0, 65535));
    run_cmd->add_flag("--gdb-wait", run.gdb_wait, "With --gdb: halt at main until the debugger continues")
        ->needs("--gdb");

    try {
        // A request for help also arrives as a ParseError; app.exit prints the help and returns 0
        // for it, and a nonzero status for real errors.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    if (*run_cmd) return ev40::run_command(run);
    return 1;
}
