// Finding the instruction of a block that made an access, from the registers alone.
#include <gtest/gtest.h>

#include <map>

#include "chip_addresses.h"
#include "core/fast_forward/access_locator.h"

namespace ev40 {
namespace {

constexpr uint32_t kPdatg = chip_addresses::PDATG, kPdatb = chip_addresses::PDATB;
constexpr uint32_t kZdcsrc0 = chip_addresses::ZDCSRC0, kUlcon0 = chip_addresses::ULCON0;

struct LocatorCase {
    const char* name;
    std::vector<uint32_t> code;          // ARM words from 0x1000
    std::map<unsigned, uint32_t> regs;   // registers at the access
    DataAccess access;
    unsigned occurrence;
    uint32_t expected;                   // offset of the instruction from 0x1000
};

class AccessLocator : public ::testing::TestWithParam<LocatorCase> {};

TEST_P(AccessLocator, FindsTheAccessingInstruction)
{
    const LocatorCase& c = GetParam();
    uint32_t regs[16] = {};
    for (const auto& [n, v] : c.regs) regs[n] = v;
    const BlockState block{0x1000, uint32_t(4 * c.code.size()), regs, 0x60000013};  // Z and C set
    const uint32_t pc = locate_access(block, c.access, c.occurrence,
                                      [&](uint32_t a) { return c.code[(a - 0x1000) / 4]; });
    EXPECT_EQ(pc - 0x1000, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccessLocator,
    ::testing::Values(
        // mov r2,#1; ldr r3,[r0]            access at r0
        LocatorCase{"single_load", {0xe3a02001, 0xe5903000}, {{0, 0x5000000}}, {0x5000000, false, 4}, 0, 4},
        // ldr r1,[r0]; add r0,r0,#4; ldr r2,[r0]: r0 now points at the second load's address
        LocatorCase{"base_changed_between", {0xe5901000, 0xe2800004, 0xe5902000}, {{0, 0x5000004}},
                    {0x5000004, false, 4}, 0, 8},
        // two loads of the same register: the occurrence tells them apart
        LocatorCase{"same_register_twice_first", {0xe5903000, 0xe5904000}, {{0, kPdatg}}, {kPdatg, false, 4}, 0, 0},
        LocatorCase{"same_register_twice_second", {0xe5903000, 0xe5904000}, {{0, kPdatg}}, {kPdatg, false, 4}, 1, 4},
        // a load and a store to one address: the direction decides
        LocatorCase{"store_after_load", {0xe5903000, 0xe3833001, 0xe5803000}, {{0, kPdatb}}, {kPdatb, true, 4}, 0, 8},
        // ldr r3,[r1,#8]: immediate offset
        LocatorCase{"immediate_offset", {0xe3a02001, 0xe5913008}, {{1, kZdcsrc0}}, {kZdcsrc0 + 8, false, 4}, 0, 4},
        // ldrne is skipped when Z is set; ldreq makes the access
        LocatorCase{"condition", {0x15903000, 0x05904000}, {{0, 0x5000000}}, {0x5000000, false, 4}, 0, 4},
        // stmia r0, {r1-r3} covers three words
        LocatorCase{"store_multiple", {0xe3a01001, 0xe880000e}, {{0, 0x5000000}}, {0x5000008, true, 4}, 0, 4},
        // strb r1,[r0,-r2]: register offset, down
        LocatorCase{"register_offset_down", {0xe3a03001, 0xe7401002}, {{0, 0x5000010}, {2, 0x10}}, {0x5000000, true, 1}, 0, 4},
        // ldrh r1,[r0,#2]
        LocatorCase{"half_word", {0xe3a03001, 0xe1d010b2}, {{0, kUlcon0}}, {kUlcon0 + 2, false, 2}, 0, 4},
        // nothing matches: the block's start
        LocatorCase{"no_match", {0xe3a02001, 0xe5903000}, {{0, 0x0}}, {0x5000000, false, 4}, 0, 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ev40
