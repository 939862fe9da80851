/** @file protect/hsm_port.h
 * @brief The device port: where the recording library's requests to the
 * security module ("/dev/ovu_hsm") go.
 *
 * @code
 * #include "protect/hsm_port.h"
 * @endcode
 *
 * The requests and their records are those of platform/hsm/hsm_device.h.
 * The default port is the operating system's open, ioctl and close. A
 * stand-in for the device (platform/hsm/hsm_soft.h) takes its place; set it
 * before ovu_ksc_5078_init() and restore it after ovu_ksc_5078_close(). */
#ifndef MP4MUX_PROTECT_HSM_PORT_H
#define MP4MUX_PROTECT_HSM_PORT_H

#include <stdint.h>

#include "common/mp4mux_export.h"
#include "platform/hsm/hsm_device.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The three device operations, shaped like open(2), ioctl(2) and close(2). */
typedef struct HsmDevicePort {
  int32_t (*pfnOpen)(const char* pszPath, int32_t s32Flags);            /**< a descriptor, or -1 */
  int32_t (*pfnIoctl)(int32_t s32Fd, uint64_t u64Request, void* pvArg); /**< 0, or -1 */
  int32_t (*pfnClose)(int32_t s32Fd);                                   /**< 0, or -1 */
} HsmDevicePort;

/** Routes the library's device requests through pstPort (copied); NULL
 * restores the operating system's port. Not synchronised with requests in
 * flight. */
MP4MUX_API void hsm_set_device_port(const HsmDevicePort* pstPort);
/** The port in use. */
MP4MUX_API HsmDevicePort hsm_get_device_port(void);

#ifdef __cplusplus
}
#endif

#endif
