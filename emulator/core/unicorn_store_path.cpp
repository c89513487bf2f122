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

bool stores_skip_page_collections()
{
    static const bool verified = (uc_version(nullptr, nullptr) & ~0xffu) == kVerifiedRelease;
    return verified;
}

}  // namespace
}  // namespace ev40

extern "C" void* page_collection_lock_arm(void* uc, uint64_t start, uint64_t end)
{
    if (ev40::stores_skip_page_collections()) return &ev40::collection_token;
    static const auto lock = ev40::library_own<ev40::LockFunction>("page_collection_lock_arm");
    return lock(uc, start, end);
}

extern "C" void page_collection_unlock_arm(void* collection)
{
    if (ev40::stores_skip_page_collections()) return;
    static const auto unlock = ev40::library_own<ev40::UnlockFunction>("page_collection_unlock_arm");
    unlock(collection);
}
