/* The thin request layer over the security-module device: each function
 * fills the record of one request (platform/hsm/hsm_device.h) and issues it
 * through the device port (protect/hsm_port.h). */
#ifndef MP4MUX_PROTECT_HSM_DEVICE_H
#define MP4MUX_PROTECT_HSM_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#include "platform/hsm/hsm_device.h"
#include "protect/hsm_port.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Device layer results. */
enum { HSM_OK = 0, HSM_FAIL = 1 };

int32_t hsm_device_open(const char* pszPath, int32_t s32Flags);
int32_t hsm_device_close(int32_t s32Fd);

int32_t hsm_set_key(int32_t s32Fd, uint32_t u32Request, uint32_t u32TypeField, uint32_t u32Address, uint32_t u32Length);
int32_t hsm_set_key_from_otp(int32_t s32Fd, uint32_t u32KeyType, uint32_t u32Request, uint32_t u32Length);
int32_t hsm_run_aes(int32_t s32Fd, uint32_t u32Request, HsmAesRecord* pstRecord);
int32_t hsm_run_aes_by_kt(int32_t s32Fd, uint32_t u32Request, HsmAesKtRecord* pstRecord);
int32_t hsm_write(int32_t s32Fd, uint32_t u32Request, uint32_t u32Address, const uint8_t* pbyData, uint32_t u32Length);
int32_t hsm_write_otp(int32_t s32Fd, uint32_t u32KeyType, uint32_t u32Request, const uint8_t* pbyData,
                      uint32_t u32Length);
int32_t hsm_get_version(int32_t s32Fd, uint32_t u32Request, uint32_t* pu32Out1, uint32_t* pu32Out2, uint32_t* pu32Out3);

#ifdef __cplusplus
}
#endif

#endif
