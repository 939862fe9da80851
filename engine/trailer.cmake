# The trailer: moov with the movie and track headers, sample tables, sample
# descriptions and private boxes.
target_sources(mp4mux_objs PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/isom_field.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mux_trailer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stbl_write.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sample_desc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/priv_box.cpp)
