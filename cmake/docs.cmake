# The reference of the public C interface, made with Doxygen from the
# installed headers (MP4MUX_PUBLIC_HEADERS of install.cmake) and
# docs/mainpage.md: `cmake --build build --target docs` writes
# build/docs/html and build/docs/xml. Every warning is an error, so an
# undocumented declaration fails the build of the reference and its test.
find_program(MP4MUX_DOXYGEN doxygen)
if(NOT MP4MUX_DOXYGEN)
  message(STATUS "doxygen not found: no docs target (scripts/install-deps installs it)")
  return()
endif()

set(MP4MUX_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
set(_mp4mux_doc_inputs ${CMAKE_SOURCE_DIR}/docs/mainpage.md)
foreach(header IN LISTS MP4MUX_PUBLIC_HEADERS)
  list(APPEND _mp4mux_doc_inputs ${CMAKE_SOURCE_DIR}/${header})
endforeach()
list(JOIN _mp4mux_doc_inputs " " MP4MUX_DOC_INPUT)
configure_file(${CMAKE_SOURCE_DIR}/docs/Doxyfile.in ${CMAKE_BINARY_DIR}/Doxyfile @ONLY)

add_custom_target(docs
  COMMAND ${MP4MUX_DOXYGEN} ${CMAKE_BINARY_DIR}/Doxyfile
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  SOURCES ${_mp4mux_doc_inputs}
  COMMENT "Reference of the public C interface (build/docs/html)")

if(MP4MUX_TESTS)
  add_test(NAME Docs.ReferenceBuildsWithoutWarnings
    COMMAND ${MP4MUX_DOXYGEN} ${CMAKE_BINARY_DIR}/Doxyfile
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(Docs.ReferenceBuildsWithoutWarnings PROPERTIES FIXTURES_SETUP mp4mux_docs)
endif()
