// Loop skipping against running every pass, on the loops the input generates
// (tests/support/loop_fuzz.h): any difference the program could see traps, with the loop
// and the difference on stderr.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "loop_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static loop_fuzz::DifferentialBoards boards(EV40_FIRMWARE_ELF);
    loop_fuzz::Choices choices(data, size);
    const std::string difference = boards.run(loop_fuzz::generate(choices));
    if (!difference.empty()) {
        std::fputs(difference.c_str(), stderr);
        __builtin_trap();
    }
    return 0;
}
