// `ev40 test --shard` on arbitrary text: what it takes is K/N in plain digits with
// 1 <= K <= N <= the limit; and a script lies in exactly one of the N parts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "front/scripts/test_shard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<ev40::Shard> shard = ev40::parse_shard(text);
    if (!shard) return 0;
    if (shard->index < 1 || shard->index > shard->count || shard->count > ev40::Shard::kMaxCount) __builtin_trap();
    if (text.find_first_not_of("0123456789/") != std::string::npos) __builtin_trap();
    if (std::stoul(text.substr(0, text.find('/'))) != shard->index) __builtin_trap();
    if (shard->count <= 64) {
        unsigned holding = 0;
        for (unsigned k = 1; k <= shard->count; ++k) holding += ev40::in_shard(text, ev40::Shard{k, shard->count}) ? 1 : 0;
        if (holding != 1) __builtin_trap();
    }
    return 0;
}
