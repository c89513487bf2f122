// Semihosting calls with arbitrary operations and argument blocks: the input is the program's
// memory (its first 4 KiB) and then the calls, eight bytes each (operation, argument). No call
// may crash, and nothing may appear beside the root its file calls are given.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "semihosting/semihosting.h"

namespace {
namespace fs = std::filesystem;

constexpr uint32_t kBase = 0x0c100000;
constexpr size_t kMemory = 4096;

class Memory final : public ev40::SemihostingTarget {
public:
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kMemory, 0);
    bool read(uint32_t address, void* out, uint32_t length) override
    {
        if (address < kBase || uint64_t(address) + length > kBase + kMemory) return false;
        std::memcpy(out, bytes.data() + (address - kBase), length);
        return true;
    }
    bool write(uint32_t address, const void* in, uint32_t length) override
    {
        if (address < kBase || uint64_t(address) + length > kBase + kMemory) return false;
        std::memcpy(bytes.data() + (address - kBase), in, length);
        return true;
    }
    uint64_t elapsed_us() const override { return 1234567; }
    void note(const std::string&) override {}
};

const fs::path& sandbox()
{
    static const fs::path path = fs::temp_directory_path() / ("ev40_fuzz_semihosting_" + std::to_string(getpid()));
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fs::remove_all(sandbox() / "root");
    fs::create_directories(sandbox() / "root");
    Memory memory;
    std::memcpy(memory.bytes.data(), data, std::min(size, kMemory));
    {
        std::string out;
        ev40::Semihosting host(memory, {[&out](int, std::string_view b) { out.append(b.substr(0, 4096)); }, [] { return -1; }},
                               {(sandbox() / "root").string(), "fuzz.elf", {kBase, kBase + 0x1000, kBase + 0x2000, kBase}});
        for (size_t at = kMemory; at + 8 <= size; at += 8) {
            uint32_t call[2];
            std::memcpy(call, data + at, sizeof call);
            // Arguments point into the memory mostly: offsets from its base.
            const uint32_t argument = call[1] < kMemory ? kBase + call[1] : call[1];
            if (host.call(call[0] & 0x3f, argument).exit) break;
        }
    }
    for (const fs::directory_entry& e : fs::directory_iterator(sandbox()))
        if (e.path().filename() != "root") __builtin_trap();  // a file call left the root
    return 0;
}
