/*
 * Keeps a file equal to the EEPROM's contents. The constructor settles which side wins at the
 * start, the file or the board, and brings the other into line; from then on each change reported
 * by the part leads to store(). stored_ mirrors what was last read from or written to the file, so
 * that an unchanged image costs no write.
 */
#include "front/run/eeprom_file.h"

#include <sys/stat.h>

#include <iostream>

#include "front/cli/user_files.h"

namespace ev40 {

namespace {
constexpr const char* kWhat = "EEPROM file";
// Far more than any 24C-series part holds: a file this big is read only to be refused by name.
constexpr uint64_t kMaxFileBytes = 1u << 16;

bool exists(const std::string& path)
{
    // lstat looks at a link itself, so a link whose target is missing counts as existing and is
    // read, not created anew.
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}
}  // namespace

std::vector<uint8_t> eeprom_image(const std::vector<uint8_t>& bytes, const EepromPart& part, const std::string& path)
{
    if (bytes.size() != part.size)
        throw UserFileError(path, std::to_string(bytes.size()) + " bytes, but the board's " + part.part + " holds " +
                                      std::to_string(part.size) + ": an " + kWhat +
                                      " is a raw image of the part, of exactly its size");
    return bytes;
}

void EepromFile::check(const std::string& path, const EepromPart& part)
{
    if (!exists(path)) {
        check_output_file(path, kWhat);
        return;
    }
    // The bytes are thrown away: the call is made for the errors it throws.
    eeprom_image(read_input_file(path, kWhat, kMaxFileBytes), part, path);
}

EepromFile::EepromFile(const std::string& path, SerialEeprom& eeprom, bool board_first)
    : path_(path), eeprom_(eeprom)
{
    const bool found = exists(path);
    if (found) stored_ = eeprom_image(read_input_file(path, kWhat, kMaxFileBytes), eeprom.part(), path);
    if (board_first) {
        // A missing file holds nothing that could be replaced, so there is no message for it.
        if (found && stored_ != eeprom.contents())
            std::cerr << "ev40: --eeprom \"" << path << "\": the EEPROM's contents come from the state loaded, and "
                      << "replace the file's\n";
    } else {
        // A missing file stands for an erased part, as many 0xff bytes as the part holds.
        eeprom.set_contents(found ? stored_ : std::vector<uint8_t>(eeprom.part().size, 0xff));
    }
    // A file that was just loaded into the part already matches and is left alone; a new file or a
    // differing board is written.
    if (!found || stored_ != eeprom.contents()) {
        write_file_replacing(path, eeprom.contents());
        stored_ = eeprom.contents();
    }
    // Registered last, once stored_ is settled, so that filling the part above does not call
    // store().
    eeprom.on_changed([this] { store(); });
}

// The file is written only when the contents differ from what it holds.
void EepromFile::store()
{
    const std::vector<uint8_t>& contents = eeprom_.contents();
    if (contents == stored_) return;
    try {
        write_file_replacing(path_, contents);
        // Updated only after the write succeeded. After a failure it keeps the old contents, so a
        // later change that differs from them tries again.
        stored_ = contents;
        failure_.clear();
    } catch (const UserFileError& e) {
        // Only the first of a row of failures is printed, and the run goes on; a successful write
        // clears the reason, so a new failure is printed again.
        if (failure_.empty()) std::cerr << "ev40: --eeprom \"" << path_ << "\": " << e.reason() << "\n";
        failure_ = e.reason();
    }
}

}  // namespace ev40
