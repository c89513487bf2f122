// Unicorn 2.0.1 keeps QEMU's way of catching code that the program rewrites: a store to a page
// whose TLB entry is marked "not dirty" leaves the inline path for a helper that checks the page
// for translated code and invalidates what it overwrites. QEMU marks only the pages that hold
// translated code (tlb_protect_code when a page gets its first block) and clears the mark
// once a page has none (tlb_unprotect_code); that release took out the dirty-memory bitmap
// behind both, so every page of RAM counts as holding code and every store to SDRAM takes the
// helper, at a few hundred host instructions a store.
//
// These definitions, which the dynamic linker binds in place of the library's own of the same
// names (the library calls them through its PLT), put the mark back where QEMU has it, from a
// bitmap of the pages with code kept per engine:
//  - tlb_protect_code: the page is noted, and the TLB entries that map it are marked (the
//    library's tlb_reset_dirty, by host address as QEMU does);
//  - tlb_unprotect_code: the page is no longer noted; its entries lose the mark as they are
//    refilled;
//  - tlb_set_page_with_attrs: the library's own, then the mark taken off (tlb_set_dirty) unless
//    the page is noted or watched.
// A page is noted whenever a block of it is translated, before the block first runs, so a store
// to a page with code always takes the helper; pages are noted also after Unicorn dropped all
// code at once (it does not say so), which only keeps some stores slow.
//
// Without precise self-modifying code (an x86 feature in QEMU), a block whose later
// instructions a store overwrites runs its old translation to its end. The helper's check
// (tb_invalidate_phys_page_fast) is taken here first: when the store overwrites an
// instruction after its own in the running block, which the core knows, the block is
// invalidated and left before the store, as QEMU does for x86, and the store runs again in a
// block of one instruction (cflags_next_tb = 1); the rest of the block is translated anew.
//
// The helper also builds a "page collection" of page locks around its check, a tree made with a
// few allocations and freed again. The engine runs each instance on one thread, and in that
// release the collection is only ever handed back to the unlock, so it is a token here.
//
// The same mark tells the core which pages the program writes: watch_stores marks every page
// (tlb_reset_dirty over the whole memory) as watched; a store to a watched page takes the
// helper, which tells the observer and takes the mark off the page's entry (tlb_set_dirty, by
// its address: the core has no MMU on, so address and physical address are one) unless the page
// holds code. An entry that does not match stays marked: the page's stores stay slow, and
// are told no more.
//
// All of this holds only for the verified release and the x86-64 layout of its structures
// (checked at run time where it can be); any other build gets the library's own functions.
#include "core/unicorn_store_path.h"

#include <dlfcn.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

namespace ev40 {
namespace {

// uc_version: major, minor and patch from bit 24 down, then an extra byte.
constexpr unsigned kVerifiedRelease = (2u << 24) | (0u << 16) | (1u << 8);

bool is_verified_release()
{
    static const bool verified = (uc_version(nullptr, nullptr) & ~0xffu) == kVerifiedRelease;
    return verified;
}

template <typename T>
T field(const void* object, ptrdiff_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const char*>(object) + offset, sizeof value);
    return value;
}

template <typename T>
void set_field(void* object, ptrdiff_t offset, T value)
{
    std::memcpy(static_cast<char*>(object) + offset, &value, sizeof value);
}

// Where the x86-64 build of that release keeps the mapped regions in its engine and the
// bounds in each region, the engine's CPU, and in the CPU its engine and the flags of the next
// block it translates.
struct Layout {
    static constexpr ptrdiff_t kRegions = 0x748;     // uc_struct: MemoryRegion**, sorted by address
    static constexpr ptrdiff_t kCount = 0x750;       // uint32_t
    static constexpr ptrdiff_t kTriedFirst = 0x754;  // uint32_t, the index looked at first
    static constexpr ptrdiff_t kStart = 0x40;        // in a region: uint64_t
    static constexpr ptrdiff_t kEnd = 0x90;          // uint64_t, one past its last byte
    static constexpr uint32_t kMostRegions = 64;
    static constexpr ptrdiff_t kCpu = 0x180;           // uc_struct: CPUState*
    static constexpr ptrdiff_t kCpuEngine = 0x81a8;    // CPUState: uc_struct*
    static constexpr ptrdiff_t kNextBlockFlags = 0x18;  // CPUState: cflags_next_tb, -1 for none
    static constexpr ptrdiff_t kCoreRegisters = 0x96f0;  // from the CPUState: the ARM state's regs[16]
};

constexpr int kPageWrite = 2;             // PAGE_WRITE
constexpr uint32_t kOneInstruction = 1;  // a cflags_next_tb of one instruction, nothing else

// The library's functions this takes from it by name: its own in place of which these stand,
// and those that reach into its TLB and translations.
struct Library {
    void (*set_page)(void*, uint32_t, uint64_t, uint32_t, int, int, uint32_t);
    void (*protect_code)(void*, uint64_t);
    void (*unprotect_code)(void*, uint64_t);
    void (*invalidate_page_fast)(void*, void*, uint64_t, int, uintptr_t);
    void* (*lock_collection)(void*, uint64_t, uint64_t);
    void (*unlock_collection)(void*);
    void (*set_dirty)(void*, uint32_t);             // tlb_set_dirty(cpu, vaddr)
    void (*reset_dirty)(void*, uintptr_t, uintptr_t);  // tlb_reset_dirty(cpu, host start, length)
    void* (*ram_pointer)(void*, void*, uint64_t);      // qemu_map_ram_ptr(uc, NULL, ram_addr)
    bool (*restore_state)(void*, uintptr_t, bool);     // cpu_restore_state(cpu, host pc, will exit)
    void (*exit_loop)(void*);                          // cpu_loop_exit_noexc(cpu): does not return

    bool complete() const
    {
        return set_page && protect_code && unprotect_code && invalidate_page_fast && lock_collection &&
               unlock_collection && set_dirty && reset_dirty && ram_pointer && restore_state && exit_loop;
    }
};

template <typename Function>
void find(Function& f, const char* name, bool own)
{
    f = reinterpret_cast<Function>(dlsym(own ? RTLD_NEXT : RTLD_DEFAULT, name));
}

const Library& library()
{
    static const Library lib = [] {
        Library l{};
        find(l.set_page, "tlb_set_page_with_attrs_arm", true);
        find(l.protect_code, "tlb_protect_code_arm", true);
        find(l.unprotect_code, "tlb_unprotect_code_arm", true);
        find(l.invalidate_page_fast, "tb_invalidate_phys_page_fast_arm", true);
        find(l.lock_collection, "page_collection_lock_arm", true);
        find(l.unlock_collection, "page_collection_unlock_arm", true);
        find(l.set_dirty, "tlb_set_dirty_arm", false);
        find(l.reset_dirty, "tlb_reset_dirty_arm", false);
        find(l.ram_pointer, "qemu_map_ram_ptr_arm", false);
        find(l.restore_state, "cpu_restore_state_arm", false);
        find(l.exit_loop, "cpu_loop_exit_noexc_arm", false);
        return l;
    }();
    return lib;
}

// An engine whose stores to its writable memory take the fast path, and which pages of that
// memory hold code.
struct Engine {
    uc_engine* uc;
    void* cpu;
    MappedMemory memory;
    unsigned page_bits;
    std::vector<bool> code_pages;
    std::vector<bool> watched_pages;
    StoreObserver* observer;

    // The page of the memory at `ram_addr`, the library's address of it, if it is there.
    bool page_of(uint64_t ram_addr, uint32_t& page) const
    {
        const auto* host = static_cast<const uint8_t*>(library().ram_pointer(uc, nullptr, ram_addr));
        if (!host || host < memory.host || host >= memory.host + memory.size) return false;
        page = uint32_t(host - memory.host) >> page_bits;
        return true;
    }
    // Elsewhere than in the memory, the library's own marks are kept.
    bool keeps_mark(uint64_t address) const
    {
        if (address - memory.base >= memory.size) return true;
        const uint32_t page = uint32_t(address - memory.base) >> page_bits;
        return code_pages[page] || watched_pages[page];
    }
};

std::mutex engines_mutex;
std::vector<Engine*> engines;

Engine* engine_of(const void* uc)
{
    std::lock_guard lock(engines_mutex);
    for (Engine* e : engines)
        if (e->uc == uc) return e;
    return nullptr;
}

Engine* engine_of_cpu(const void* cpu)
{
    std::lock_guard lock(engines_mutex);
    for (Engine* e : engines)
        if (e->cpu == cpu) return e;
    return nullptr;
}

struct StoreSite {
    void* cpu;
    uc_engine* uc;
    uintptr_t retaddr;
};

uint32_t store_pc(void* context)
{
    const StoreSite& site = *static_cast<StoreSite*>(context);
    library().restore_state(site.cpu, site.retaddr, true);
    uint32_t pc = 0;
    uc_reg_read(site.uc, UC_ARM_REG_PC, &pc);
    return pc;
}

char collection_token;

}  // namespace

// Unicorn 2.0.1 looks up the region of every access on its slow path: it tries the region at
// one index of its table, then searches the table. That release never sets the index, so the
// region tried is always the lowest (the ROM here) and each slow access pays the search. The
// lookup checks the bounds of the region it tries before it takes it, so any index there is
// sound. The index is set only where the table holds the region just mapped at its address;
// anywhere else the engine is left as it is.
void look_up_region_first(uc_engine* uc, uint64_t base, uint64_t size)
{
#if defined(__x86_64__)
    if (!is_verified_release()) return;
    const uint32_t count = field<uint32_t>(uc, Layout::kCount);
    const auto regions = field<void* const*>(uc, Layout::kRegions);
    if (count == 0 || count > Layout::kMostRegions || !regions) return;
    for (uint32_t i = 0; i < count; ++i) {
        if (field<uint64_t>(regions[i], Layout::kStart) != base ||
            field<uint64_t>(regions[i], Layout::kEnd) != base + size)
            continue;
        set_field(uc, Layout::kTriedFirst, i);
        return;
    }
#else
    (void)uc, (void)base, (void)size;
#endif
}

bool take_fast_store_path(uc_engine* uc, MappedMemory memory, StoreObserver& observer)
{
#if defined(__x86_64__)
    if (!is_verified_release() || !library().complete()) return false;
    // The CPU exists once memory is mapped; it points back at its engine, and has no flags
    // waiting for its next block.
    void* cpu = field<void*>(uc, Layout::kCpu);
    if (!cpu || field<void*>(cpu, Layout::kCpuEngine) != uc || field<uint32_t>(cpu, Layout::kNextBlockFlags) != UINT32_MAX)
        return false;
    uint32_t page_size = 0;
    if (uc_ctl_get_page_size(uc, &page_size) != UC_ERR_OK || page_size == 0 || (page_size & (page_size - 1)))
        return false;
    auto* e = new Engine{uc, cpu, memory, unsigned(std::countr_zero(page_size)), {}, {}, &observer};
    e->code_pages.assign((memory.size >> e->page_bits) + 1, false);
    e->watched_pages.assign(e->code_pages.size(), true);
    std::lock_guard lock(engines_mutex);
    engines.push_back(e);
    return true;
#else
    (void)uc, (void)memory, (void)observer;
    return false;
#endif
}

void release_fast_store_path(uc_engine* uc)
{
    std::lock_guard lock(engines_mutex);
    const auto e = std::find_if(engines.begin(), engines.end(), [&](const Engine* x) { return x->uc == uc; });
    if (e == engines.end()) return;
    delete *e;
    engines.erase(e);
}

void watch_stores(uc_engine* uc)
{
    Engine* e = engine_of(uc);
    if (!e) return;
    e->watched_pages.assign(e->watched_pages.size(), true);
    library().reset_dirty(e->cpu, uintptr_t(e->memory.host), e->memory.size);
}

const uint32_t* core_registers_in_place(uc_engine* uc)
{
#if defined(__x86_64__)
    if (!is_verified_release()) return nullptr;
    const void* cpu = field<void*>(uc, Layout::kCpu);
    if (!cpu) return nullptr;
    const auto* regs = reinterpret_cast<const uint32_t*>(static_cast<const char*>(cpu) + Layout::kCoreRegisters);
    // Each of r0-r14 written with a value of its own must be read there, then put back; the PC
    // is compared as it is.
    static const int kIds[15] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                                 UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                                 UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
    bool found = true;
    for (int i = 0; i < 15; ++i) {
        uint32_t saved = 0, probe = 0xe5a00000u | uint32_t(i) << 4;
        if (uc_reg_read(uc, kIds[i], &saved) != UC_ERR_OK || uc_reg_write(uc, kIds[i], &probe) != UC_ERR_OK) return nullptr;
        uint32_t there = 0;
        std::memcpy(&there, regs + i, sizeof there);
        found = found && there == probe;
        uc_reg_write(uc, kIds[i], &saved);
    }
    uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    return found && regs[15] == pc ? regs : nullptr;
#else
    (void)uc;
    return nullptr;
#endif
}

}  // namespace ev40

using ev40::library;

extern "C" void* page_collection_lock_arm(void* uc, uint64_t start, uint64_t end)
{
    if (ev40::is_verified_release()) return &ev40::collection_token;
    return library().lock_collection(uc, start, end);
}

extern "C" void page_collection_unlock_arm(void* collection)
{
    if (ev40::is_verified_release()) return;
    library().unlock_collection(collection);
}

extern "C" void tlb_set_page_with_attrs_arm(void* cpu, uint32_t vaddr, uint64_t paddr, uint32_t attrs, int prot,
                                            int mmu_idx, uint32_t size)
{
    library().set_page(cpu, vaddr, paddr, attrs, prot, mmu_idx, size);
    if (!(prot & ev40::kPageWrite)) return;
    const ev40::Engine* e = ev40::engine_of_cpu(cpu);
    if (e && !e->keeps_mark(paddr)) library().set_dirty(cpu, vaddr);
}

extern "C" void tlb_protect_code_arm(void* uc, uint64_t ram_addr)
{
    library().protect_code(uc, ram_addr);
    ev40::Engine* e = ev40::engine_of(uc);
    uint32_t page = 0;
    if (!e || !e->page_of(ram_addr, page)) return;
    e->code_pages[page] = true;
    library().reset_dirty(e->cpu, uintptr_t(e->memory.host + (uintptr_t(page) << e->page_bits)),
                          uintptr_t(1) << e->page_bits);
}

extern "C" void tlb_unprotect_code_arm(void* uc, uint64_t ram_addr)
{
    library().unprotect_code(uc, ram_addr);
    ev40::Engine* e = ev40::engine_of(uc);
    uint32_t page = 0;
    if (e && e->page_of(ram_addr, page)) e->code_pages[page] = false;
}

extern "C" void tb_invalidate_phys_page_fast_arm(void* uc, void* pages, uint64_t start, int len, uintptr_t retaddr)
{
    ev40::Engine* e = ev40::engine_of(uc);
    const auto* host = e ? static_cast<const uint8_t*>(library().ram_pointer(uc, nullptr, start)) : nullptr;
    if (!host || host < e->memory.host || host >= e->memory.host + e->memory.size) {
        library().invalidate_page_fast(uc, pages, start, len, retaddr);
        return;
    }
    const uint32_t address = e->memory.base + uint32_t(host - e->memory.host);
    const uint32_t page = uint32_t(host - e->memory.host) >> e->page_bits;
    if (e->watched_pages[page]) {
        e->watched_pages[page] = false;
        e->observer->on_watched_store(address);
        if (!e->code_pages[page]) {
            library().set_dirty(e->cpu, address & ~((uint32_t(1) << e->page_bits) - 1));
            return;
        }
    }
    // Asked before the store is made and before its blocks go: the core reads the code as it ran.
    ev40::StoreSite site{e->cpu, e->uc, retaddr};
    const bool overtaken = e->observer->on_store_into_code(address, unsigned(len), ev40::store_pc, &site);
    library().invalidate_page_fast(uc, pages, start, len, retaddr);
    if (!overtaken) return;
    ev40::set_field(e->cpu, ev40::Layout::kNextBlockFlags, ev40::kOneInstruction);
    library().exit_loop(e->cpu);
}
