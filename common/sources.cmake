# Sources of the support library (also built by fuzz/).
set(MP4MUX_COMMON_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/mp4mux_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mp4mux_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mp4mux_common.cpp
)
