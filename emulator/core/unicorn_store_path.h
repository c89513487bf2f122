// Stores to SDRAM on the engine's fast path wherever the page holds no translated code, as
// QEMU makes them, and code rewritten ahead in the running block run as rewritten: in place of
// functions of the same names in Unicorn 2.0.1 (the source says why each is sound). A page's
// first store since the pages were last watched is told, as QEMU's dirty-memory tracking tells
// a page's first write since a migration pass. And without the search of the mapped regions
// each slow store makes to find its own, and the core's registers read where the engine keeps
// them.
#pragma once

#include <cstdint>

#include <unicorn/unicorn.h>

namespace ev40 {

// What the store path asks of the core that runs an engine, and tells it.
class StoreObserver {
public:
    virtual ~StoreObserver() = default;
    // The program is about to store into [address, address + length) of a page that holds
    // translated code. Returns true when that overwrites an instruction of the running block
    // after the store's own, which `store_pc` gives (asked for only then): the block then ends
    // before the store, which runs again in a block of its own, and the rest is translated anew.
    virtual bool on_store_into_code(uint32_t address, unsigned length, uint32_t (*store_pc)(void*), void* context) = 0;
    // The program is about to store at `address`, the first store into its page of the
    // engine since watch_stores (or since the path was taken).
    virtual void on_watched_store(uint32_t address) = 0;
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
bool take_fast_store_path(uc_engine* uc, MappedMemory memory, StoreObserver& observer);
void release_fast_store_path(uc_engine* uc);
// Between runs: every page leaves the fast path until its next store, which the observer is
// told of (on_watched_store); the page then takes the fast path again unless it holds code.
void watch_stores(uc_engine* uc);
// r0-r15 as the engine holds them for the current mode, read in place: the values
// uc_reg_read gives, without its call and its switch for each register. Null where this build
// is not the verified release or they are not where that release keeps them; they stay there
// for the engine's life.
const uint32_t* core_registers_in_place(uc_engine* uc);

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
