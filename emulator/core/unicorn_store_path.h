// Stores to SDRAM without the tree of page locks Unicorn 2.0.1 builds around each one: in
// place of the library's functions of the same names (the source says why it is sound).
// And without the search of the mapped regions each one makes to find its own.
#pragma once

#include <cstdint>

#include <unicorn/unicorn.h>

namespace ev40 {
// Has the engine try the region mapped at [base, base + size) first when it looks up the
// region of an access; the others are found as before.
void look_up_region_first(uc_engine* uc, uint64_t base, uint64_t size);
}  // namespace ev40

extern "C" void* page_collection_lock_arm(void* uc, uint64_t start, uint64_t end);
extern "C" void page_collection_unlock_arm(void* collection);
