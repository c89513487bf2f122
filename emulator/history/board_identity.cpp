/*
 * Hashes a board's image file and its pictures into an ordered list of digests, stored in the
 * board so that later calls reuse it. The position in that list is what identity_name turns into a
 * name, so the two must keep the same order.
 */
#include "history/board_identity.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "board/board.h"
#include "board/loader.h"
#include "core/files.h"

namespace ev40 {

namespace {
std::vector<Digest> digests_of(const Board& board)
{
    std::vector<Digest> ids{sha256(read_input_file(board.image().path(), "image", kMaxImageFileBytes))};
    // A slot without a picture gets the digest of no bytes, so the list is always one longer than
    // the number of slots.
    for (size_t i = 0; i < picture_slots().size(); ++i)
        ids.push_back(sha256(i < board.pictures().size() ? board.pictures()[i] : std::vector<uint8_t>{}));
    return ids;
}
}  // namespace

Digest sha256(const std::vector<uint8_t>& bytes)
{
    Digest d{};
    unsigned length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), d.data(), &length, EVP_sha256(), nullptr))
        throw std::runtime_error("SHA-256 failed");
    return d;
}

std::string digest_hex(const Digest& digest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : digest) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

const std::vector<Digest>& board_identity(Board& board)
{
    // An empty list means not worked out yet; the image file is read again only then.
    if (board.state_identity().empty()) board.state_identity() = digests_of(board);
    return board.state_identity();
}

const char* identity_name(size_t index) { return index == 0 ? "image" : picture_slots()[index - 1].name; }

}  // namespace ev40
