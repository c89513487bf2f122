// The row of compressed states behind rewind and reverse execution: every state comes back as
// it went in, read in any order, after the oldest were dropped or the newest taken away, and
// states that differ a little cost a little.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "history/delta_store.h"

namespace ev40 {
namespace {

using Bytes = DeltaStore::Bytes;
constexpr size_t kStateSize = 1u << 20;

// A state like a board's: mostly zeros and repeated picture bytes, a few words changed from
// one to the next.
std::vector<Bytes> evolving_states(size_t count)
{
    std::mt19937 random(7);
    Bytes state(kStateSize);
    for (size_t i = 0; i < kStateSize / 4; ++i) state[i] = uint8_t(i * 37 / 5);
    std::vector<Bytes> states;
    for (size_t n = 0; n < count; ++n) {
        for (int k = 0; k < 64; ++k) state[random() % kStateSize] = uint8_t(random());
        states.push_back(state);
    }
    return states;
}

TEST(DeltaStore, EveryStateComesBackInAnyOrder)
{
    const std::vector<Bytes> states = evolving_states(40);
    DeltaStore store;
    for (const Bytes& s : states) store.push_back(s);
    ASSERT_EQ(store.size(), states.size());
    for (size_t i = states.size(); i-- > 0;) EXPECT_EQ(store.at(i), states[i]) << "backwards, state " << i;
    for (size_t i : {0u, 39u, 17u, 16u, 15u, 3u, 38u}) EXPECT_EQ(store.at(i), states[i]) << "state " << i;
    EXPECT_THROW(store.at(40), std::out_of_range);
}

TEST(DeltaStore, SmallDifferencesCostLittle)
{
    const std::vector<Bytes> states = evolving_states(40);
    DeltaStore store;
    for (const Bytes& s : states) store.push_back(s);
    // The newest and the last one read are whole; the 39 others are deltas and a few keys.
    EXPECT_LT(store.bytes(), 4 * kStateSize) << "40 states of " << kStateSize << " bytes";
}

TEST(DeltaStore, DroppingTheOldestOrTheNewestKeepsTheRest)
{
    const std::vector<Bytes> states = evolving_states(36);
    DeltaStore store;
    for (const Bytes& s : states) store.push_back(s);
    (void)store.at(20);
    for (int n = 0; n < 18; ++n) store.pop_front();
    for (int n = 0; n < 3; ++n) store.pop_back();
    ASSERT_EQ(store.size(), 15u);
    for (size_t i = store.size(); i-- > 0;) EXPECT_EQ(store.at(i), states[i + 18]) << "state " << i + 18;
    store.push_back(states[0]);
    EXPECT_EQ(store.at(15), states[0]);
    EXPECT_EQ(store.at(14), states[32]);
    while (!store.empty()) store.pop_front();
    EXPECT_EQ(store.size(), 0u);
}

TEST(DeltaStore, StatesOfDifferentSizes)
{
    DeltaStore store;
    const std::vector<Bytes> states = {Bytes{}, Bytes(100, 1), Bytes(3, 2), Bytes(5000, 3), Bytes{}};
    for (const Bytes& s : states) store.push_back(s);
    for (size_t i = 0; i < states.size(); ++i) EXPECT_EQ(store.at(i), states[i]) << "state " << i;
}

}  // namespace
}  // namespace ev40
