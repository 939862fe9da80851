/** @file platform/hsm/hsm_soft.h
 * @brief A software stand-in for the security-module device, in
 * libhsm_soft.so.
 *
 * @code
 * #include "platform/hsm/hsm_soft.h"   // link: -lhsm_soft
 * @endcode
 *
 * Once installed, the process's requests to "/dev/ovu_hsm" are answered in
 * software: AES-128-CBC runs with the record's key or with the key last
 * loaded from the one-time-programmable store, OTP reads and writes against
 * a store file, and the device version. Every other path and descriptor
 * goes to the system. It plugs into the device port of the recording
 * library loaded in the process (protect/hsm_port.h). */
#ifndef MP4MUX_PLATFORM_HSM_SOFT_H
#define MP4MUX_PLATFORM_HSM_SOFT_H

#include <stdint.h>

#include "common/mp4mux_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Bytes of the OTP store; addresses at or beyond it are refused. */
#define HSM_SOFT_OTP_SIZE 0x200

/** Installs the module with the file that holds its OTP store (created on
 * the first OTP write). Call before ovu_ksc_5078_init().
 * @return 0, or -1 for a missing or over-long path. */
MP4MUX_API int32_t hsm_soft_install(const char* pszOtpPath);

/** Gives the device back to the system and forgets the loaded key. */
MP4MUX_API void hsm_soft_uninstall(void);

#ifdef __cplusplus
}
#endif

#endif
