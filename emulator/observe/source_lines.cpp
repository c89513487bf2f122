#include "observe/source_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include <elfutils/libdw.h>

#include "board/elf_image.h"

namespace ev40 {

namespace {
// Closes what read() opened, however it ends.
struct OpenDwarf {
    // -1 marks "not opened", since 0 is a valid descriptor.
    int fd = -1;
    Dwarf* dwarf = nullptr;
    ~OpenDwarf()
    {
        // The handle goes before the descriptor it reads through; dwarf_end() leaves a descriptor
        // given to dwarf_begin() open.
        if (dwarf) dwarf_end(dwarf);
        if (fd >= 0) close(fd);
    }
};

LoadError dwarf_error(const std::string& path)
{
    // -1 asks for libdw's latest error, so this has to be called right after the failing call.
    return LoadError(path + ": cannot read the DWARF line table: " + dwarf_errmsg(-1));
}
}  // namespace

SourceLines SourceLines::read(const ElfImage& image)
{
    SourceLines lines;
    if (!image.section(".debug_line")) return lines;  // built without -g
    const std::string& elf_path = image.path();
    OpenDwarf open_file;
    open_file.fd = open(elf_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (open_file.fd < 0) throw LoadError(elf_path + ": cannot open the image to read its source lines");
    open_file.dwarf = dwarf_begin(open_file.fd, DWARF_C_READ);
    if (!open_file.dwarf) throw dwarf_error(elf_path);
    std::map<std::string, uint32_t> file_index;
    Dwarf_CU* cu = nullptr;
    Dwarf_Die cu_die;
    for (;;) {
        // `cu` is both the unit to continue from and the one found; null starts at the first. A
        // positive result means there are no more.
        const int r = dwarf_get_units(open_file.dwarf, cu, &cu, nullptr, nullptr, &cu_die, nullptr);
        if (r > 0) break;
        if (r < 0) throw dwarf_error(elf_path);
        Dwarf_Lines* table = nullptr;
        size_t count = 0;
        if (dwarf_getsrclines(&cu_die, &table, &count) != 0) continue;  // a unit without lines
        for (size_t i = 0; i < count; ++i) {
            Dwarf_Line* row = dwarf_onesrcline(table, i);
            Dwarf_Addr address = 0;
            int number = 0;
            bool end = false;
            if (!row || dwarf_lineaddr(row, &address) != 0 || dwarf_lineno(row, &number) != 0 ||
                dwarf_lineendsequence(row, &end) != 0)
                throw dwarf_error(elf_path);
            SourceLine where;
            if (!end) {
                const char* name = dwarf_linesrc(row, nullptr, nullptr);
                // Copied, because the name belongs to libdw and goes away with the handle.
                const std::string file = name ? name : "???";
                auto [it, added] = file_index.emplace(file, uint32_t(lines.files_.size()));
                if (added) lines.files_.push_back(file);
                where = {it->second, uint32_t(std::max(number, 0))};
            }
            lines.rows_.push_back({uint32_t(address), where});
        }
    }
    // Of several rows at one address the last holds: the earlier ones cover no instruction.
    // A sequence's end sorts before another's start at the same address.
    std::stable_sort(lines.rows_.begin(), lines.rows_.end(), [](const Row& a, const Row& b) {
        // If one sequence ends at 0x100 and another starts there, the end sorts first and
        // at(0x100) finds the start, whichever came first in the table.
        return a.address != b.address ? a.address < b.address : (a.where.line == 0 && b.where.line != 0);
    });
    return lines;
}

std::vector<SourceLine> SourceLines::lines() const
{
    std::vector<SourceLine> all;
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (size_t i = 0; i < rows_.size(); ++i) {
        const Row& r = rows_[i];
        const bool covers = i + 1 == rows_.size() || rows_[i + 1].address > r.address;  // else overridden
        // A line whose code lies in several places, say at 0x100 and 0x120, is listed once, at its
        // lowest address.
        if (covers && r.where.line && seen.insert({r.where.file, r.where.line}).second) all.push_back(r.where);
    }
    return all;
}

SourceLine SourceLines::at(uint32_t address) const
{
    // Finds the first row above the address; the one before it covers the address. With rows at
    // 0x100 and 0x104, 0x102 gets the row at 0x100. An address below the first row, or an empty
    // table, is unknown.
    auto it = std::upper_bound(rows_.begin(), rows_.end(), address,
                               [](uint32_t a, const Row& r) { return a < r.address; });
    if (it == rows_.begin()) return {};
    return std::prev(it)->where;
}

}  // namespace ev40
