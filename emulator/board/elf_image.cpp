/*
 * Turns the bytes of an ELF file into an ElfImage that answers questions about segments, sections
 * and symbols. load reads the file and hands the bytes to parse, which decodes them through a
 * Reader that checks offsets against the buffer and throws LoadError naming the file. parse takes
 * the segments first, then the section headers, through which section names and symbol tables are
 * reached. The queries work on what parse stored, with functions keyed by start address.
 */
#include "board/elf_image.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace ev40 {

namespace {
// Bounds-checked view of the file's bytes. It holds references, so the buffer and the name must
// outlive it.
class Reader {
public:
    Reader(const std::vector<uint8_t>& bytes, const std::string& name) : bytes_(bytes), name_(name) {}

    template <typename T>
    T at(uint64_t offset, const char* what) const
    {
        if (offset + sizeof(T) > bytes_.size()) fail(std::string("truncated ") + what);
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }
    void need(uint64_t offset, uint64_t size, const char* what) const
    {
        if (offset + size > bytes_.size() || offset + size < offset) fail(std::string("truncated ") + what);
    }
    [[noreturn]] void fail(const std::string& problem) const
    {
        throw LoadError(name_ + ": " + problem);
    }
    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

private:
    const std::vector<uint8_t>& bytes_;
    const std::string& name_;
};

// The table's range must have passed need before this, as only the index is checked here. An index
// outside the table gives an empty name, and a name with no terminating zero ends with the table.
std::string string_at(const Reader& r, uint64_t table, uint64_t table_size, uint32_t index)
{
    if (index >= table_size) return {};
    const char* s = reinterpret_cast<const char*>(r.data() + table + index);
    return std::string(s, strnlen(s, table_size - index));
}

// The file header of a 32-bit little-endian ARM executable, or a LoadError.
Elf32_Ehdr checked_header(const Reader& r)
{
    if (r.size() < EI_NIDENT || std::memcmp(r.data(), ELFMAG, SELFMAG) != 0) r.fail("not an ELF file");
    if (r.data()[EI_CLASS] != ELFCLASS32) r.fail("not a 32-bit ELF file");
    if (r.data()[EI_DATA] != ELFDATA2LSB) r.fail("not a little-endian ELF file");
    const auto header = r.at<Elf32_Ehdr>(0, "ELF header");
    if (header.e_machine != EM_ARM)
        r.fail("ELF file for another machine (e_machine " + std::to_string(header.e_machine) + ", not ARM)");
    if (header.e_type != ET_EXEC) r.fail("not an executable ELF file (relocatable or shared object)");
    return header;
}
}  // namespace

ElfImage ElfImage::load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LoadError(path + ": cannot open the file (" + std::strerror(errno) + ")");
    // The header first: a file that is no image for this board is refused unread.
    std::vector<uint8_t> bytes(sizeof(Elf32_Ehdr));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // A file shorter than the header leaves a smaller buffer, so checked_header refuses it by its
    // real size and the failed stream is not read further.
    bytes.resize(size_t(in.gcount()));
    checked_header(Reader(bytes, path));
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return parse(bytes, path);
}

ElfImage ElfImage::parse(const std::vector<uint8_t>& bytes, const std::string& name)
{
    Reader r(bytes, name);
    const Elf32_Ehdr header = checked_header(r);

    ElfImage image;
    image.path_ = name;
    image.entry_ = header.e_entry;

    if (header.e_phentsize != sizeof(Elf32_Phdr) && header.e_phnum) r.fail("bad program header size");
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        const auto ph = r.at<Elf32_Phdr>(header.e_phoff + uint64_t(i) * sizeof(Elf32_Phdr), "program headers");
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        // Refused here so that memory_size - file_size, the part to be zero-filled, cannot go
        // below zero.
        if (ph.p_filesz > ph.p_memsz) r.fail("segment " + std::to_string(i) + " holds more than it occupies");
        // Summed in 64 bits: a segment may end exactly at 2^32, but 0xfffff000 with 0x2000 bytes
        // would wrap to 0x1000 in 32 bits.
        if (uint64_t(ph.p_paddr) + ph.p_memsz > (uint64_t(1) << 32))
            r.fail("segment " + std::to_string(i) + " runs past the end of the address space");
        r.need(ph.p_offset, ph.p_filesz, "segment data");
        ElfSegment seg{ph.p_paddr, ph.p_filesz, ph.p_memsz,
                       std::vector<uint8_t>(bytes.begin() + ph.p_offset, bytes.begin() + ph.p_offset + ph.p_filesz)};
        image.segments_.push_back(std::move(seg));
    }
    if (image.segments_.empty()) r.fail("no loadable segment");

    if (header.e_shnum && header.e_shentsize != sizeof(Elf32_Shdr)) r.fail("bad section header size");
    std::vector<Elf32_Shdr> sections;
    for (unsigned i = 0; i < header.e_shnum; ++i)
        sections.push_back(r.at<Elf32_Shdr>(header.e_shoff + uint64_t(i) * sizeof(Elf32_Shdr), "section headers"));
    if (header.e_shstrndx < sections.size()) {
        const Elf32_Shdr& names = sections[header.e_shstrndx];
        r.need(names.sh_offset, names.sh_size, "section names");
        for (const Elf32_Shdr& s : sections) {
            if (s.sh_type == SHT_NULL) continue;
            image.sections_.push_back({string_at(r, names.sh_offset, names.sh_size, s.sh_name), s.sh_addr,
                                       s.sh_size, (s.sh_flags & SHF_ALLOC) != 0, s.sh_type != SHT_NOBITS});
        }
    }
    for (const Elf32_Shdr& s : sections) {
        if (s.sh_type != SHT_SYMTAB || s.sh_link >= sections.size()) continue;
        const Elf32_Shdr& strings = sections[s.sh_link];
        r.need(s.sh_offset, s.sh_size, "symbol table");
        r.need(strings.sh_offset, strings.sh_size, "symbol names");
        // Entries are 16 bytes; a partial one at the end is left out, so a table of 40 bytes gives
        // two symbols.
        for (uint64_t off = 0; off + sizeof(Elf32_Sym) <= s.sh_size; off += sizeof(Elf32_Sym)) {
            const auto sym = r.at<Elf32_Sym>(s.sh_offset + off, "symbol table");
            const std::string sym_name = string_at(r, strings.sh_offset, strings.sh_size, sym.st_name);
            if (sym_name.empty() || sym_name[0] == '$') continue;  // mapping symbols $a, $d
            const bool function = ELF32_ST_TYPE(sym.st_info) == STT_FUNC;
            const bool global = ELF32_ST_BIND(sym.st_info) != STB_LOCAL;
            // A non-local symbol replaces whatever has its name, while a local one is kept only if
            // the name is new, so a local cannot hide a global wherever it stands in the table.
            if (global || !image.symbols_.count(sym_name))
                image.symbols_[sym_name] = {sym.st_value, sym.st_size, function};
            // Bit 0 of a function symbol marks Thumb code. It is cleared for the key, so
            // 0x0c000101 is found from 0x0c000100, while symbols_ keeps the value as it stands.
            if (function) image.functions_[sym.st_value & ~1u] = sym_name;
        }
    }
    return image;
}

const ElfSection* ElfImage::section(const std::string& name) const
{
    for (const ElfSection& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

std::optional<ElfSymbol> ElfImage::symbol(const std::string& name) const
{
    auto it = symbols_.find(name);
    if (it == symbols_.end()) return std::nullopt;
    return it->second;
}

// upper_bound finds the first function starting after the address, so the one before it is the
// last that starts at or below. With starts 0x100 and 0x200, address 0x180 gives the first, unless
// its size is given as 0x80 or less. A size of 0 sets no end, so that function reaches to the next
// start. The name points into functions_ and must not be used after the image is gone.
std::optional<ElfFunction> ElfImage::function_at(uint32_t address) const
{
    auto it = functions_.upper_bound(address);
    if (it == functions_.begin()) return std::nullopt;
    --it;
    const auto sym = symbols_.find(it->second);
    const uint32_t size = sym != symbols_.end() ? sym->second.size : 0;
    if (size && address >= it->first + size) return std::nullopt;
    return ElfFunction{it->first, size, &it->second};
}

std::vector<ElfFunction> ElfImage::functions() const
{
    std::vector<ElfFunction> all;
    for (const auto& [start, name] : functions_) all.push_back(*function_at(start));
    return all;
}

std::string ElfImage::describe_address(uint32_t address) const
{
    const std::optional<ElfFunction> f = function_at(address);
    if (!f) return {};
    std::ostringstream out;
    out << *f->name;
    if (address != f->start) out << "+0x" << std::hex << (address - f->start);
    return out.str();
}

}  // namespace ev40
