// The source line of every address of an image, from the DWARF line table of its ELF file as
// elfutils' libdw reads it. An image built without debugging information has no lines: every
// address then answers "unknown" (file 0, line 0).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ev40 {

class ElfImage;

struct SourceLine {
    uint32_t file = 0;  // index into SourceLines::files(); 0 is the unknown file
    uint32_t line = 0;  // 0 when unknown
    bool operator==(const SourceLine&) const = default;
};

class SourceLines {
public:
    // Throws LoadError naming the file when its DWARF data cannot be read.
    static SourceLines read(const ElfImage& image);

    SourceLine at(uint32_t address) const;
    // Every line the table gives an instruction, once each, in the order of the table.
    std::vector<SourceLine> lines() const;
    // File names as the line table gives them; files()[0] is "???".
    const std::vector<std::string>& files() const { return files_; }

private:
    struct Row {
        uint32_t address;
        SourceLine where;  // up to the next row's address; line 0 past a sequence's end
    };
    std::vector<Row> rows_;  // by address
    std::vector<std::string> files_{"???"};
};

}  // namespace ev40
