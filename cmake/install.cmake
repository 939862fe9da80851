# Installation of the component library, the platform stand-ins, the
# recorder tool, the public C headers and the pkg-config file, and the
# Debian package made of the same (cpack -G DEB).
# mp4rec loads the component from ../lib beside its own directory, so the
# libraries stay in lib/ even where GNUInstallDirs would pick a multiarch
# directory.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR)
  set(CMAKE_INSTALL_LIBDIR lib CACHE PATH "Object code libraries (lib)")
endif()
include(GNUInstallDirs)

set(MP4MUX_INCLUDE_SUBDIR omx_mp4mux)
set(MP4MUX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/${MP4MUX_INCLUDE_SUBDIR})

# The libraries find each other beside themselves, the tool finds them in
# the library directory next to its own, wherever the prefix lands.
file(RELATIVE_PATH _mp4mux_bin_to_lib
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})

set(_mp4mux_libs omx_mp4mux)
foreach(lib omxbase jp hsm_soft)
  if(TARGET ${lib})
    list(APPEND _mp4mux_libs ${lib})
  endif()
endforeach()
foreach(lib IN LISTS _mp4mux_libs)
  set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
endforeach()
install(TARGETS ${_mp4mux_libs}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)

if(TARGET mp4rec)
  set_target_properties(mp4rec PROPERTIES INSTALL_RPATH "$ORIGIN/${_mp4mux_bin_to_lib}")
  install(TARGETS mp4rec RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
# Made by the program from its help table (tools/mp4rec).
if(TARGET mp4rec_docs)
  install(FILES ${CMAKE_BINARY_DIR}/share/man/man1/mp4rec.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  install(FILES ${CMAKE_BINARY_DIR}/share/bash-completion/completions/mp4rec
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT runtime)
endif()

# Public headers keep their folders, since they include each other by
# folder-qualified names ("bitstream/bs_types.h"). The OpenMAX headers
# include each other by bare names and are also reachable as <OMX_Core.h>.
set(_mp4mux_public_headers
  engine/mp4mux.h
  bitstream/bs_types.h
  common/mp4mux_error.h
  protect/ksc_engine.h
  platform/hsm/hsm_soft.h)
file(GLOB _mp4mux_omx_headers RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform/omx/*.h)
list(APPEND _mp4mux_public_headers ${_mp4mux_omx_headers})
foreach(header IN LISTS _mp4mux_public_headers)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${header})
    get_filename_component(_dir ${header} DIRECTORY)
    install(FILES ${CMAKE_SOURCE_DIR}/${header}
      DESTINATION ${MP4MUX_INSTALL_INCLUDEDIR}/${_dir} COMPONENT runtime)
  endif()
endforeach()

# pkg-config file. Its prefix is taken from where the file itself lies, so
# `cmake --install --prefix DIR` and the package both give a file that
# points into their own tree.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(MP4MUX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  set(MP4MUX_PC_PREFIX "\${pcfiledir}/..")
  string(REGEX MATCHALL "[^/]+" _mp4mux_libdir_parts "${CMAKE_INSTALL_LIBDIR}")
  foreach(_part IN LISTS _mp4mux_libdir_parts)
    string(APPEND MP4MUX_PC_PREFIX "/..")
  endforeach()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/omx_mp4mux.pc.in ${CMAKE_BINARY_DIR}/omx_mp4mux.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/omx_mp4mux.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT runtime)

# Debian package.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(_mp4mux_deb_arch arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(_mp4mux_deb_arch amd64)
else()
  set(_mp4mux_deb_arch ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_NAME omx-mp4mux)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "omx_mp4mux developers")
set(CPACK_PACKAGE_CONTACT "omx_mp4mux developers <omx-mp4mux@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "OpenMAX IL MP4 recording component with its muxing engine and protected-recording mode")
set(CPACK_PACKAGE_INSTALL_DIRECTORY omx_mp4mux)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL runtime)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_mp4mux_deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps reads the target's libraries only in a native build.
find_program(MP4MUX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MP4MUX_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libglib2.0-0, libssl3")
endif()
include(CPack)
