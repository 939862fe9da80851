# Sources of the muxing engine (also built by fuzz/): the recording path
# (entry, instance, tables, open, frame intake, shared writers), then the
# trailer (moov with the movie and track headers, sample tables, sample
# descriptions and private boxes).
set(MP4MUX_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/mux_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mux_inst.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sample_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/box_write.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mux_open.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mux_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nal_chain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mux_crc32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mux_checkpoint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mux_repair.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mux_salvage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/isom_field.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mux_trailer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stbl_write.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sample_desc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/priv_box.cpp
)
