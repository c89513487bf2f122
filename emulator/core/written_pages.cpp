/*
 * Stamps each page with the moment of its last noted write; a page counts as written since a
 * moment when its stamp is larger.
 */
#include "core/written_pages.h"

#include <algorithm>
#include <atomic>

namespace ev40 {

namespace {
std::atomic<uint64_t> last_moment{0};
}  // namespace

WrittenPages::WrittenPages(uint32_t size, bool core_stores)
    : written_((size + kPageBytes - 1) >> kPageBits), now_(++last_moment), replaced_(now_), all_noted_(!core_stores)
{
    note_all();
}

void WrittenPages::note_all()
{
    std::fill(written_.begin(), written_.end(), now_);
    replaced_ = now_;
    advance();
}

uint64_t WrittenPages::moment()
{
    // With now_ at 5, this returns 5: earlier stamps of 5 do not exceed it, later ones of 6 do.
    const uint64_t m = now_;
    advance();
    return m;
}

void WrittenPages::watch_stores_with(std::function<void()> watch_again)
{
    watch_again_ = std::move(watch_again);
    all_noted_ = bool(watch_again_);
    note_all();
}

void WrittenPages::advance()
{
    now_ = ++last_moment;
    if (watch_again_) watch_again_();
}

}  // namespace ev40
