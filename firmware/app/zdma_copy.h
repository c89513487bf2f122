// The one way the firmware drives ZDMA0: a byte-unit block copy, started on the idle channel
// and awaited, so that the channel is idle again on return.
#ifndef ZDMA_COPY_H
#define ZDMA_COPY_H

#include "common_types.h"

// Address direction of both ends of a transfer (the channel's 2-bit direction code).
#define ZDMA_ASCENDING 1  // from the lowest address up
#define ZDMA_DESCENDING 2 // from the highest address down

extern "C" {

// Copies count bytes from src to dst. With ZDMA_DESCENDING, src and dst are the addresses of
// the last byte of each block, which is moved first. A count of 0, or one above the
// channel's 20-bit count (0xfffff), does nothing.
void zdma_copy(const uint8 *src, uint8 *dst, uint32 count, uint8 direction);

}

#endif
