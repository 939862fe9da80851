/*
 * Binds the recording library at run time instead of link time. openRecordingLibrary() fills a
 * table of function pointers and has to succeed before ProtectedLayer::open() may use that table.
 * The layer keeps a pointer to the table, not a copy, so the RecordingLibrary must outlive it.
 * Both return an empty string on success and a message otherwise. Neither closes its dlopen()
 * handle, so the library code behind the pointers stays mapped.
 */
#include "mp4rec/omx_link.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/hsm/hsm_device.h"

namespace mp4rec {

namespace {

// By their SONAMEs, which the runtime package installs (the bare .so names
// belong to the development package).
constexpr const char* kComponentLibrary = MP4REC_COMPONENT_LIBRARY;
constexpr const char* kSoftHsmLibrary = MP4REC_SOFT_HSM_LIBRARY;
constexpr uint32_t kFileSlots = KSC_MAX_FILES;

template <typename F>
bool lookUp(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  return out != nullptr;
}

std::string dlError(const std::string& what) {
  const char* error = dlerror();
  return what + ": " + (error ? error : "unknown error");
}

}  // namespace

std::string defaultLibDir() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  // readlink() writes no terminator, so the string is built from the length: /opt/rec/bin/mp4rec
  // gives /opt/rec/bin/../lib.
  if (n <= 0) return "../lib";
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.find_last_of('/') + 1) + "../lib";
}

std::string openRecordingLibrary(const std::string& libDir, RecordingLibrary& lib) {
  const std::string path = libDir + "/" + kComponentLibrary;
  // Global, so that the security module stand-in binds to this copy's
  // device port.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) return dlError("cannot load " + path);
  // The chain stops at the first missing symbol, so dlError() reports that one, and lib is then
  // only partly filled.
  if (!lookUp(handle, "OMX_ComponentInit", lib.componentInit) || !lookUp(handle, "ovu_ksc_5078_init", lib.kscInit) ||
      !lookUp(handle, "ovu_ksc_5078_close", lib.kscClose) ||
      !lookUp(handle, "ovu_ksc_5078_get_state", lib.kscGetState) ||
      !lookUp(handle, "ovu_ksc_5078_vb_en_process", lib.kscRunBlock) ||
      !lookUp(handle, "ovu_ksc_5078_get_open_error", lib.kscOpenError) ||
      !lookUp(handle, "mp4mux_repair", lib.repair) || !lookUp(handle, "mp4mux_set_print_hook", lib.setPrintHook))
    return dlError(path);
  return {};
}

bool securityDevicePresent() { return ::access(HSM_DEVICE_PATH, F_OK) == 0; }

const char* securityDevicePath() { return HSM_DEVICE_PATH; }

ProtectedLayer::~ProtectedLayer() {
  // The reverse of the order in open(): the layer was set up on top of the software module, so it
  // is closed before that module is removed.
  if (ready_) lib_->kscClose();
  if (uninstall_ != nullptr) uninstall_();
}

std::string ProtectedLayer::open(const RecordingLibrary& lib, const std::string& libDir, const KeyMaterial& key,
                                 const std::string& otpPath) {
  lib_ = &lib;
  if (!securityDevicePresent()) {
    const std::string path = libDir + "/" + kSoftHsmLibrary;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) return dlError(std::string("no ") + HSM_DEVICE_PATH + " and cannot load " + path);
    int32_t (*install)(const char*) = nullptr;
    if (!lookUp(handle, "hsm_soft_install", install) || !lookUp(handle, "hsm_soft_uninstall", uninstall_))
      return dlError(path);
    if (install(otpPath.c_str()) != 0) {
      // Cleared so that the destructor does not uninstall a module whose installation failed.
      uninstall_ = nullptr;
      return "cannot install the software security module with key store " + otpPath;
    }
  }
  const KscInitParams params = {key.wrapped.data(), 0,          key.kwk.data(), static_cast<uint32_t>(key.kwk.size()),
                                key.iv.data(),      KSC_IV_SIZE};
  const int32_t result = lib.kscInit(&params, KSC_KEY_SOURCE_DATA_KEY, 0, kFileSlots);
  if (result == 1) {
    // The state stays after a device failure until it is closed.
    lib.kscClose();
    return "the security module failed while setting up the key";
  }
  if (result != 0) return "cannot set up the protected-recording layer (result " + std::to_string(result) + ")";
  // Set only here, so after a failed first open() the destructor does not close the layer and
  // state() gives nullptr.
  ready_ = true;
  return {};
}

}  // namespace mp4rec
