# Sources of the input side of the recorder tool: elementary-stream readers
# over mapped files (also built by fuzz/).
set(MP4REC_ES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/mapped_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/byte_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/start_code.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rbsp_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h26x_syntax.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picture_order.cpp
  ${CMAKE_CURRENT_LIST_DIR}/annexb_splitter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/split_ahead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adts_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wav_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/es_detect.cpp
)
