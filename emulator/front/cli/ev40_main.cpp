// ev40: the S3CEV40 board emulator.
#include "front/cli/cli.h"

int main(int argc, char** argv)
{
    return ev40::run_guarded([argc, argv] { return ev40::ev40_main(argc, argv); });
}
