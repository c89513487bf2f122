// ZDMA0 block copy in byte units, whole-service mode, polled for its end.
#include "zdma_copy.h"

#include "common_types.h"
#include "s3c44b0x.h"

#define ZDMA_DIRECTION_SHIFT 28
#define ZDMA_ADDRESS_MASK 0x0fffffffu
#define ZDIDES_OPTION 0x80000000u
#define ZDICNT_MODES 0x24000000u // whole service, unit transfer, polling, no auto-reload
#define ZDICNT_ENABLE 0x00100000u
#define ZDICNT_COUNT_MASK 0x000fffffu
#define ZDCON_START 0x1u

extern "C" {

void zdma_copy(const uint8 *src, uint8 *dst, uint32 count, uint8 direction)
{
    // A zero count would leave the outcome to the chip; a count beyond the 20-bit field
    // would reach the mode bits. Neither moves anything.
    if (count == 0 || count > ZDICNT_COUNT_MASK) {
        return;
    }
    const uint32 dir = static_cast<uint32>(direction) << ZDMA_DIRECTION_SHIFT;
    ZDISRC0 = dir | (reinterpret_cast<uint32>(src) & ZDMA_ADDRESS_MASK);
    ZDIDES0 = ZDIDES_OPTION | dir | (reinterpret_cast<uint32>(dst) & ZDMA_ADDRESS_MASK);
    ZDICNT0 = ZDICNT_MODES | count;
    // Enabled in a write of its own, once count and modes are in place.
    ZDICNT0 |= ZDICNT_ENABLE;
    ZDCON0 = ZDCON_START;
    while ((ZDCCNT0 & ZDICNT_COUNT_MASK) != 0) {
    }
}

}
