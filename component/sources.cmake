# Sources of the OpenMAX mux component; its view of the framework is in framework/.
set(MP4MUX_COMPONENT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/mux_component.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mux_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mux_decode_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mux_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mux_event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mux_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mux_storage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mux_write_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/framework/mux_framework.cpp
)
