// GoogleTest fixture for tests that run the real firmware image on the emulated board.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "board/board.h"

namespace ev40 {

// Where the build put varn.elf.
std::string firmware_elf_path();

class FirmwareTest : public ::testing::Test {
protected:
    FirmwareTest() : board(firmware_elf_path()) {}
    explicit FirmwareTest(BoardOptions options) : board(firmware_elf_path(), std::move(options)) {}
    Board board;
};

}  // namespace ev40
