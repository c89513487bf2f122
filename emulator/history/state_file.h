// Save states on disk. A file is a magic, the format's version, the SHA-256 of the image file
// and of each of the four pictures the board was started with, and the board's state
// compressed with zstd, as a row of frames each with its checksum (state_frames.h: saving the
// same board again compresses anew only what changed since; a state sealed whole is one frame).
// A state is loaded only into a board of the same image and pictures, in the version this ev40
// writes (the boards of earlier versions had other devices); a truncated or damaged file, or one
// declaring more than a state of this board can hold, is refused before anything is allocated
// for it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ev40 {

class Board;

// what(): "PATH: reason".
class StateFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr uint32_t kStateFileVersion = 5;
// Far above any state file of this board (8 MiB of SDRAM, compressed), far below what would
// hurt to read.
constexpr uint64_t kMaxStateFileBytes = 64ull << 20;

std::vector<uint8_t> encode_state_file(Board& board);
// The file of a state of this board's image and pictures (Board::save_state's form): what
// encode_state_file writes of the board's own.
std::vector<uint8_t> seal_state_file(Board& board, const std::vector<uint8_t>& state);
// `name` names the bytes in errors (the file's path).
void decode_state_file(Board& board, const std::vector<uint8_t>& file, const std::string& name);

// Written whole to a temporary file beside `path` and renamed into place, only onto a regular
// file or a new name (core/files.h).
void save_state_file(Board& board, const std::string& path);
void load_state_file(Board& board, const std::string& path);

}  // namespace ev40
