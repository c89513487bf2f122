/*
 * Carries out the debugger's requests on the board: register and memory access, stops, running and
 * reset. Memory requests are split by address into plain memory, copied in bulk, and device
 * registers, which go through the bus. Breakpoints and watchpoints are held twice, in the sets
 * here and in the board's debug controller, so that arm_core() can take them out of the core and
 * put them back from the sets. Changes are announced through changing() after the checks that can
 * refuse them and before the board is touched.
 */
#include "debug/gdb_target.h"

#include <algorithm>

#include "board/loader.h"
#include "board/memory_map.h"
#include "core/files.h"

namespace ev40 {

namespace {
bool in_device_range(uint32_t address)
{
    // The subtraction is unsigned: an address below the base wraps to a huge number, so one
    // comparison covers both ends of the range.
    return address - MemoryRegion::kIoBase < MemoryRegion::kIoSize ||
           address - MemoryRegion::kSegsBase < MemoryRegion::kSegsSize;
}

// The widest access that fits the alignment and what is left.
unsigned access_size(uint32_t address, uint32_t remaining)
{
    // Seven bytes from an address ending in 2 go as 2, then 4 at the aligned address, then 1.
    if (address % 4 == 0 && remaining >= 4) return 4;
    if (address % 2 == 0 && remaining >= 2) return 2;
    return 1;
}

// The bytes from `address` that plain memory holds, up to `length`.
uint32_t plain_run(const Bus& bus, uint32_t address, uint32_t length)
{
    // 64 bits wide, so that a region reaching the top of the address space does not wrap its end
    // to 0. It stays 0 when neither memory holds the address, which makes the result 0.
    uint64_t end = 0;
    if (bus.in_ram(address, 1)) end = uint64_t(MemoryRegion::kRamBase) + MemoryRegion::kRamSize;
    else if (bus.in_rom(address, 1)) end = MemoryRegion::kRomBase + uint64_t(MemoryRegion::kRomSize);
    return uint32_t(std::min<uint64_t>(length, end > address ? end - address : 0));
}
}  // namespace

bool GdbTarget::names_a_mode(uint32_t cpsr)
{
    // Any bit pattern may arrive here, and one that matches no case falls out of the switch to
    // false.
    switch (Mode(cpsr & Psr::kModeMask)) {
    case Mode::User:
    case Mode::Fiq:
    case Mode::Irq:
    case Mode::Supervisor:
    case Mode::Abort:
    case Mode::Undefined:
    case Mode::System: return true;
    }
    return false;
}

const std::string& GdbTarget::target_xml()
{
    // Built once, on the first call. GDB fetches the text in pieces, and the offsets of a later
    // piece hold only if the text has not changed.
    static const std::string xml = [] {
        std::string s =
            "<?xml version=\"1.0\"?>\n"
            "<target version=\"1.0\">\n"
            "  <architecture>arm</architecture>\n"
            "  <feature name=\"org.gnu.gdb.arm.core\">\n";
        // GDB numbers registers in sequence from 0, so r0 to r12, sp, lr and pc get 0 to 15 by
        // their order. The CPSR does not follow on and states its number, 25.
        for (int i = 0; i <= 12; ++i)
            s += "    <reg name=\"r" + std::to_string(i) + "\" bitsize=\"32\" type=\"uint32\"/>\n";
        s += "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
             "    <reg name=\"lr\" bitsize=\"32\"/>\n"
             "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
             "    <reg name=\"cpsr\" bitsize=\"32\" regnum=\"25\"/>\n"
             "  </feature>\n"
             "</target>\n";
        return s;
    }();
    return xml;
}

std::vector<uint32_t> GdbTarget::registers() const
{
    std::vector<uint32_t> values;
    for (unsigned n = 0; n < 16; ++n) values.push_back(board_.cpu().reg(n));
    // Index 16 in this list, although its register number is 25.
    values.push_back(board_.cpu().cpsr());
    return values;
}

bool GdbTarget::set_registers(const std::vector<uint32_t>& values)
{
    // The CPSR first: it selects the bank the other registers go to.
    if (values.size() > 16 && !write_register(kCpsrNumber, values[16])) return false;
    // These numbers are never refused, so the results need no check. The PC comes last and takes
    // its Thumb bit from the CPSR already written.
    for (unsigned n = 0; n < 16 && n < values.size(); ++n) write_register(n, values[n]);
    return true;
}

// For an unknown number `value` is left untouched.
bool GdbTarget::read_register(unsigned number, uint32_t& value) const
{
    if (number < 16) value = board_.cpu().reg(number);
    else if (number == kCpsrNumber) value = board_.cpu().cpsr();
    else return false;
    return true;
}

void GdbTarget::changing(DebuggerChange change) const
{
    // Calling an empty std::function would throw, and an observer is optional.
    if (observer_) observer_(change);
}

bool GdbTarget::write_register(unsigned number, uint32_t value)
{
    // Both refusals come before changing(), so that a recording holds no write that did not
    // happen.
    if (number >= 16 && number != kCpsrNumber) return false;
    if (number == kCpsrNumber && !names_a_mode(value)) return false;
    changing({DebuggerChange::Kind::Register, number, value, {}});
    Cpu& cpu = board_.cpu();
    board_.note_outside_input();
    // With the Thumb bit set, 0x8000 is passed on as 0x8001; with it clear, 0x8001 becomes 0x8000.
    if (number == 15) {
        // Unicorn takes the instruction set from bit 0 of a PC write; keep the CPSR's.
        cpu.set_pc((value & ~1u) | ((cpu.cpsr() & Psr::kThumb) ? 1u : 0u));
    } else if (number < 16) {
        cpu.set_reg(number, value);
    } else {
        cpu.set_cpsr(value);
    }
    return true;
}

std::vector<uint8_t> GdbTarget::read_memory(uint32_t address, uint32_t length)
{
    std::vector<uint8_t> out;
    Bus& bus = board_.bus();
    while (out.size() < length) {
        // Recomputed in each pass, so a read that runs out of one region goes on in whatever lies
        // at the next address.
        const uint32_t a = address + uint32_t(out.size());
        const uint32_t remaining = length - uint32_t(out.size());
        if (const uint32_t run = plain_run(bus, a, remaining)) {
            const std::vector<uint8_t> bytes = board_.read_bytes(a, run);
            out.insert(out.end(), bytes.begin(), bytes.end());
        } else if (in_device_range(a)) {
            const unsigned size = access_size(a, remaining);
            const uint32_t value = bus.cpu_read(a, size);
            // Lowest byte first: 0x11223344 is stored as 44 33 22 11, the order in which the core
            // would see the bytes.
            for (unsigned i = 0; i < size; ++i) out.push_back(uint8_t(value >> (8 * i)));
        } else {
            break;
        }
    }
    return out;
}

bool GdbTarget::write_memory(uint32_t address, const std::vector<uint8_t>& bytes)
{
    if (bytes.empty()) return true;
    board_.note_outside_input();
    const uint32_t length = uint32_t(bytes.size());
    Bus& bus = board_.bus();
    // The whole range has to lie in one memory. A write that starts in RAM and runs past its end
    // goes on to write_device(), which refuses it because its first byte is no device address.
    if (bus.in_ram(address, length) || bus.in_rom(address, length)) {
        changing({DebuggerChange::Kind::Memory, address, 0, bytes});
        board_.write_bytes(address, bytes);  // also drops translated code there
        return true;
    }
    return write_device(address, bytes);
}

// `bytes` must not be empty, since the last address is computed from length - 1; write_memory()
// has returned before that.
bool GdbTarget::write_device(uint32_t address, const std::vector<uint8_t>& bytes)
{
    const uint32_t length = uint32_t(bytes.size());
    // Checked before the first access, because a device write cannot be taken back.
    if (!in_device_range(address) || !in_device_range(address + length - 1)) return false;
    changing({DebuggerChange::Kind::Memory, address, 0, bytes});
    for (uint32_t done = 0; done < length;) {
        const uint32_t a = address + done;
        const unsigned size = access_size(a, length - done);
        uint32_t value = 0;
        for (unsigned i = 0; i < size; ++i) value |= uint32_t(bytes[done + i]) << (8 * i);
        board_.bus().cpu_write(a, value, size);
        done += size;
    }
    return true;
}

std::string GdbTarget::output_problem(const std::string& path, const std::string& what) const
{
    // The front end's objection comes first, and the general file check runs only if there is
    // none.
    if (output_check_)
        if (std::string problem = output_check_(path); !problem.empty()) return problem;
    try {
        check_output_file(path, what);
    } catch (const FileError& e) {
        return e.what();
    }
    return "";
}

void GdbTarget::insert_breakpoint(uint32_t address)
{
    breakpoints_.insert(address);
    board_.debugger().add_breakpoint(address);
}

void GdbTarget::remove_breakpoint(uint32_t address)
{
    breakpoints_.erase(address);
    board_.debugger().remove_breakpoint(address);
}

bool GdbTarget::insert_watchpoint(uint32_t address, uint32_t length)
{
    // Noted only once the controller has accepted it, so the list holds nothing that arm_core()
    // would fail to put back.
    if (!board_.debugger().add_watchpoint(address, length)) return false;
    watchpoints_.emplace_back(address, length);
    return true;
}

void GdbTarget::remove_watchpoint(uint32_t address, uint32_t length)
{
    // Address and length must both match. An unknown pair is ignored, and of equal entries one
    // goes per call.
    const auto w = std::find(watchpoints_.begin(), watchpoints_.end(), std::make_pair(address, length));
    if (w == watchpoints_.end()) return;
    watchpoints_.erase(w);
    board_.debugger().remove_watchpoint(address, length);
}

// Changes only the controller; the sets are read and stay as they are, so disarming and arming
// again restores the same stops.
void GdbTarget::arm_core(bool armed)
{
    DebugController& debugger = board_.debugger();
    for (const uint32_t address : breakpoints_) {
        if (armed) debugger.add_breakpoint(address);
        else debugger.remove_breakpoint(address);
    }
    for (const auto& [address, length] : watchpoints_) {
        if (armed) debugger.add_watchpoint(address, length);
        else debugger.remove_watchpoint(address, length);
    }
}

// Each loop takes the first entry until none is left, since removing an entry invalidates an
// iterator to it.
void GdbTarget::remove_all()
{
    while (!breakpoints_.empty()) remove_breakpoint(*breakpoints_.begin());
    while (!watchpoints_.empty()) remove_watchpoint(watchpoints_.front().first, watchpoints_.front().second);
    board_.debugger().resume(false);
}

void GdbTarget::resume(bool step) { board_.debugger().resume(step); }

RunResult GdbTarget::run_slice(uint64_t end_ps) { return board_.run_until_picoseconds(end_ps); }

RunResult GdbTarget::run_to_main()
{
    // Bit 0 of a start address marks Thumb code and is not part of the instruction's address.
    const uint32_t start = board_.start_address() & ~1u;
    // Remembered so that a breakpoint the debugger itself set at main outlives the temporary one.
    const bool user_breakpoint = breakpoints_.count(start) != 0;
    board_.debugger().add_breakpoint(start);
    resume(false);
    // With no time limit, the run ends at a debug stop or with the program, so the caller has to
    // look at the outcome.
    RunResult r = run_slice(UINT64_MAX);
    if (!user_breakpoint) board_.debugger().remove_breakpoint(start);
    return r;
}

RunResult GdbTarget::reset(std::string* kept)
{
    changing({DebuggerChange::Kind::Reset, 0, 0, {}});
    arm_core(false);
    resume(false);  // ends a step in progress
    const std::string why = board_.reset();
    if (kept) *kept = why;
    // Rearmed before the run to main, so that a debugger's breakpoint there is in the controller
    // again when run_to_main() decides whether to remove its own.
    arm_core(true);
    return run_to_main();
}

}  // namespace ev40
