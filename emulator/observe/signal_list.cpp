/*
 * Builds one fixed table of the board's signals and turns a user's text selection into flags over
 * it. A signal is identified by its index in that table, so the order in which make_list() appends
 * entries fixes every start index it records. The table is made on the first request and shared
 * from then on. parse_signal_selection() splits its text at commas and lets select() mark the
 * matching indices, failing on the first item that matches nothing.
 */
#include "observe/signal_list.h"

#include <chip_registers.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace ev40 {

namespace {
constexpr const char* kSegmentNames[BoardSignalList::kSegments] = {"SEG_A", "SEG_B", "SEG_C", "SEG_D",
                                                                   "SEG_E", "SEG_F", "SEG_G", "SEG_DP"};

uint32_t add(BoardSignalList& list, const char* scope, std::string name)
{
    // `scope` is kept as a bare pointer, so it must outlive the list; the callers here pass string
    // literals.
    list.signals.push_back({scope, std::move(name)});
    return uint32_t(list.signals.size() - 1);
}

// A port's pins are the fields of its data register, in pin order.
const chip_registers::Register& data_register(unsigned port)
{
    const std::string name = std::string("PDAT") + char('A' + port);
    for (size_t r = 0; r < chip_registers::PORTS.register_count; ++r)
        if (name == chip_registers::PORTS.registers[r].name) return chip_registers::PORTS.registers[r];
    // A missing register is a mismatch between this code and the chip description, not bad user
    // input, hence logic_error.
    throw std::logic_error("the chip description has no " + name);
}

BoardSignalList make_list()
{
    BoardSignalList list;
    for (unsigned port = 0; port < BoardSignalList::kPorts; ++port) {
        const chip_registers::Register& dat = data_register(port);
        // Taken before the port's pins are added, so pin p of a port is signal first_pin[port] +
        // p.
        list.first_pin[port] = uint32_t(list.signals.size());
        list.pin_count[port] = uint32_t(dat.field_count);
        for (size_t pin = 0; pin < dat.field_count; ++pin) add(list, "ports", dat.fields[pin].name);
    }
    list.leds = add(list, "leds", "LED1");
    add(list, "leds", "LED2");
    // Only the first index of a group is kept. The rest must follow directly, since segment s is
    // found at segments + s.
    list.segments = add(list, "segs", kSegmentNames[0]);
    for (unsigned s = 1; s < BoardSignalList::kSegments; ++s) add(list, "segs", kSegmentNames[s]);
    list.timer_outputs = add(list, "timers", "TOUT0");
    for (unsigned t = 1; t < BoardSignalList::kTimerOutputs; ++t) add(list, "timers", "TOUT" + std::to_string(t));
    for (unsigned u = 0; u < BoardSignalList::kUarts; ++u) {
        const char* scope = u == 0 ? "uart0" : "uart1";
        list.txd[u] = add(list, scope, "TXD" + std::to_string(u));
        list.rxd[u] = add(list, scope, "RXD" + std::to_string(u));
    }
    list.iic_scl = add(list, "iic", "IICSCL");
    list.iic_sda = add(list, "iic", "IICSDA");
    list.iis_lrck = add(list, "iis", "IISLRCK");
    list.iis_sclk = add(list, "iis", "IISSCLK");
    list.iis_sdo = add(list, "iis", "IISSDO");
    list.nirq = add(list, "intc", "nIRQ");
    list.nfiq = add(list, "intc", "nFIQ");
    // Read from the size before the loop, so source i of kInterrupts has its pending bit at
    // pending + i.
    list.pending = uint32_t(list.signals.size());
    for (const chip::InterruptSource& source : chip::kInterrupts) add(list, "intc", std::string("INT_") + source.name);
    list.dma_busy = add(list, "dma", "ZDMA0_BUSY");
    for (const char* name : {"ZDMA1_BUSY", "BDMA0_BUSY", "BDMA1_BUSY"}) add(list, "dma", name);
    list.vframe = add(list, "lcd", "VFRAME");
    return list;
}

bool same_name(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: tolower() is undefined for a negative char.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string scope_names(const BoardSignalList& list)
{
    // A scope is appended only when `names` does not already end with it, which relies on a
    // scope's signals being adjacent. With "ports, leds" and scope "leds", rfind gives 7 and 11 -
    // 4 is 7, so it is skipped.
    std::string names;
    for (const SignalInfo& s : list.signals)
        if (names.empty() || names.rfind(s.scope) != names.size() - std::string(s.scope).size())
            names += (names.empty() ? "" : ", ") + std::string(s.scope);
    return names;
}

// Flags the signals `item` names: a scope's, or the one signal of that name.
bool select(const BoardSignalList& list, const std::string& item, std::vector<bool>& kept)
{
    bool found = false;
    for (size_t i = 0; i < list.signals.size(); ++i)
        if (same_name(item, list.signals[i].scope) || same_name(item, list.signals[i].name)) {
            // The loop goes on after a match because a scope name matches many signals.
            kept[i] = true;
            found = true;
        }
    return found;
}
}  // namespace

const BoardSignalList& board_signals_list()
{
    static const BoardSignalList list = make_list();
    return list;
}

std::vector<bool> parse_signal_selection(const std::string& text)
{
    const BoardSignalList& list = board_signals_list();
    std::vector<bool> kept(list.signals.size(), false);
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Empty text, a doubled comma and a trailing comma all end up here: after "uart0," the
        // next item starts at the end of the text and is empty.
        if (item.empty()) throw std::invalid_argument("an empty name in the list (scopes: " + scope_names(list) + ")");
        // Items are compared whole and with any blanks they contain. Overlapping items such as
        // "uart0,TXD0" only set a flag again.
        if (!select(list, item, kept))
            throw std::invalid_argument("no signal or scope \"" + item + "\" (scopes: " + scope_names(list) +
                                        "; signals such as PE1, TOUT0, TXD0, nIRQ, INT_TIMER0, ZDMA0_BUSY, VFRAME)");
        if (comma == std::string::npos) return kept;
        start = comma + 1;
    }
}

}  // namespace ev40
