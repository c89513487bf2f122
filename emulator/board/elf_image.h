// An ARM ELF executable as the loader and the harness see it: its loadable segments, its
// sections and its symbols. Anything that is not a little-endian 32-bit ARM executable is
// refused with a message that names the file and the problem.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ev40 {

// Far more than the 8 MiB of SDRAM an image can fill, with its symbols and debug sections.
constexpr uint64_t kMaxImageFileBytes = 64ull << 20;

class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ElfSegment {
    uint32_t address;
    uint32_t file_size;
    uint32_t memory_size;
    std::vector<uint8_t> bytes;  // file_size bytes
};

struct ElfSection {
    std::string name;
    uint32_t address;
    uint32_t size;
    bool allocated;
    bool has_bits;  // false for .bss-like sections
};

struct ElfSymbol {
    uint32_t value;
    uint32_t size;
    bool function;
};

// A function symbol: where it starts, its size (0 when the symbol gives none) and its name.
struct ElfFunction {
    uint32_t start;
    uint32_t size;
    const std::string* name;
};

class ElfImage {
public:
    static ElfImage load(const std::string& path);
    static ElfImage parse(const std::vector<uint8_t>& bytes, const std::string& name);

    const std::string& path() const { return path_; }
    uint32_t entry() const { return entry_; }
    const std::vector<ElfSegment>& segments() const { return segments_; }
    const std::vector<ElfSection>& sections() const { return sections_; }
    const ElfSection* section(const std::string& name) const;
    std::optional<ElfSymbol> symbol(const std::string& name) const;
    // The function containing the address, for reports ("lcd_putpixel+0x14").
    std::string describe_address(uint32_t address) const;
    std::optional<ElfFunction> function_at(uint32_t address) const;
    // Every function symbol, by address.
    std::vector<ElfFunction> functions() const;

private:
    std::string path_;
    uint32_t entry_ = 0;
    std::vector<ElfSegment> segments_;
    std::vector<ElfSection> sections_;
    std::map<std::string, ElfSymbol> symbols_;
    std::map<uint32_t, std::string> functions_;  // start address -> name
};

}  // namespace ev40
