# The library is built folder by folder, one target per folder, and the
# folders depend on each other in one direction only (a <- b: b uses a):
#
#   common <- bitstream <- codec <- engine (engine/mp4mux.h only) <- component
#                bitstream <- protect <------------------------------ component
#
# mp4mux_layer(FOLDER) makes two targets of a folder whose sources
# FOLDER/sources.cmake lists:
#   mp4mux_FOLDER_headers  (INTERFACE) the folder's headers; its INTERFACE
#                          links name the headers the folder's own headers
#                          include (what a PUBLIC dependency is elsewhere);
#   mp4mux_FOLDER          (OBJECT) the sources; it links its own headers and,
#                          PRIVATE, what only its sources include.
# Header-only users (the software security module, mp4rec) link the headers
# target and none of the objects; the objects of every folder are combined
# into libomx_mp4mux.so and the static twin at the top.
#
# A folder's include directory is a directory of the build tree holding
# nothing but a link named after the folder that points at the source
# folder, so that "engine/mux_inst.h" resolves only in targets that link
# the engine's headers: an include against the direction fails to build.

# mp4mux_headers_target(TARGET PATH): an INTERFACE target whose include
# directory shows only the source folder or file PATH (for example "engine",
# "platform/omx" or "engine/mp4mux.h"), under its own name.
function(mp4mux_headers_target target path)
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  get_filename_component(parent ${root}/${path} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${root}>)
endfunction()

# Every function of the library stays inside it unless an installed header
# declares it with MP4MUX_API.
function(mp4mux_hide_symbols target)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

function(mp4mux_layer folder)
  string(TOUPPER ${folder} upper)
  mp4mux_headers_target(mp4mux_${folder}_headers ${folder})
  add_library(mp4mux_${folder} OBJECT ${MP4MUX_${upper}_SOURCES})
  target_link_libraries(mp4mux_${folder} PUBLIC mp4mux_${folder}_headers)
  mp4mux_hide_symbols(mp4mux_${folder})
endfunction()
