// GoogleTest fixture for tests that run the real firmware image on the emulated board.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "board/board.h"

namespace ev40 {

// Where the build put varn.elf.
std::string firmware_elf_path();

// The write guard is on for every firmware test: a store outside what the program owns ends
// the call. A test that hands the program a buffer lets it write there (Board::allow_writes).
inline BoardOptions guarded(BoardOptions options)
{
    options.guard = true;
    return options;
}

class FirmwareTest : public ::testing::Test {
protected:
    FirmwareTest() : board(firmware_elf_path(), guarded({})) {}
    explicit FirmwareTest(BoardOptions options) : board(firmware_elf_path(), guarded(std::move(options))) {}
    Board board;
};

}  // namespace ev40
