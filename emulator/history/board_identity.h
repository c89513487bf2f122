// What a board is named by in the files that must fit it (save states, input logs): the
// SHA-256 of its image file and of each of the four pictures it started with.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ev40 {

class Board;

using Digest = std::array<uint8_t, 32>;

Digest sha256(const std::vector<uint8_t>& bytes);
// 64 lower-case hexadecimal digits.
std::string digest_hex(const Digest& digest);

// The image's digest, then the pictures' in slot order (of no bytes when the board loads
// none); worked out once each time the board loads its image.
const std::vector<Digest>& board_identity(Board& board);
// "image" for the first, then the pictures' slot names.
const char* identity_name(size_t index);

}  // namespace ev40
