// A bitwise CRC-32 (the reflected 0xEDB88320 polynomial) over a buffer in SDRAM, many times.
#include "semihost.h"

#define BUFFER_BYTES (64 * 1024)
#ifndef ROUNDS
#define ROUNDS 400
#endif

static uint8_t buffer[BUFFER_BYTES];

static uint32_t crc32(const uint8_t* data, uint32_t length, uint32_t crc)
{
    crc = ~crc;
    for (uint32_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & -(crc & 1u));
    }
    return ~crc;
}

int main(void)
{
    uint32_t seed = 1;
    for (uint32_t i = 0; i < BUFFER_BYTES; ++i) buffer[i] = (uint8_t)(next_random(&seed) >> 24);
    uint32_t crc = 0;
    for (int round = 0; round < ROUNDS; ++round) crc = crc32(buffer, BUFFER_BYTES, crc);
    report_and_exit("crc", crc);
}
