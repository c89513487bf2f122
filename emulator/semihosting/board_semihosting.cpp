/*
 * Connects the semihosting calls of the emulated program to the board: registers, memory, clock,
 * console and diagnostics. call passes r0 and r1 to semihosting_, which reaches back through read,
 * write, elapsed_us and note, and puts the result in r0. The heap and stack limits are worked out
 * once, from the loaded image, at construction.
 */
#include "semihosting/board_semihosting.h"

#include <algorithm>
#include <filesystem>

#include "board/loader.h"
#include "rom/rom_layout.h"

namespace ev40 {

namespace {
// newlib's start-up code gives each mode a stack below the base, 0x10000 bytes and more.
constexpr uint32_t kStackBytes = 0x20000;

// Both stream numbers and bytes go on to the caller's write, if there is one, but the board's text
// takes the bytes of every stream alike. The lambda holds a reference, so the board must outlive
// the console.
SemihostingConsole into_board_console(Board& board, SemihostingConsole console)
{
    auto out = console.write;
    console.write = [&board, out](int stream, std::string_view bytes) {
        board.add_to_console(bytes);
        if (out) out(stream, bytes);
    };
    if (!console.read) console.read = [] { return -1; };
    return console;
}
}  // namespace

std::array<uint32_t, 4> board_heap_info(const ElfImage& image)
{
    // Summed in 64 bits so that a segment ending at the top of the address space doesn't wrap to
    // 0. An image without segments leaves the load address.
    uint64_t end = kImageLoadAddress;
    for (const ElfSegment& seg : image.segments()) end = std::max(end, uint64_t(seg.address) + seg.memory_size);
    // Rounds up to a multiple of 8: an end of 0x1235 gives 0x1238.
    const uint32_t heap = uint32_t((end + 7) & ~uint64_t(7));
    const uint32_t stack = ROM_STACKS_BOTTOM;
    const uint32_t stack_limit = stack - kStackBytes;
    uint32_t limit = stack_limit;
    for (const PictureSlot& slot : picture_slots())
        if (slot.address >= heap) limit = std::min(limit, slot.address);
    // If the limit falls below the heap's start, the heap is empty rather than of negative size.
    return {heap, std::max(heap, limit), stack, stack_limit};
}

BoardSemihosting::BoardSemihosting(Board& board, SemihostingConsole console, const std::string& root)
    : board_(board),
      semihosting_(*this, into_board_console(board, std::move(console)),
                   SemihostingSetup{root, std::filesystem::path(board.image().path()).filename().string(),
                                    board_heap_info(board.image())})
{
}

bool BoardSemihosting::claims(uint32_t number, bool thumb) const
{
    return number == (thumb ? Semihosting::kThumbSvc : Semihosting::kArmSvc);
}

std::optional<HostCalls::Exit> BoardSemihosting::call(Board& board)
{
    const Semihosting::Result r = semihosting_.call(board.cpu().reg(0), board.cpu().reg(1));
    board.cpu().set_reg(0, r.r0);
    if (!r.exit) return std::nullopt;
    return HostCalls::Exit{r.exit->code, r.exit->how};
}

bool BoardSemihosting::read(uint32_t address, void* out, uint32_t length)
{
    return length == 0 || board_.bus().peek(address, out, length);
}

bool BoardSemihosting::write(uint32_t address, const void* bytes, uint32_t length)
{
    const auto* b = static_cast<const uint8_t*>(bytes);
    if (length == 0) return true;
    // The whole range must be RAM, or nothing is written and the call fails.
    if (!board_.bus().in_ram(address, length)) return false;
    board_.write_bytes(address, std::vector<uint8_t>(b, b + length));
    return true;
}

// Whole microseconds only: 1999999 ps gives 1.
uint64_t BoardSemihosting::elapsed_us() const { return board_.clock().picoseconds() / 1'000'000; }

void BoardSemihosting::note(const std::string& text) { board_.diagnostics().warn(text); }

}  // namespace ev40
