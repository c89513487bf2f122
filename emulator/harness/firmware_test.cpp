/*
 * Yields the firmware path fixed at compile time, or a relative default.
 */
#include "harness/firmware_test.h"

#ifndef EV40_FIRMWARE_ELF
#define EV40_FIRMWARE_ELF "build/firmware/varn.elf"
#endif

namespace ev40 {

std::string firmware_elf_path() { return EV40_FIRMWARE_ELF; }

}  // namespace ev40
