/* CRC-32 (IEEE 802.3, reflected, as zlib's crc32): the check value of the
 * recovery records, made while recording and tested by repair. */
#ifndef MP4MUX_ENGINE_MUX_CRC32_H
#define MP4MUX_ENGINE_MUX_CRC32_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The CRC continued from u32Crc (start with 0), the fastest way this
 * processor offers. */
uint32_t muxCrc32(uint32_t u32Crc, const uint8_t* pbyData, size_t size);

/* The ways to the same CRC: tables (anywhere); carry-less multiply folding
 * (x86-64 with PCLMULQDQ); the CRC32 instructions (AArch64 with the CRC
 * extension). */
typedef enum MuxCrcWay { MUX_CRC_TABLES = 0, MUX_CRC_CLMUL = 1, MUX_CRC_ARMV8 = 2, MUX_CRC_WAYS = 3 } MuxCrcWay;

/* 1 when this build and processor can take eWay. */
int32_t muxCrc32Available(MuxCrcWay eWay);
/* The CRC along eWay (the tables where eWay is not available): for the
 * tests and benchmarks, which check every way a machine has. */
uint32_t muxCrc32Way(MuxCrcWay eWay, uint32_t u32Crc, const uint8_t* pbyData, size_t size);

#ifdef __cplusplus
}
#endif

#endif
