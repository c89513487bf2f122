// `ev40 test --shard K/N`: the K-th of N parts of a suite, for CI jobs that split it over
// machines. A script's part follows from its own name alone (a hash of the path as it is
// listed), so adding or removing a script moves no other, and the N parts hold every script
// exactly once.
#pragma once

#include <optional>
#include <string>

namespace ev40 {

struct Shard {
    static constexpr unsigned kMaxCount = 100'000;
    unsigned index = 1;  // 1..count
    unsigned count = 1;
};

// "K/N" with 1 <= K <= N <= kMaxCount, plain decimal digits; else nullopt.
std::optional<Shard> parse_shard(const std::string& text);
bool in_shard(const std::string& script, const Shard& shard);

}  // namespace ev40
