# Installation in three parts, which are also the Debian packages (cpack -G
# DEB): runtime (the shared libraries), development (the public headers,
# the linker names, pkg-config and CMake package files) and tools (mp4rec).
# Each package is stripped; its debug symbols go into a -dbgsym package
# (file and binutils make them).
# mp4rec loads the component from ../lib beside its own directory, so the
# libraries stay in lib/ even where GNUInstallDirs would pick a multiarch
# directory.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR)
  set(CMAKE_INSTALL_LIBDIR lib CACHE PATH "Object code libraries (lib)")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(MP4MUX_INCLUDE_SUBDIR omx_mp4mux)
set(MP4MUX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/${MP4MUX_INCLUDE_SUBDIR})
set(MP4MUX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/omx_mp4mux)

# The libraries find each other beside themselves, the tool finds them in
# the library directory next to its own, wherever the prefix lands.
file(RELATIVE_PATH _mp4mux_bin_to_lib
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})

# Applications link the component library (and the software security
# module); the platform stand-ins come along as its dependencies.
set(_mp4mux_exported omx_mp4mux hsm_soft)
set(_mp4mux_platform omxbase jp)
foreach(lib IN LISTS _mp4mux_exported _mp4mux_platform)
  set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN"
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endforeach()
target_include_directories(omx_mp4mux INTERFACE
  $<INSTALL_INTERFACE:${MP4MUX_INSTALL_INCLUDEDIR}>
  $<INSTALL_INTERFACE:${MP4MUX_INSTALL_INCLUDEDIR}/platform/omx>)
target_include_directories(hsm_soft INTERFACE $<INSTALL_INTERFACE:${MP4MUX_INSTALL_INCLUDEDIR}>)
install(TARGETS ${_mp4mux_exported} EXPORT omx_mp4mux-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(TARGETS ${_mp4mux_platform}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)

set_target_properties(mp4rec PROPERTIES INSTALL_RPATH "$ORIGIN/${_mp4mux_bin_to_lib}")
install(TARGETS mp4rec RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
# Made by the program from its help table (tools/mp4rec).
if(TARGET mp4rec_docs)
  install(FILES ${CMAKE_BINARY_DIR}/share/man/man1/mp4rec.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  install(FILES ${CMAKE_BINARY_DIR}/share/bash-completion/completions/mp4rec
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
endif()

# Public headers keep their folders under include/omx_mp4mux, since they
# include each other by folder-qualified names ("bitstream/bs_types.h").
# The OpenMAX headers include each other by bare names and are also
# reachable as <OMX_Core.h>. The reference (docs.cmake) is made of the same
# list.
set(MP4MUX_PUBLIC_HEADERS
  engine/mp4mux.h
  bitstream/bs_types.h
  common/mp4mux_callbacks.h
  common/mp4mux_error.h
  common/mp4mux_export.h
  component/omx_mp4mux_component.h
  protect/ksc_engine.h
  protect/hsm_port.h
  platform/hsm/hsm_device.h
  platform/hsm/hsm_soft.h
  platform/omx/OMX_Component.h
  platform/omx/OMX_Core.h
  platform/omx/OMX_Index.h
  platform/omx/OMX_Types.h
  platform/omx/omx_vendor.h
)
foreach(header IN LISTS MP4MUX_PUBLIC_HEADERS)
  get_filename_component(_dir ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${header}
    DESTINATION ${MP4MUX_INSTALL_INCLUDEDIR}/${_dir} COMPONENT development)
endforeach()

# The examples, to read and to build against the installed tree.
install(FILES examples/CMakeLists.txt examples/record_engine.c examples/record_component.c
  examples/h264_stream.c examples/h264_stream.h
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT development)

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
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# CMake package: find_package(omx_mp4mux CONFIG) gives omx_mp4mux::omx_mp4mux
# (and omx_mp4mux::hsm_soft); the files are relocatable like the .pc file.
install(EXPORT omx_mp4mux-targets NAMESPACE omx_mp4mux::
  DESTINATION ${MP4MUX_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/omx_mp4mux-config.cmake.in
  ${CMAKE_BINARY_DIR}/omx_mp4mux-config.cmake INSTALL_DESTINATION ${MP4MUX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/omx_mp4mux-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/omx_mp4mux-config.cmake ${CMAKE_BINARY_DIR}/omx_mp4mux-config-version.cmake
  DESTINATION ${MP4MUX_INSTALL_CMAKEDIR} COMPONENT development)

# Debian packages.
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
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Every ELF file is split: its debug sections go into the -dbgsym package and
# the file itself is stripped (objcopy --strip-unneeded), with the binutils
# of the target in a cross build.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_OBJCOPY_EXECUTABLE ${CMAKE_OBJCOPY})
set(CPACK_READELF_EXECUTABLE ${CMAKE_READELF})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_mp4mux_deb_arch})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(_mp4mux_runtime_package libomx-mp4mux${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_mp4mux_runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "OpenMAX IL MP4 recording component: shared libraries\n The mux component, its MP4 muxing engine and protected-recording layer, with\n the platform stand-ins and the software security module.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libomx-mp4mux-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${_mp4mux_runtime_package} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "OpenMAX IL MP4 recording component: development files\n Documented C headers, pkg-config and CMake package files.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME omx-mp4mux-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION video)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "OpenMAX IL MP4 recording component: the mp4rec recorder command")
# dpkg-shlibdeps reads the target's libraries only in a native build; it
# finds the runtime package's own libraries through the private search path.
find_program(MP4MUX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MP4MUX_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_mp4mux_runtime_package} (= ${PROJECT_VERSION})")
else()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6, libstdc++6, libglib2.0-0, libssl3")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_mp4mux_runtime_package} (= ${PROJECT_VERSION}), libc6, libstdc++6")
endif()
include(CPack)

include(${CMAKE_CURRENT_LIST_DIR}/docs.cmake)
