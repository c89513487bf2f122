// Stores to SDRAM on the engine's fast path wherever the page holds no translated code, as
// QEMU makes them, and code rewritten ahead in the running block run as rewritten: in place of
// functions of the same names in Unicorn 2.0.1 (the source says why each is sound). And
// without the search of the mapped regions each slow store makes to find its own.
#pragma once

#include <cstdint>

#include <unicorn/unicorn.h>

namespace ev40 {

// What the store path asks of the core that runs an engine, and tells it.
class CodeStoreObserver {
public:
    virtual ~CodeStoreObserver() = default;
    // The program is about to store into [address, address + length) of a page that holds
    // translated code. Returns true when that overwrites an instruction of the running block
    // after the store's own, which `store_pc` gives (asked for only then): the block then ends
    // before the store, which runs again in a block of its own, and the rest is translated anew.
    virtual bool on_store_into_code(uint32_t address, unsigned length, uint32_t (*store_pc)(void*), void* context) = 0;
};

// Has the engine try the region mapped at [base, base + size) first when it looks up the
// region of an access; the others are found as before.
void look_up_region_first(uc_engine* uc, uint64_t base, uint64_t size);

// Memory the engine maps from the host: [base, base + size) at `host`.
struct MappedMemory {
    uint32_t base, size;
    uint8_t* host;
};
// Takes the engine's stores into `memory` onto the fast path outside pages with translated
// code, telling `observer` of stores into code; false (and the library's own path for
// everything) where this build of Unicorn is not the verified release. Until released, the
// engine, the memory and the observer must live.
bool take_fast_store_path(uc_engine* uc, MappedMemory memory, CodeStoreObserver& observer);
void release_fast_store_path(uc_engine* uc);

}  // namespace ev40

extern "C" {
void* page_collection_lock_arm(void* uc, uint64_t start, uint64_t end);
void page_collection_unlock_arm(void* collection);
void tlb_set_page_with_attrs_arm(void* cpu, uint32_t vaddr, uint64_t paddr, uint32_t attrs, int prot, int mmu_idx,
                                 uint32_t size);
void tlb_protect_code_arm(void* uc, uint64_t ram_addr);
void tlb_unprotect_code_arm(void* uc, uint64_t ram_addr);
void tb_invalidate_phys_page_fast_arm(void* uc, void* pages, uint64_t start, int len, uintptr_t retaddr);
}
