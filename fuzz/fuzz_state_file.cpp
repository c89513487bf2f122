// The state-file reader on arbitrary bytes: anything that is not a state of this board must be
// refused with a StateFileError, never read out of bounds, and leave the board able to run
// and save; a state it takes in saves again as it was. The digests of the image and pictures
// are put in as this board's own, so that the inputs reach the version, the compressed body
// and the sections behind them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "board/board.h"
#include "history/state_file.h"

namespace {
// Magic and version, then the five digests.
constexpr size_t kDigestsOffset = 12;
constexpr size_t kDigestsSize = 5 * 32;

ev40::Board& board()
{
    static ev40::Board b(EV40_FIRMWARE_ELF);
    return b;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ev40::Board& b = board();
    static const std::vector<uint8_t> own = ev40::encode_state_file(b);
    std::vector<uint8_t> file(data, data + size);
    if (file.size() >= kDigestsOffset + kDigestsSize)
        std::memcpy(file.data() + kDigestsOffset, own.data() + kDigestsOffset, kDigestsSize);
    try {
        ev40::decode_state_file(b, file, "fuzz.state");
        // A state taken in keeps the file's frames for the next save, which must hold it as is.
        const std::vector<uint8_t> state = b.save_state();
        ev40::decode_state_file(b, ev40::encode_state_file(b), "saved again");
        if (b.save_state() != state) __builtin_trap();
    } catch (const ev40::StateFileError&) {
    }
    b.run_until_picoseconds(b.clock().picoseconds() + ev40::Clock::kPicosPerSecond / 1000);
    (void)b.save_state();
    return 0;
}
