// Unicorn 2.0.1 sends every store to SDRAM down its "page not yet dirty" path, which checks the
// page for translated code (so that code the program rewrites is translated again) inside a
// "page collection": a tree of page locks built with a few allocations and freed again around
// the check. That tree is more than half of what a store costs, and a store-heavy stretch of
// firmware (a screen being drawn) spends most of its host time there.
//
// The engine runs each instance on one thread, and in that release the collection is only ever
// handed back to the unlock: neither the check for code nor the invalidation reads it. So these
// two definitions, which the dynamic linker binds in place of the library's own, make the
// collection a token there and leave the check for code itself as it was. Any other release
// gets the library's own functions, whatever they do.
#include "core/unicorn_store_path.h"

#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstring>

namespace ev40 {
namespace {

// uc_version: major, minor and patch from bit 24 down, then an extra byte.
constexpr unsigned kVerifiedRelease = (2u << 24) | (0u << 16) | (1u << 8);

char collection_token;

using LockFunction = void* (*)(void*, uint64_t, uint64_t);
using UnlockFunction = void (*)(void*);

template <typename Function>
Function library_own(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool is_verified_release()
{
    static const bool verified = (uc_version(nullptr, nullptr) & ~0xffu) == kVerifiedRelease;
    return verified;
}

// Where the x86-64 build of that release keeps the mapped regions in its engine and the
// bounds in each region.
struct RegionTable {
    static constexpr ptrdiff_t kRegions = 0x748;  // MemoryRegion**, sorted by address
    static constexpr ptrdiff_t kCount = 0x750;    // uint32_t
    static constexpr ptrdiff_t kTriedFirst = 0x754;  // uint32_t, the index looked at first
    static constexpr ptrdiff_t kStart = 0x40;     // in a region: uint64_t
    static constexpr ptrdiff_t kEnd = 0x90;       // uint64_t, one past its last byte
    static constexpr uint32_t kMostRegions = 64;
};

template <typename T>
T field(const void* object, ptrdiff_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const char*>(object) + offset, sizeof value);
    return value;
}

}  // namespace

// Unicorn 2.0.1 looks up the region of every access on its slow path, which every store to
// SDRAM takes: it tries the region at one index of its table, then searches the table. That
// release never sets the index, so the region tried is always the lowest (the ROM here) and each
// store pays the search. The lookup checks the bounds of the region it tries before it takes it,
// so any index there is sound. The index is set only where the table holds the region just
// mapped at its address; anywhere else the engine is left as it is.
void look_up_region_first(uc_engine* uc, uint64_t base, uint64_t size)
{
#if defined(__x86_64__)
    if (!is_verified_release()) return;
    const uint32_t count = field<uint32_t>(uc, RegionTable::kCount);
    const auto regions = field<void* const*>(uc, RegionTable::kRegions);
    if (count == 0 || count > RegionTable::kMostRegions || !regions) return;
    for (uint32_t i = 0; i < count; ++i) {
        if (field<uint64_t>(regions[i], RegionTable::kStart) != base ||
            field<uint64_t>(regions[i], RegionTable::kEnd) != base + size)
            continue;
        std::memcpy(reinterpret_cast<char*>(uc) + RegionTable::kTriedFirst, &i, sizeof i);
        return;
    }
#else
    (void)uc, (void)base, (void)size;
#endif
}

}  // namespace ev40

extern "C" void* page_collection_lock_arm(void* uc, uint64_t start, uint64_t end)
{
    if (ev40::is_verified_release()) return &ev40::collection_token;
    static const auto lock = ev40::library_own<ev40::LockFunction>("page_collection_lock_arm");
    return lock(uc, start, end);
}

extern "C" void page_collection_unlock_arm(void* collection)
{
    if (ev40::is_verified_release()) return;
    static const auto unlock = ev40::library_own<ev40::UnlockFunction>("page_collection_unlock_arm");
    unlock(collection);
}
