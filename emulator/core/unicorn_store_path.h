// Stores to SDRAM without the tree of page locks Unicorn 2.0.1 builds around each one: in
// place of the library's functions of the same names (the source says why it is sound).
#pragma once

#include <cstdint>

extern "C" void* page_collection_lock_arm(void* uc, uint64_t start, uint64_t end);
extern "C" void page_collection_unlock_arm(void* collection);
