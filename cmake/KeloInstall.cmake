# Install rules of kelo_rot and its libraries, and the tests that check them.
#
# Layout under the prefix P:
#   bin/kelo_rot
#   lib/libvifpack.a, lib/libkelopack.a          (CMAKE_INSTALL_LIBDIR)
#   include/kelo/*.hpp                           public headers of both libraries
#   lib/cmake/kelo/keloConfig*.cmake             find_package(kelo): kelo::vifpack, kelo::kelopack
#   lib/pkgconfig/kelo.pc                        pkg-config --cflags --libs kelo
#   share/man/man1/kelo_rot.1
#   lib/python3/dist-packages/kelo/              the Python package (python/CMakeLists.txt)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The libraries are static; the Python extension module links them into a
# shared object, so their code must be position independent.
set_target_properties(vifpack kelopack PROPERTIES POSITION_INDEPENDENT_CODE ON)

set(KELO_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kelo)
set(KELO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelo)

install(TARGETS kelo_rot RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vifpack kelopack ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Public headers: the include folders of both libraries. They include each
# other by bare name, so they share one directory.
file(GLOB kelo_public_headers CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/vifpack/include/*.hpp ${PROJECT_SOURCE_DIR}/kelopack/include/*.hpp)
install(FILES ${kelo_public_headers} DESTINATION ${KELO_INSTALL_INCLUDEDIR})

# The libraries of the format drivers, as paths (for the CMake package, each
# followed by a semicolon) and as words of the pkg-config file.
set(KELO_FORMAT_LINK "")
foreach(lib ${KELO_FORMAT_LIBRARIES})
  string(APPEND KELO_FORMAT_LINK "${lib};")
endforeach()
list(JOIN KELO_FORMAT_LIBRARIES " " KELO_PC_FORMAT_LIBS)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/keloConfig.cmake.in
  ${PROJECT_BINARY_DIR}/keloConfig.cmake
  INSTALL_DESTINATION ${KELO_INSTALL_CMAKEDIR}
  PATH_VARS KELO_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/keloConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/keloConfig.cmake ${PROJECT_BINARY_DIR}/keloConfigVersion.cmake
        DESTINATION ${KELO_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own place, so the installed
# tree may be moved.
file(RELATIVE_PATH KELO_PC_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
string(REGEX REPLACE "/$" "" KELO_PC_PREFIX "${KELO_PC_PREFIX}")
# Libraries built with ISA-L need it too.
set(KELO_PC_ISAL "")
if(KELO_HAVE_ISAL)
  set(KELO_PC_ISAL " -lisal")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kelo.pc.in ${PROJECT_BINARY_DIR}/kelo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/doc/kelo_rot.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The man page formats without a single warning.
find_program(GROFF_EXECUTABLE groff)
if(GROFF_EXECUTABLE)
  add_test(NAME man_page_groff
           COMMAND sh -c "out=$(\"$0\" -man -ww -z \"$1\" 2>&1); printf '%s' \"$out\"; test -z \"$out\""
                   ${GROFF_EXECUTABLE} ${PROJECT_SOURCE_DIR}/doc/kelo_rot.1)
else()
  message(STATUS "groff not found: the man page test is not run")
endif()

# Installs into a temporary prefix and builds a small consumer program
# against it, once through find_package(kelo) and once through pkg-config.
# Under the sanitizers the consumer is built with the same flags, since the
# installed libraries need their runtime.
set(kelo_consumer_flags "")
if(KELO_SANITIZE)
  set(kelo_consumer_flags "-fsanitize=address,undefined")
endif()
add_test(NAME install_consumer
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/install_test.sh
                 ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}/tests/install "${kelo_consumer_flags}")
set_tests_properties(install_consumer PROPERTIES ENVIRONMENT "TMPDIR=${PROJECT_BINARY_DIR}/tmp"
                     RUN_SERIAL TRUE)
