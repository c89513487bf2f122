// Loop skipping against running every pass, on the loops the input generates
// (tests/support/loop_fuzz.h), with the cache off and with the cache and the write buffer on
// as its first byte chooses: any difference the program could see traps, with the loop and
// the difference on stderr.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "loop_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static loop_fuzz::DifferentialBoards uncached(EV40_FIRMWARE_ELF);
    static loop_fuzz::DifferentialBoards cached(EV40_FIRMWARE_ELF, 0xe);  // SYSCFG: 8 KB cache, write buffer
    loop_fuzz::Choices choices(data, size);
    loop_fuzz::DifferentialBoards& boards = choices.byte() & 1 ? cached : uncached;
    const std::string difference = boards.run(loop_fuzz::generate(choices));
    if (!difference.empty()) {
        std::fputs(difference.c_str(), stderr);
        __builtin_trap();
    }
    return 0;
}
