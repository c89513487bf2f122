/*
 * Creates a project directory from the installed template. The target path and the name are
 * settled and checked first; then the files are copied into a scratch directory beside the target,
 * with the name filled in, and the finished directory is renamed into place. The helpers report
 * failure by throwing, and new_command turns that into one line and kUsageError.
 */
#include "front/cli/new_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "board/install_layout.h"
#include "front/cli/exit_status.h"
#include "front/media/file_extension.h"

namespace ev40 {

namespace fs = std::filesystem;

namespace {
constexpr size_t kMaxNameLength = 64;
const std::string kPlaceholder = "@NAME@";

// A failure whose text is ready for the user; new_command only puts the command's name before it.
class NewProjectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

// The directory as an absolute path whose last part is its own name (also for "." or "dir/").
fs::path absolute_directory(const std::string& directory)
{
    // A normalized path that ends in a slash has an empty filename: "app/" in /home/u becomes
    // /home/u/app/, and its parent_path is /home/u/app. "." becomes /home/u/ and then /home/u.
    fs::path p = fs::absolute(directory).lexically_normal();
    return p.filename().empty() ? p.parent_path() : p;
}

// Nothing there yet, or an empty directory: nothing of the user's is ever replaced. `shown` is
// the directory as the user named it.
void check_destination(const fs::path& directory, const std::string& shown)
{
    std::error_code error;
    // Links are not followed, so a link counts as something that exists and is not a directory,
    // even if it dangles or points to an empty directory.
    const fs::file_status status = fs::symlink_status(directory, error);
    if (!fs::exists(status)) return;
    if (!fs::is_directory(status)) throw NewProjectError(in_quotes(shown) + ": exists and is not a directory");
    // is_empty returns false on an error as well, so both cases arrive here and error selects the
    // message.
    if (!fs::is_empty(directory, error))
        throw NewProjectError(in_quotes(shown) + ": " +
                              (error ? "cannot be read (" + error.message() + ")" : "exists and is not empty"));
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) throw NewProjectError(in_quotes(path.string()) + ": cannot be read");
    return bytes;
}

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    // Closing flushes the last bytes, so a full disk shows in the stream's state before it is
    // tested.
    out.close();
    if (!out) throw NewProjectError(in_quotes(path.string()) + ": cannot be written (" + std::strerror(errno) + ")");
}

std::string replaced(std::string text, const std::string& what, const std::string& with)
{
    // The search goes on behind the inserted text. For "$" to "$$" this is essential: "a$b"
    // becomes "a$$b" and resumes at the b, where resuming at the match would find the new '$' for
    // ever.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

void copy_template(const fs::path& from, const fs::path& to, const std::string& name)
{
    // A directory is visited before its contents, so it exists by the time its files are written.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from)) {
        const fs::path target = to / fs::relative(entry.path(), from);
        if (entry.is_directory()) {
            fs::create_directory(target);
        } else if (entry.is_regular_file()) {
            const std::string bytes = read_file(entry.path());
            // Pictures are copied byte for byte, since a chance match of the placeholder would
            // damage them.
            write_file(target, has_extension(entry.path().string(), ".png") ? bytes : replaced(bytes, kPlaceholder, name));
        }
    }
}

// What mkdir(2) would have given: mkdtemp makes the directory for its owner only.
void permit_as_umask(const fs::path& directory)
{
    // The mask can only be read by setting it, so it is 0 for a moment, for the whole process.
    // With a mask of 022 the directory gets 0755.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    fs::permissions(directory, fs::perms(0777 & ~mask));
}

// Made beside DIR under another name and renamed into place: a failure leaves nothing behind.
void make_project(const fs::path& directory, const std::string& name, const std::string& prefix)
{
    const fs::path parent = directory.parent_path();
    fs::create_directories(parent);
    // In the same parent, because rename cannot cross file systems. mkdtemp replaces the six X in
    // place, so they must stay last.
    std::string scratch = (parent / ("." + name + ".new-XXXXXX")).string();
    if (!::mkdtemp(scratch.data()))
        throw NewProjectError(in_quotes(parent.string()) + ": cannot make a directory in it (" + std::strerror(errno) + ")");
    try {
        copy_template(fs::path(prefix) / "share" / "ev40" / "template", scratch, name);
        // A '$' in the path is make's own: doubled, the Makefile reads it as it is.
        write_file(fs::path(scratch) / "sdk.mk",
                   "# The ev40 SDK this project was made with (ev40 new); the Makefile finds an installed one\n"
                   "# without it.\nEV40_CMAKE_DIR = " + replaced(prefix, "$", "$$") + "/lib/cmake/ev40\n");
        permit_as_umask(scratch);
        std::error_code error;
        // remove takes only an empty directory: if something was put there since the check, it
        // throws and the user's files stay.
        if (fs::is_directory(directory, error)) fs::remove(directory);  // empty, checked
        fs::rename(scratch, directory);
    } catch (...) {
        // The cleanup must not throw, or its error would replace the one being reported.
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        throw;
    }
}
}  // namespace

bool valid_project_name(const std::string& name)
{
    // The cast matters: isalpha is undefined for negative values, which a plain char can hold. No
    // '/' or '.' gets through, so the name can be used in file names.
    if (name.empty() || name.size() > kMaxNameLength || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

int new_command(const std::string& directory, const std::string& given_name)
{
    // Made absolute first, so that `ev40 new .` can take its name from the current directory.
    const fs::path target = absolute_directory(directory);
    const std::string name = given_name.empty() ? target.filename().string() : given_name;
    if (!valid_project_name(name)) {
        std::cerr << "ev40 new: \"" << name << "\": a project's name is a letter, then letters, digits, '_' or '-', "
                  << "at most " << kMaxNameLength << " in all" << (given_name.empty() ? " (or give one with --name)" : "")
                  << "\n";
        return kUsageError;
    }
    const auto prefix = sdk_prefix();
    if (!prefix || !sdk_directory("share/ev40/template")) {
        std::cerr << "ev40 new: no project template beside this ev40 (PREFIX/share/ev40/template, with ev40 in "
                     "PREFIX/bin)\n";
        return kUsageError;
    }
    try {
        check_destination(target, directory);
        make_project(target, name, *prefix);
    } catch (const NewProjectError& e) {
        std::cerr << "ev40 new: " << e.what() << "\n";
        return kUsageError;
    } catch (const fs::filesystem_error& e) {
        std::cerr << "ev40 new: " << in_quotes(e.path1().string()) << ": " << e.code().message() << "\n";
        return kUsageError;
    }
    std::cout << "ev40 new: made " << directory << ", a program for the S3CEV40 named " << name << "\n"
              << "  cd " << directory << "\n"
              << "  make          # builds build/" << name << ".elf\n"
              << "  make test     # runs its scenarios, tests/*.script, on ev40\n"
              << "  make run      # runs it on ev40, in a window where there is a display\n";
    return 0;
}

}  // namespace ev40
