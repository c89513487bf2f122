// Every execution observer of the core is told of the blocks it runs and the exceptions it
// enters, until it is removed.
#include <gtest/gtest.h>

#include "board/board.h"
#include "../support/probe_board.h"
#include "rom/rom_layout.h"

namespace ev40 {
namespace {

// The blocks that start at one address, and the exceptions entered.
class EntryCounter : public ExecutionObserver {
public:
    explicit EntryCounter(uint32_t address) : address_(address) {}
    void on_block(uint32_t address, uint32_t, bool, uint32_t) override { entries += address == address_; }
    void on_exception(ExceptionKind kind, uint32_t) override { exceptions += kind == ExceptionKind::DataAbort; }
    int entries = 0;
    int exceptions = 0;

private:
    uint32_t address_;
};

TEST(ExecutionObservers, EachIsToldOfEveryBlockUntilRemoved)
{
    Board board(test_image("core_probe"), probe_options());
    const uint32_t loop = board.symbol("busy_loop");  // one block a pass
    EntryCounter first(loop), second(loop);
    board.cpu().add_observer(first);
    board.cpu().add_observer(second);
    board.call("busy_loop", 5);
    EXPECT_EQ(first.entries, 5);
    EXPECT_EQ(second.entries, 5);
    board.cpu().remove_observer(first);
    board.call("busy_loop", 3);
    EXPECT_EQ(first.entries, 5);
    EXPECT_EQ(second.entries, 8);
    board.cpu().remove_observer(second);
}

TEST(ExecutionObservers, EachIsToldOfAnException)
{
    Board board(test_image("core_probe"), probe_options(BusErrorPolicy::Abort));
    board.write32(ISR_SLOT_ADDRESS(4), board.symbol("record_handler"));
    EntryCounter first(0), second(0);
    board.cpu().add_observer(first);
    board.cpu().add_observer(second);
    board.call("trigger_data_abort");
    EXPECT_EQ(first.exceptions, 1);
    EXPECT_EQ(second.exceptions, 1);
    board.cpu().remove_observer(first);
    board.cpu().remove_observer(second);
}

}  // namespace
}  // namespace ev40
