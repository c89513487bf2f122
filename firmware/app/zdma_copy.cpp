// ZDMA0 block copy in byte units, whole-service mode, polled for its end.
#include "zdma_copy.h"

#include "common_types.h"
#include "s3c44b0x.h"

#define ZDIDES_OPTION (2u << ZDIDES0_OPT_SHIFT)
// polling, no auto-reload
#define ZDICNT_MODES \
    ((ZDICNT0_QTY_WHOLE_SERVICE << ZDICNT0_QTY_SHIFT) | (ZDICNT0_TMD_UNIT << ZDICNT0_TMD_SHIFT))

extern "C" {

void zdma_copy(const uint8 *src, uint8 *dst, uint32 count, uint8 direction)
{
    // A zero count would leave the outcome to the chip; a count beyond the 20-bit field
    // would reach the mode bits. Neither moves anything.
    if (count == 0 || count > ZDICNT0_CNT_MASK) {
        return;
    }
    const uint32 dir = static_cast<uint32>(direction);
    ZDISRC0 = (dir << ZDISRC0_DAL_SHIFT) | (reinterpret_cast<uint32>(src) & ZDISRC0_ADDR_MASK);
    ZDIDES0 = ZDIDES_OPTION | (dir << ZDIDES0_DAL_SHIFT) | (reinterpret_cast<uint32>(dst) & ZDIDES0_ADDR_MASK);
    ZDICNT0 = ZDICNT_MODES | count;
    // Enabled in a write of its own, once count and modes are in place.
    ZDICNT0 |= ZDICNT0_EN_MASK;
    ZDCON0 = ZDCON0_CMD_START << ZDCON0_CMD_SHIFT;
    while ((ZDCCNT0 & ZDCCNT0_CNT_MASK) != 0) {
    }
}

}
