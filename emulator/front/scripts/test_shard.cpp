#include "front/scripts/test_shard.h"

#include <cstdint>

namespace ev40 {

namespace {
// Digits only, no sign, no blank, at most six of them: a count a CI matrix can have.
std::optional<unsigned> whole(const std::string& text)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return unsigned(std::stoul(text));
}

// FNV-1a: the same on every machine and every build.
uint64_t name_hash(const std::string& name)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : name) {
        h ^= uint8_t(c);
        h *= 0x100000001b3ull;
    }
    return h;
}
}  // namespace

std::optional<Shard> parse_shard(const std::string& text)
{
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::optional<unsigned> k = whole(text.substr(0, slash));
    const std::optional<unsigned> n = whole(text.substr(slash + 1));
    if (!k || !n || *k < 1 || *k > *n || *n > Shard::kMaxCount) return std::nullopt;
    return Shard{*k, *n};
}

bool in_shard(const std::string& script, const Shard& shard) { return name_hash(script) % shard.count == shard.index - 1; }

}  // namespace ev40
