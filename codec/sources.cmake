# Sources of the codec configuration records and format helpers (also built
# by fuzz/).
set(MP4MUX_CODEC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/nal_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codec_write.cpp
  ${CMAKE_CURRENT_LIST_DIR}/avcc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hevc_parse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hvcc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aac_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format_header.cpp
)
