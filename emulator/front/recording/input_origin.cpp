/*
 * Names the start of a run with hashes and compares a log's recorded start with the present one.
 * Both functions use the same two helpers, so a log made and checked with the same image, pictures
 * and state gives equal strings.
 */
#include "front/recording/input_origin.h"

#include "board/board.h"
#include "core/files.h"
#include "history/board_identity.h"
#include "history/state_file.h"

namespace ev40 {

namespace {
std::string pictures_digest(Board& board)
{
    // Entry 0 is the image, which is compared separately, so the loop starts at 1. The digests are
    // hashed in list order: the same pictures in another order give another result.
    const std::vector<Digest>& ids = board_identity(board);
    std::vector<uint8_t> all;
    for (size_t i = 1; i < ids.size(); ++i) all.insert(all.end(), ids[i].begin(), ids[i].end());
    return digest_hex(sha256(all));
}

std::string state_digest(const std::string& path)
{
    return digest_hex(sha256(read_input_file(path, "state", kMaxStateFileBytes)));
}
}  // namespace

InputLogOrigin origin_of(Board& board, const std::string& loaded_state)
{
    return InputLogOrigin{digest_hex(board_identity(board)[0]), pictures_digest(board),
                          loaded_state.empty() ? "main" : state_digest(loaded_state)};
}

std::string origin_mismatch(const InputLogOrigin& origin, Board& board, const std::string& loaded_state)
{
    // An empty field in the log is not checked, here and for the two fields below.
    if (!origin.image.empty() && origin.image != digest_hex(board_identity(board)[0]))
        return "a log of a run of another image than this board's (" + board.image().path() + ")";
    if (!origin.pictures.empty() && origin.pictures != pictures_digest(board))
        return "a log of a run with other pictures than this board's";
    if (origin.from.empty()) return "";
    // "main" cannot be mistaken for a state's digest, which is 64 hex digits.
    if (origin.from == "main")
        return loaded_state.empty() ? "" : "a log of a run from main, not from the state " + loaded_state;
    if (loaded_state.empty())
        return "a log of a run from a save state (SHA-256 " + origin.from + "); give that state with --load-state";
    if (origin.from != state_digest(loaded_state)) return "a log of a run from another state than " + loaded_state;
    return "";
}

}  // namespace ev40
