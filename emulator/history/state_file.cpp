#include "history/state_file.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "board/board.h"
#include "board/loader.h"
#include "core/state_io.h"

namespace ev40 {

namespace {
constexpr char kMagic[8] = {'E', 'V', '4', '0', 'S', 'T', 'A', 'T'};
// A fast level: states are saved often, and small either way (SDRAM is mostly pictures).
constexpr int kCompressionLevel = 1;
// Far above any state of this board (8 MB of SDRAM), far below what would hurt to read.
constexpr uint64_t kMaxFileBytes = 64ull << 20;

using Digest = std::array<uint8_t, 32>;

Digest sha256(const std::vector<uint8_t>& bytes)
{
    Digest d{};
    unsigned length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), d.data(), &length, EVP_sha256(), nullptr))
        throw std::runtime_error("SHA-256 failed");
    return d;
}

std::vector<uint8_t> read_bytes(const std::string& path, uint64_t max_bytes)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) throw StateFileError(path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw StateFileError(path + ": not a regular file");
    if (uint64_t(st.st_size) > max_bytes)
        throw StateFileError(path + ": " + std::to_string(st.st_size) + " bytes, more than any state");
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw StateFileError(path + ": cannot be read");
    return bytes;
}

// What the board was started with: the image file, then the pictures in slot order (empty
// when it loads none).
std::vector<Digest> digests_of_files(const Board& board)
{
    std::vector<Digest> ids{sha256(read_bytes(board.image().path(), kMaxFileBytes))};
    const BoardOptions& o = board.options();
    const std::string dir = o.pictures_dir.empty() ? default_pictures_dir() : o.pictures_dir;
    const std::vector<PictureSlot>& slots = picture_slots();
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!o.load_pictures)
            ids.push_back(sha256({}));
        else if (i < o.pictures.size())
            ids.push_back(sha256(o.pictures[i]));
        else
            ids.push_back(sha256(read_picture(dir + "/" + slots[i].name + ".bmp", slots[i])));
    }
    return ids;
}

const std::vector<Digest>& identity(Board& board)
{
    if (board.state_identity().empty()) board.state_identity() = digests_of_files(board);
    return board.state_identity();
}

const char* identity_name(size_t i)
{
    return i == 0 ? "image" : picture_slots()[i - 1].name;
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& state)
{
    std::vector<uint8_t> out(ZSTD_compressBound(state.size()));
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kCompressionLevel);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    const size_t n = ZSTD_compress2(cctx, out.data(), out.size(), state.data(), state.size());
    ZSTD_freeCCtx(cctx);
    if (ZSTD_isError(n)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

std::vector<uint8_t> decompress(const uint8_t* data, size_t size, uint64_t state_size, const std::string& name)
{
    const unsigned long long content = ZSTD_getFrameContentSize(data, size);
    if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN || content != state_size)
        throw StateFileError(name + ": the compressed state is damaged");
    std::vector<uint8_t> state(state_size);
    const size_t n = ZSTD_decompress(state.data(), state.size(), data, size);
    if (ZSTD_isError(n) || n != state_size)
        throw StateFileError(name + ": the compressed state is damaged (" +
                             (ZSTD_isError(n) ? ZSTD_getErrorName(n) : "short") + ")");
    return state;
}
}  // namespace

std::vector<uint8_t> encode_state_file(Board& board)
{
    const std::vector<uint8_t> state = board.save_state();
    StateWriter out;
    for (char c : kMagic) out.u8(uint8_t(c));
    out.u32(kStateFileVersion);
    for (const Digest& d : identity(board))
        for (uint8_t b : d) out.u8(b);
    out.u64(state.size());
    out.bytes(compress(state));
    return out.take();
}

void decode_state_file(Board& board, const std::vector<uint8_t>& file, const std::string& name)
{
    if (file.size() < sizeof kMagic || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0)
        throw StateFileError(name + ": not an ev40 state file");
    StateReader in(file.data() + sizeof kMagic, file.size() - sizeof kMagic);
    try {
        const uint32_t version = in.u32();
        if (version != kStateFileVersion)
            throw StateFileError(name + ": a state of format version " + std::to_string(version) + "; this ev40 reads " +
                                 std::to_string(kStateFileVersion));
        const std::vector<Digest>& ids = identity(board);
        for (size_t i = 0; i < ids.size(); ++i) {
            Digest d;
            for (uint8_t& b : d) b = in.u8();
            if (d != ids[i])
                throw StateFileError(name + ": a state of another " + (i == 0 ? "image" : "picture ") +
                                     (i == 0 ? "" : identity_name(i)) + " than this board's (" +
                                     (i == 0 ? board.image().path() : "SHA-256 differs") + ")");
        }
        const uint64_t state_size = in.u64();
        const std::vector<uint8_t> packed = in.bytes();
        if (!in.at_end()) throw StateFileError(name + ": bytes after the end of the state");
        board.load_state(decompress(packed.data(), packed.size(), state_size, name));
    } catch (const StateError& e) {
        throw StateFileError(name + ": " + e.what());
    }
}

void save_state_file(Board& board, const std::string& path)
{
    const std::vector<uint8_t> bytes = encode_state_file(board);
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out.flush()) {
            std::remove(temporary.c_str());
            throw StateFileError(path + ": cannot be written");
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        std::remove(temporary.c_str());
        throw StateFileError(path + ": " + why);
    }
}

void load_state_file(Board& board, const std::string& path)
{
    decode_state_file(board, read_bytes(path, kMaxFileBytes), path);
}

}  // namespace ev40
