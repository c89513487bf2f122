// Stores to SDRAM without the tree of page locks Unicorn 2.0.1 builds around each one.
#pragma once

#include <cstdint>

namespace ev40 {

// True with the Unicorn release whose store path this was checked against; otherwise the
// library's own page collections are used.
bool stores_skip_page_collections();

}  // namespace ev40

// In place of the library's functions of the same names (see the source for why it is sound).
extern "C" void* page_collection_lock_arm(void* uc, uint64_t start, uint64_t end);
extern "C" void page_collection_unlock_arm(void* collection);
