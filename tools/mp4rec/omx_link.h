// The recording library as a component loader sees it: opened with dlopen,
// the component reached through OMX_ComponentInit only, and the protected
// layer's setup calls (with the software security module when the device
// is absent) looked up by name.
#pragma once

#include <cstdint>
#include <string>

#include "common/mp4mux_error.h"
#include "engine/mp4mux.h"
#include "mp4rec/key_file.h"
#include "platform/omx/OMX_Core.h"
#include "protect/ksc_engine.h"

namespace mp4rec {

// ../lib beside the running program.
std::string defaultLibDir();

struct RecordingLibrary {
  OMX_COMPONENTINITTYPE componentInit = nullptr;
  int32_t (*kscInit)(const KscInitParams*, uint32_t, uint32_t, uint32_t) = nullptr;
  int32_t (*kscClose)() = nullptr;
  KscState* (*kscGetState)() = nullptr;
  int32_t (*kscRunBlock)(const KscCipherRequest*) = nullptr;
  const char* (*kscOpenError)() = nullptr;  // why a protected file did not open
  int32_t (*repair)(const char*, const char*, const MuxCreateParam*, uint32_t, MuxRepairInfo*) = nullptr;
  void (*setPrintHook)(MuxPrintHook, void*) = nullptr;
};

// Opens libomx_mp4mux.so in libDir once per process. Empty on success.
std::string openRecordingLibrary(const std::string& libDir, RecordingLibrary& lib);

// Whether the security-module device exists; without it the software
// module stands in.
bool securityDevicePresent();
const char* securityDevicePath();

// The protected layer set up with a key for as long as the object lives.
class ProtectedLayer {
 public:
  ProtectedLayer() = default;
  ~ProtectedLayer();
  ProtectedLayer(const ProtectedLayer&) = delete;
  ProtectedLayer& operator=(const ProtectedLayer&) = delete;

  // Installs the software security module (its key store at otpPath)
  // unless the device exists, then initialises the layer. Empty on
  // success.
  std::string open(const RecordingLibrary& lib, const std::string& libDir, const KeyMaterial& key,
                   const std::string& otpPath);
  KscState* state() const { return lib_ && ready_ ? lib_->kscGetState() : nullptr; }

 private:
  const RecordingLibrary* lib_ = nullptr;
  bool ready_ = false;
  void (*uninstall_)() = nullptr;
};

}  // namespace mp4rec
