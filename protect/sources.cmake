# Sources of the protected recording layer: device interface, block engine,
# protected file stream and the encrypted storage callback set.
set(MP4MUX_PROTECT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/hsm_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ovu_cipher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ksc_wrapper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ksc_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ksc_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ksc_callbacks.cpp
)
