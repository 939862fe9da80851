/*
 * Turns each security-module request into a filled record and issues it through a replaceable
 * table of open, ioctl and close functions. The functions that take a key type first look up its
 * OTP slot and then go through the plain address-based ones. The table is the only shared state,
 * and each call works on a copy taken under its mutex. Descriptors stay with the caller, who
 * opens, passes and closes them.
 */
#include "protect/hsm_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <mutex>

namespace {

int32_t osOpen(const char* pszPath, int32_t s32Flags) { return ::open(pszPath, s32Flags); }

// Gives the variadic ioctl a fixed signature that fits the port table.
int32_t osIoctl(int32_t s32Fd, uint64_t u64Request, void* pvArg) {
  return ::ioctl(s32Fd, static_cast<unsigned long>(u64Request), pvArg);
}

int32_t osClose(int32_t s32Fd) { return ::close(s32Fd); }

constexpr HsmDevicePort kOsPort = {osOpen, osIoctl, osClose};

// The port is swapped at most at start-up, but a copy under a lock keeps a
// half-written record from ever being called through.
std::mutex g_portMutex;
HsmDevicePort g_stPort = kOsPort;

// Reduces the driver's answer to two results: a negative value becomes HSM_FAIL, and zero or any
// positive value becomes HSM_OK. The port is copied first, so the lock is not held during the
// ioctl and a slow request does not block other threads.
int32_t issue(int32_t s32Fd, uint32_t u32Request, void* pvRecord) {
  const HsmDevicePort stPort = hsm_get_device_port();
  return stPort.pfnIoctl(s32Fd, u32Request, pvRecord) < 0 ? HSM_FAIL : HSM_OK;
}

struct OtpSlot {
  uint32_t u32Address;
  uint32_t u32TypeField;
};

// For an unknown key type the slot stays unwritten, so callers must test the result before reading
// it.
bool otpSlot(uint32_t u32KeyType, OtpSlot* pstSlot) {
  switch (u32KeyType) {
    case HSM_KEY_TYPE_1: *pstSlot = {HSM_OTP_ADDR_KEY_TYPE_1, HSM_OTP_TYPE_FIELD_KEY_TYPE_1}; return true;
    case HSM_KEY_TYPE_2: *pstSlot = {HSM_OTP_ADDR_KEY_TYPE_2, HSM_OTP_TYPE_FIELD_KEY_TYPE_2}; return true;
    default: return false;
  }
}

}  // namespace

extern "C" {

void hsm_set_device_port(const HsmDevicePort* pstPort) {
  std::lock_guard lock(g_portMutex);
  // A table lacking any of the three functions is not merged with the current one; the operating
  // system's port is restored whole. Passing null does the same.
  const bool bComplete = pstPort != nullptr && pstPort->pfnOpen && pstPort->pfnIoctl && pstPort->pfnClose;
  g_stPort = bComplete ? *pstPort : kOsPort;
}

HsmDevicePort hsm_get_device_port(void) {
  std::lock_guard lock(g_portMutex);
  return g_stPort;
}

// Returns the port's raw result, a descriptor or a negative value, and not HSM_OK or HSM_FAIL.
int32_t hsm_device_open(const char* pszPath, int32_t s32Flags) {
  return hsm_get_device_port().pfnOpen(pszPath, s32Flags);
}

int32_t hsm_device_close(int32_t s32Fd) { return hsm_get_device_port().pfnClose(s32Fd); }

int32_t hsm_set_key(int32_t s32Fd, uint32_t u32Request, uint32_t u32TypeField, uint32_t u32Address,
                    uint32_t u32Length) {
  // Zeroing the record first keeps stack contents out of whatever fields are not assigned. The
  // request passes an address and a length, not key bytes.
  HsmOtpKeyRecord stRecord = {};
  stRecord.u32Address = u32Address;
  stRecord.u32KeyLength = u32Length;
  stRecord.u32TypeField = u32TypeField;
  return issue(s32Fd, u32Request, &stRecord);
}

int32_t hsm_set_key_from_otp(int32_t s32Fd, uint32_t u32KeyType, uint32_t u32Request, uint32_t u32Length) {
  OtpSlot stSlot;
  if (!otpSlot(u32KeyType, &stSlot)) return HSM_FAIL;
  return hsm_set_key(s32Fd, u32Request, stSlot.u32TypeField, stSlot.u32Address, u32Length);
}

// The caller's record goes to the device by pointer, without a copy, so it must stay valid until
// the call returns.
int32_t hsm_run_aes(int32_t s32Fd, uint32_t u32Request, HsmAesRecord* pstRecord) {
  if (pstRecord == nullptr) return HSM_FAIL;
  return issue(s32Fd, u32Request, pstRecord);
}

int32_t hsm_run_aes_by_kt(int32_t s32Fd, uint32_t u32Request, HsmAesKtRecord* pstRecord) {
  if (pstRecord == nullptr) return HSM_FAIL;
  return issue(s32Fd, u32Request, pstRecord);
}

int32_t hsm_write(int32_t s32Fd, uint32_t u32Request, uint32_t u32Address, const uint8_t* pbyData, uint32_t u32Length) {
  HsmOtpWriteRecord stRecord = {};
  stRecord.u32Address = u32Address;
  // The record carries the data's address as a 64-bit integer, so pbyData must stay readable until
  // the ioctl returns.
  stRecord.u64DataPtr = reinterpret_cast<uintptr_t>(pbyData);
  stRecord.u32DataLength = u32Length;
  // Descriptors of zero or below are refused before any request is issued.
  if (s32Fd <= 0) return HSM_FAIL;
  return issue(s32Fd, u32Request, &stRecord);
}

int32_t hsm_write_otp(int32_t s32Fd, uint32_t u32KeyType, uint32_t u32Request, const uint8_t* pbyData,
                      uint32_t u32Length) {
  OtpSlot stSlot;
  if (!otpSlot(u32KeyType, &stSlot)) return HSM_FAIL;
  return hsm_write(s32Fd, u32Request, stSlot.u32Address, pbyData, u32Length);
}

int32_t hsm_get_version(int32_t s32Fd, uint32_t u32Request, uint32_t* pu32Out1, uint32_t* pu32Out2,
                        uint32_t* pu32Out3) {
  HsmVersionRecord stRecord = {};
  // The outputs are written only after a successful request; on failure they keep their old
  // values. Each may be null when the caller does not need it.
  if (issue(s32Fd, u32Request, &stRecord) != HSM_OK) return HSM_FAIL;
  if (pu32Out1) *pu32Out1 = stRecord.au32Version[0];
  if (pu32Out2) *pu32Out2 = stRecord.au32Version[1];
  if (pu32Out3) *pu32Out3 = stRecord.au32Version[2];
  return HSM_OK;
}

}  // extern "C"
