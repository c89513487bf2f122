// The board's serial EEPROM kept in a file (--eeprom FILE): the part's contents as they are,
// a raw image of exactly its size, as a programmer reads one out of a chip. A file that does not
// exist is made, erased (every byte 0xff). Each change of the contents (a write cycle, a state
// loaded, the window's rewind) replaces the file whole: written beside it, flushed to the disk,
// then renamed into place (write_file_replacing). So a run that fails, crashes or is killed
// leaves the contents of its last write cycle, or those it started with, never a torn file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/serial_eeprom.h"

namespace ev40 {

// The contents a file's bytes give the part: exactly as many as it holds. Throws
// UserFileError naming the file.
std::vector<uint8_t> eeprom_image(const std::vector<uint8_t>& bytes, const EepromPart& part,
                                  const std::string& path);

class EepromFile {
public:
    // Before the run: the file is a regular file of the part's size, or does not exist in a
    // directory that takes a new file. Throws UserFileError.
    static void check(const std::string& path, const EepromPart& part);

    // Gives the board's EEPROM the file's contents (making the file, erased, if it is missing)
    // and keeps the file as the contents change. With `board_first` (a state was loaded, which
    // decides the future) the board's contents are kept and written into the file instead, said
    // on standard error when they replace others. Throws UserFileError. It must outlive the
    // board, which tells it of every change.
    EepromFile(const std::string& path, SerialEeprom& eeprom, bool board_first = false);
    EepromFile(const EepromFile&) = delete;
    EepromFile& operator=(const EepromFile&) = delete;

    const std::string& path() const { return path_; }
    // Why the contents could not be written the last time they changed; "" once they were.
    const std::string& failure() const { return failure_; }

private:
    void store();

    std::string path_;
    SerialEeprom& eeprom_;
    std::vector<uint8_t> stored_;  // what the file holds
    std::string failure_;
};

}  // namespace ev40
