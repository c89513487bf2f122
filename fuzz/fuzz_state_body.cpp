// The loaders of every part of a state on arbitrary fields: the input is a state's body without
// its memory section, which the target puts back as the board's own before sealing the body as
// a file of this board, checksum and digests right. The seeds are the photo frame's tour at 3 s
// and 9 s (`ev40 run varn.elf --headless --tour --save-state-at 3:FILE`), each file's body
// decompressed and its memory section cut out, the board section's length shortened to match:
// made again whenever the state's layout changes. So every mutation reaches the clock, the scheduler, the core, the devices and
// the run, not only the checks of the file. A state refused must leave the board exactly as it
// was; one accepted must run and save again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "board/board.h"
#include "core/state_io.h"
#include "history/state_file.h"

namespace {

ev40::Board& board()
{
    static ev40::Board b(EV40_FIRMWARE_ELF);
    return b;
}

uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | bytes[at + size_t(i)];
    return v;
}

void add_u32_at(std::vector<uint8_t>& bytes, size_t at, uint32_t n)
{
    const uint32_t v = u32_at(bytes, at) + n;
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Just past the text or section that starts at `at`, or the end where it claims more.
size_t after_text(const std::vector<uint8_t>& bytes, size_t at)
{
    if (bytes.size() - at < 4) return bytes.size();
    const uint64_t n = u32_at(bytes, at);
    return n > bytes.size() - at - 4 ? bytes.size() : at + 4 + size_t(n);
}
size_t after_section(const std::vector<uint8_t>& bytes, size_t at) { return after_text(bytes, after_text(bytes, at)); }

// The board's section first ("board", its length), then the clock, the scheduler and the core.
constexpr size_t kBoardHeader = 4 + 5 + 4;
constexpr int kSectionsBeforeMemory = 3;

// The memory section of the board's own state.
const std::vector<uint8_t>& own_memory()
{
    static const std::vector<uint8_t> memory = [] {
        const std::vector<uint8_t> state = board().save_state();
        size_t at = kBoardHeader;
        for (int i = 0; i < kSectionsBeforeMemory; ++i) at = after_section(state, at);
        return std::vector<uint8_t>(state.begin() + ptrdiff_t(at), state.begin() + ptrdiff_t(after_section(state, at)));
    }();
    return memory;
}

// The input with the board's memory where the memory section belongs, the board's length
// grown by it.
std::vector<uint8_t> with_memory(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> body(data, data + size);
    if (body.size() < kBoardHeader) return body;
    size_t at = kBoardHeader;
    for (int i = 0; i < kSectionsBeforeMemory; ++i) at = after_section(body, at);
    const std::vector<uint8_t>& memory = own_memory();
    body.insert(body.begin() + ptrdiff_t(at), memory.begin(), memory.end());
    add_u32_at(body, kBoardHeader - 4, uint32_t(memory.size()));
    return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ev40::Board& b = board();
    const std::vector<uint8_t> file = ev40::seal_state_file(b, with_memory(data, size));
    const std::vector<uint8_t> before = b.save_state();
    try {
        ev40::decode_state_file(b, file, "fuzz.state");
    } catch (const ev40::StateFileError&) {
        if (b.save_state() != before) std::abort();  // a refused state changed the board
        return 0;
    }
    b.run_until_picoseconds(b.clock().picoseconds() + ev40::Clock::kPicosPerSecond / 1000);
    (void)b.save_state();
    return 0;
}
