// The ELF reader on arbitrary bytes: a file that is not an image the board can load must be
// refused with a LoadError, never read out of bounds, and what it accepts must be usable.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/elf_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const ev40::ElfImage image = ev40::ElfImage::parse(std::vector<uint8_t>(data, data + size), "fuzz.elf");
        for (const ev40::ElfSection& s : image.sections()) (void)image.section(s.name);
        (void)image.symbol("main");
        (void)image.describe_address(image.entry());
    } catch (const ev40::LoadError&) {
    }
    return 0;
}
