// The --eeprom file's loader on arbitrary bytes: a file it refuses must be refused with a
// UserFileError naming it and left as it was; one it takes must give the part exactly its
// bytes, which the part then reads back on its bus, and a write cycle must replace the file
// whole with the new contents.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/memory_map.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/diagnostics.h"
#include "core/scheduler.h"
#include "front/cli/user_files.h"
#include "front/run/eeprom_file.h"

namespace {
std::vector<uint8_t> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ev40;
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("ev40_fuzz_eeprom_" + std::to_string(getpid()) + ".bin")).string();
    const std::vector<uint8_t> bytes(data, data + size);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));

    Clock clock;
    Scheduler scheduler{clock};
    Diagnostics diagnostics{clock};
    Bus bus{clock, diagnostics, s3cev40_memory_map()};
    SerialEeprom eeprom{{clock, scheduler, diagnostics, bus}, board_eeprom()};
    try {
        EepromFile::check(path, eeprom.part());
    } catch (const UserFileError& e) {
        if (std::string(e.what()).rfind(path, 0) != 0) __builtin_trap();
        if (file_bytes(path) != bytes) __builtin_trap();
        return 0;
    }
    EepromFile file(path, eeprom);  // throws: a trap of its own, the check having passed
    if (eeprom.contents() != bytes || file_bytes(path) != bytes) __builtin_trap();

    IicBus iic;
    iic.attach(eeprom);
    iic.start(nullptr);
    if (!iic.address(0xa1)) __builtin_trap();
    for (size_t i = 0; i < bytes.size(); ++i)
        if (iic.read() != bytes[i]) __builtin_trap();
    iic.stop();

    // A byte write at the address the first two bytes name: the file holds it afterwards.
    const uint32_t at = size >= 2 ? (uint32_t(data[0]) << 8 | data[1]) % eeprom.part().size : 0;
    iic.start(nullptr);
    if (!iic.address(uint8_t(0xa0 | (at >> 8) << 1)) || !iic.write(uint8_t(at)) || !iic.write(uint8_t(~bytes[at])))
        __builtin_trap();
    iic.stop();
    std::vector<uint8_t> expected = bytes;
    expected[at] = uint8_t(~bytes[at]);
    if (eeprom.contents() != expected || file_bytes(path) != expected) __builtin_trap();
    return 0;
}
