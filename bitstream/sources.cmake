# Sources of the buffered stream and the bit reader (also built by fuzz/).
set(MP4MUX_BITSTREAM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bs_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bs_spill.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bs_write.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bs_read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bit_reader.cpp
)
