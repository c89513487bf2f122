/*
 * Turns a board's state into the bytes of a state file and back. Writing goes through the
 * StateFrames kept with the board (encode_state_file) or compresses a given state in one piece
 * (seal_state_file), and both meet in file_of, which puts the header in front. Reading checks
 * magic, version, identity and sizes in the order they lie in the file, and changes the board's
 * state only after the whole content has been decompressed. The save and load functions add the
 * disk access and put failures into StateFileError.
 */
#include "history/state_file.h"

#include <zstd.h>

#include <any>
#include <cstring>
#include <memory>

#include "board/board.h"
#include "board/memory_map.h"
#include "core/files.h"
#include "core/state_io.h"
#include "history/board_identity.h"
#include "history/state_frames.h"

namespace ev40 {

namespace {
constexpr char kMagic[8] = {'E', 'V', '4', '0', 'S', 'T', 'A', 'T'};
// What a state of this board can hold once decompressed: its ROM and SDRAM, and room for the
// devices and the console of a long run (64 MiB: an hour and a half of output at 115200 baud
// without a pause). The size a file declares is held against it before anything is allocated.
constexpr uint64_t kMaxStateBytes = uint64_t(MemoryRegion::kRomSize) + MemoryRegion::kRamSize + (64ull << 20);

std::string bytes_text(uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

std::vector<uint8_t> read_bytes(const std::string& path, uint64_t max_bytes)
{
    try {
        // The limit on the file's size is handed to the reader, and its FileError is turned into
        // the one error type callers of this module expect.
        return read_input_file(path, "state", max_bytes);
    } catch (const FileError& e) {
        throw StateFileError(e.what());
    }
}

// The frames one after the other, each of a declared size, must hold the state's size
// between them: known before anything is allocated for it.
void check_frames(const uint8_t* data, size_t size, uint64_t state_size, const std::string& name)
{
    uint64_t content = 0;
    for (size_t at = 0; at < size;) {
        const size_t frame = ZSTD_findFrameCompressedSize(data + at, size - at);
        // The size each frame states in its header, read without decompressing it.
        const unsigned long long n = ZSTD_getFrameContentSize(data + at, size - at);
        // content never exceeds state_size, so the subtraction cannot wrap, whereas adding n first
        // could. With 100 bytes declared and 60 counted, a frame of 41 is refused.
        if (ZSTD_isError(frame) || n == ZSTD_CONTENTSIZE_ERROR || n == ZSTD_CONTENTSIZE_UNKNOWN ||
            n > state_size - content)
            throw StateFileError(name + ": the compressed state is damaged");
        content += n;
        at += frame;
    }
    if (content != state_size) throw StateFileError(name + ": the compressed state is damaged");
}

std::vector<uint8_t> decompress(const uint8_t* data, size_t size, uint64_t state_size, const std::string& name)
{
    // Comes first because the vector below is sized by a number taken from the file.
    if (state_size > kMaxStateBytes)
        throw StateFileError(name + ": declares a state of " + bytes_text(state_size) + "; a state of this board takes " +
                             "at most " + bytes_text(kMaxStateBytes));
    check_frames(data, size, state_size, name);
    std::vector<uint8_t> state(state_size);
    // ZSTD_decompress takes frames that follow one another and writes their contents end to end,
    // so one call handles both the many-frame and the sealed form.
    const size_t n = ZSTD_decompress(state.data(), state.size(), data, size);
    if (ZSTD_isError(n) || n != state_size)
        throw StateFileError(name + ": the compressed state is damaged (" +
                             (ZSTD_isError(n) ? ZSTD_getErrorName(n) : "short") + ")");
    return state;
}

StateFrames& frames_of(Board& board)
{
    std::any& cache = board.state_file_cache();
    // std::any holds only copyable types, hence the shared_ptr around the StateFrames. It is made
    // at first use and then stays with the board, which is how one save can reuse frames of the
    // last.
    if (!cache.has_value()) cache = std::make_shared<StateFrames>();
    return *std::any_cast<std::shared_ptr<StateFrames>&>(cache);
}

// The file of a state of `state_size` bytes held by `frames`.
std::vector<uint8_t> file_of(Board& board, uint64_t state_size, const std::vector<uint8_t>& frames)
{
    // Never a file that could not be loaded back.
    if (state_size > kMaxStateBytes)
        throw StateFileError("the state takes " + bytes_text(state_size) + ", more than the " +
                             bytes_text(kMaxStateBytes) + " a state file may hold (a console that long)");
    StateWriter out;
    out.reserve(frames.size() + 512);  // and the header
    for (char c : kMagic) out.u8(uint8_t(c));
    out.u32(kStateFileVersion);
    // The digests are written without a count; decode_state_file expects as many as its own board
    // has, in the same order.
    for (const Digest& d : board_identity(board))
        for (uint8_t b : d) out.u8(b);
    out.u64(state_size);
    out.bytes(frames);
    return out.take();
}

// One frame with its checksum.
std::vector<uint8_t> compress_whole(const std::vector<uint8_t>& state)
{
    std::vector<uint8_t> out(ZSTD_compressBound(state.size()));
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    // Makes zstd verify the content when the file is read, so damage inside a frame shows up as a
    // decompression error.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    const size_t n = ZSTD_compress2(cctx, out.data(), out.size(), state.data(), state.size());
    ZSTD_freeCCtx(cctx);
    if (ZSTD_isError(n)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}
}  // namespace

std::vector<uint8_t> encode_state_file(Board& board)
{
    std::vector<uint8_t> frames;
    // Appends the compressed frames to `frames` and returns the size they have uncompressed, which
    // the header needs.
    const uint64_t state_size = frames_of(board).compress(board, frames);
    return file_of(board, state_size, frames);
}

std::vector<uint8_t> seal_state_file(Board& board, const std::vector<uint8_t>& state)
{
    // The board serves only for its identity here; the frames cached for its own state are left
    // alone.
    return file_of(board, state.size(), compress_whole(state));
}

void decode_state_file(Board& board, const std::vector<uint8_t>& file, const std::string& name)
{
    // The length is tested first so that memcmp does not read past a short file.
    if (file.size() < sizeof kMagic || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0)
        throw StateFileError(name + ": not an ev40 state file");
    StateReader in(file.data() + sizeof kMagic, file.size() - sizeof kMagic);
    try {
        // The version is checked before the rest, whose layout depends on it.
        const uint32_t version = in.u32();
        if (version != kStateFileVersion)
            throw StateFileError(name + ": a state of format version " + std::to_string(version) + "; this ev40 reads " +
                                 std::to_string(kStateFileVersion));
        const std::vector<Digest>& ids = board_identity(board);
        for (size_t i = 0; i < ids.size(); ++i) {
            Digest d;
            for (uint8_t& b : d) b = in.u8();
            // Position 0 is the image and the others are picture slots, which decides the wording
            // of the message.
            if (d != ids[i])
                throw StateFileError(name + ": a state of another " + (i == 0 ? "image" : "picture ") +
                                     (i == 0 ? "" : identity_name(i)) + " than this board's (" +
                                     (i == 0 ? board.image().path() : "SHA-256 differs") + ")");
        }
        const uint64_t state_size = in.u64();
        const std::vector<uint8_t> packed = in.bytes();
        if (!in.at_end()) throw StateFileError(name + ": bytes after the end of the state");
        const std::vector<uint8_t> state = decompress(packed.data(), packed.size(), state_size, name);
        // The first step that changes the board's state; a file refused by the checks above leaves
        // it as it was.
        board.load_state(state);
        // Must follow load_state directly: adopt compares the board with `state` and notes the
        // moment from which writes count as changes. The next save can then reuse the file's
        // frames.
        frames_of(board).adopt(board, state, packed.data(), packed.size());
    } catch (const StateError& e) {
        // A StateError raised anywhere above gets the file's name put in front.
        throw StateFileError(name + ": " + e.what());
    }
}

void save_state_file(Board& board, const std::string& path)
{
    std::vector<uint8_t> bytes;
    try {
        bytes = encode_state_file(board);
    } catch (const StateFileError& e) {
        // Errors from encoding do not name a file, so the path is added here; a FileError from the
        // write below is passed on in its own words.
        throw StateFileError(path + ": " + e.what());
    }
    try {
        write_file_replacing(path, bytes);
    } catch (const FileError& e) {
        throw StateFileError(e.what());
    }
}

void load_state_file(Board& board, const std::string& path)
{
    decode_state_file(board, read_bytes(path, kMaxStateFileBytes), path);
}

}  // namespace ev40
