/*
 * Answers requests on the security-module device path in software, through an open/ioctl/close
 * table handed to the device port. softOpen records each descriptor it gives out for that path,
 * and softIoctl uses the record to choose between serve and the system's ioctl. The handlers
 * behind serve share g_hsm: loadKey copies a key from the store file into it and runByKeyTable
 * ciphers with that key, so a load has to succeed before the first key-table run. The mutex stays
 * held for a whole served request, so these run one at a time.
 */
#include "platform/hsm/hsm_soft.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/hsm/hsm_device.h"
#include "protect/hsm_port.h"

namespace {

constexpr uint32_t kAesKeySize = 16;
constexpr uint32_t kAesBlockSize = 16;
constexpr uint32_t kVersion[3] = {1, 0, 0};
constexpr mode_t kStoreMode = 0600;

struct SoftHsm {
  std::mutex mutex;
  std::string otpPath;
  std::array<uint8_t, HSM_FIELD_SIZE> abyOtpKey{};
  uint32_t u32OtpKeyLength = 0;
  std::set<int32_t> devices;  // descriptors handed out for the device path
};

SoftHsm g_hsm;

// Gives the handlers the ioctl convention: -1 as the result, the reason in errno.
int32_t fail(int32_t s32Errno) {
  errno = s32Errno;
  return -1;
}

bool otpRangeOk(uint32_t u32Address, uint32_t u32Length) {
  // The address test comes first so that the subtraction cannot wrap, and subtracting avoids the
  // overflow that address + length could have. At address 0x1F0 a length of 16 passes (0x200 -
  // 0x1F0 = 16) and 17 fails.
  return u32Length >= 1 && u32Address < HSM_SOFT_OTP_SIZE && u32Length <= HSM_SOFT_OTP_SIZE - u32Address;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* pstCtx) const { EVP_CIPHER_CTX_free(pstCtx); }
};

// The record's buffers: the source length a multiple of the AES block, the
// destination at least as long (0 standing for the source length).
int32_t runCbc(uint32_t u32OpWord, const uint8_t* pbyKey, const uint8_t* pbyIv, uint64_t u64Src, uint32_t u32SrcLength,
               uint64_t u64Dst, uint32_t u32DstLength) {
  int32_t s32Encrypt;
  if (u32OpWord == HSM_OP_WORD_ENCRYPT) {
    s32Encrypt = 1;
  } else if (u32OpWord == HSM_OP_WORD_DECRYPT) {
    s32Encrypt = 0;
  } else {
    return fail(EINVAL);
  }
  const uint32_t u32Capacity = u32DstLength == 0 ? u32SrcLength : u32DstLength;
  // The INT_MAX bound protects the cast below, as EVP_CipherUpdate takes its length as an int.
  if (u64Src == 0 || u64Dst == 0 || u32SrcLength == 0 || u32SrcLength % kAesBlockSize != 0 ||
      u32Capacity < u32SrcLength || u32SrcLength > INT_MAX) {
    return fail(EINVAL);
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  // The record carries addresses as 64-bit integers; they can be used directly because the request
  // is served inside the calling process.
  const auto* pbySrc = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(u64Src));
  auto* pbyDst = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(u64Dst));
  int s32Out = 0;
  int s32Final = 0;
  // With padding off, the output is exactly as long as the input; left on, encrypting 32 bytes
  // would write 48 and overrun a destination of equal size. The chain stops at the first failure,
  // so a null context is never used.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, pbyKey, pbyIv, s32Encrypt) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), pbyDst, &s32Out, pbySrc, static_cast<int>(u32SrcLength)) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), pbyDst + s32Out, &s32Final) != 1) {
    return fail(EIO);
  }
  return 0;
}

int32_t runWithKey(const HsmAesRecord* pstRecord) {
  // EVP_aes_128_cbc reads 16 bytes of key and of IV without being told a length, so other lengths
  // are refused here.
  if (pstRecord->u32KeyLength != kAesKeySize || pstRecord->u32IvLength != kAesBlockSize) return fail(EINVAL);
  return runCbc(pstRecord->u32OpWord, pstRecord->abyKey, pstRecord->abyIv, pstRecord->u64SrcPtr,
                pstRecord->u32SrcLength, pstRecord->u64DstPtr, pstRecord->u32DstLength);
}

int32_t runByKeyTable(const HsmAesKtRecord* pstRecord) {
  // The length is 0 until a load succeeds. loadKey also accepts keys of other lengths, and those
  // end here with ENOKEY too.
  if (g_hsm.u32OtpKeyLength != kAesKeySize) return fail(ENOKEY);
  if (pstRecord->u32IvLength != kAesBlockSize) return fail(EINVAL);
  return runCbc(pstRecord->u32OpWord, g_hsm.abyOtpKey.data(), pstRecord->abyIv, pstRecord->u64SrcPtr,
                pstRecord->u32SrcLength, pstRecord->u64DstPtr, pstRecord->u32DstLength);
}

int32_t loadKey(const HsmOtpKeyRecord* pstRecord) {
  // The first test keeps the read within abyKey, the second within the store.
  if (pstRecord->u32KeyLength > HSM_FIELD_SIZE || !otpRangeOk(pstRecord->u32Address, pstRecord->u32KeyLength)) {
    return fail(EINVAL);
  }
  const int32_t s32Fd = ::open(g_hsm.otpPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (s32Fd < 0) return fail(ENOKEY);
  // Reading into a local array leaves the previously loaded key in place when the read fails;
  // bytes past the key's length stay zero.
  std::array<uint8_t, HSM_FIELD_SIZE> abyKey{};
  const ssize_t got = ::pread(s32Fd, abyKey.data(), pstRecord->u32KeyLength, pstRecord->u32Address);
  ::close(s32Fd);
  // A store that never had this key written holds nothing to load.
  if (got != static_cast<ssize_t>(pstRecord->u32KeyLength)) return fail(ENOKEY);
  g_hsm.abyOtpKey = abyKey;
  g_hsm.u32OtpKeyLength = pstRecord->u32KeyLength;
  return 0;
}

int32_t writeOtp(const HsmOtpWriteRecord* pstRecord) {
  if (pstRecord->u64DataPtr == 0 || !otpRangeOk(pstRecord->u32Address, pstRecord->u32DataLength)) return fail(EINVAL);
  // Opened without O_TRUNC, so data at other addresses survives the write. A key already loaded
  // does not change until loadKey runs again.
  const int32_t s32Fd = ::open(g_hsm.otpPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kStoreMode);
  if (s32Fd < 0) return fail(EIO);
  const auto* pbyData = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(pstRecord->u64DataPtr));
  const ssize_t put = ::pwrite(s32Fd, pbyData, pstRecord->u32DataLength, pstRecord->u32Address);
  // Success needs both the full length written and a successful sync. The verdict waits until
  // after the close, so the descriptor is released either way and close cannot overwrite the errno
  // set by fail.
  const bool bSynced = ::fsync(s32Fd) == 0;
  ::close(s32Fd);
  return put == static_cast<ssize_t>(pstRecord->u32DataLength) && bSynced ? 0 : fail(EIO);
}

int32_t getVersion(HsmVersionRecord* pstRecord) {
  std::memcpy(pstRecord->au32Version, kVersion, sizeof(kVersion));
  return 0;
}

int32_t serve(uint64_t u64Request, void* pvArg) {
  // Checked once for all requests; the handlers dereference the record without a test of their
  // own.
  if (pvArg == nullptr) return fail(EFAULT);
  switch (u64Request) {
    case HSM_REQ_LOAD_KEY_FROM_OTP: return loadKey(static_cast<const HsmOtpKeyRecord*>(pvArg));
    case HSM_REQ_RUN_AES: return runWithKey(static_cast<const HsmAesRecord*>(pvArg));
    case HSM_REQ_RUN_AES_BY_KT: return runByKeyTable(static_cast<const HsmAesKtRecord*>(pvArg));
    case HSM_REQ_WRITE_OTP: return writeOtp(static_cast<const HsmOtpWriteRecord*>(pvArg));
    case HSM_REQ_GET_VERSION: return getVersion(static_cast<HsmVersionRecord*>(pvArg));
    default: return fail(ENOTTY);
  }
}

int32_t softOpen(const char* pszPath, int32_t s32Flags) {
  if (pszPath == nullptr || std::strcmp(pszPath, HSM_DEVICE_PATH) != 0) return ::open(pszPath, s32Flags);
  // A real descriptor keeps the numbers unique and lets close work as usual.
  const int32_t s32Fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (s32Fd < 0) return -1;
  std::lock_guard lock(g_hsm.mutex);
  g_hsm.devices.insert(s32Fd);
  return s32Fd;
}

int32_t softIoctl(int32_t s32Fd, uint64_t u64Request, void* pvArg) {
  {
    std::lock_guard lock(g_hsm.mutex);
    // serve runs under the lock because the handlers read and change g_hsm. The system's ioctl
    // below runs after the lock is released, so a slow device does not hold up other callers.
    if (g_hsm.devices.count(s32Fd) != 0) return serve(u64Request, pvArg);
  }
  return ::ioctl(s32Fd, static_cast<unsigned long>(u64Request), pvArg);
}

int32_t softClose(int32_t s32Fd) {
  {
    std::lock_guard lock(g_hsm.mutex);
    // Erased before the close: once closed, the number can be reused by another open, and a stale
    // entry would send that descriptor's requests to serve. Erasing an unknown descriptor does
    // nothing.
    g_hsm.devices.erase(s32Fd);
  }
  return ::close(s32Fd);
}

constexpr HsmDevicePort kSoftPort = {softOpen, softIoctl, softClose};

}  // namespace

extern "C" {

int32_t hsm_soft_install(const char* pszOtpPath) {
  if (pszOtpPath == nullptr || pszOtpPath[0] == '\0' || std::strlen(pszOtpPath) >= PATH_MAX) return -1;
  // The module needs only the built-in AES; reading the system's OpenSSL
  // configuration on first use would cost the recording's start more than
  // its first blocks take.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  {
    std::lock_guard lock(g_hsm.mutex);
    g_hsm.otpPath = pszOtpPath;
    g_hsm.abyOtpKey.fill(0);
    g_hsm.u32OtpKeyLength = 0;
  }
  // Installed last, so the first request through the port already finds the store path set and no
  // key left from an earlier install.
  hsm_set_device_port(&kSoftPort);
  return 0;
}

void hsm_soft_uninstall(void) {
  hsm_set_device_port(nullptr);
  std::lock_guard lock(g_hsm.mutex);
  g_hsm.otpPath.clear();
  g_hsm.abyOtpKey.fill(0);
  g_hsm.u32OtpKeyLength = 0;
}

}  // extern "C"
