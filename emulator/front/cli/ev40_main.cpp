// ev40: the S3CEV40 board emulator.
#include "front/cli/cli.h"
#include "front/run/interruption.h"

int main(int argc, char** argv)
{
    const int status = ev40::run_guarded([argc, argv] { return ev40::ev40_main(argc, argv); });
    // A run ended by Ctrl-C or SIGTERM has finished its files; the process ends by the signal.
    ev40::end_by_interruption();
    return status;
}
