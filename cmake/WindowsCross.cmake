# What the Windows build (cross-compiled with cmake/mingw-w64-x86_64.cmake) sets up before the
# subsystems: static run-time libraries, GoogleTest from Debian's sources, the header-only
# libraries the host uses, test registration through wine, and the data generators of tools/
# taken from a native build.

# Every binary carries its run-time libraries (libstdc++, libgcc, winpthread), so Quelmar.dll
# and the programs need nothing but Windows' own DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)
# windows.h must not define min and max over std::min and std::max.
add_compile_definitions(NOMINMAX)

# --- GoogleTest, built from the sources Debian ships (package googletest).
set(QUELMAR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${QUELMAR_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${QUELMAR_GOOGLETEST_SOURCE}: apt-get install googletest")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${QUELMAR_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(lib gtest gtest_main gmock gmock_main)
  if(TARGET ${lib} AND NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
include(GoogleTest)

# Each test program is one CTest test under wine: starting wine once per test case would cost
# more than the tests themselves. The program runs all its cases and fails if any fails.
# Replaces GoogleTest's gtest_discover_tests for this build only; ENVIRONMENT, TIMEOUT and
# WORKING_DIRECTORY given to it still apply.
function(gtest_discover_tests target)
  cmake_parse_arguments(arg "" "WORKING_DIRECTORY;DISCOVERY_TIMEOUT;TEST_PREFIX;DISCOVERY_MODE"
                        "PROPERTIES;EXTRA_ARGS;TEST_LIST" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR})
  if(arg_WORKING_DIRECTORY)
    set(dir ${arg_WORKING_DIRECTORY})
  endif()
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1 ${arg_EXTRA_ARGS} WORKING_DIRECTORY ${dir})
  # GoogleTest's header, parsed once per test program rather than once per source: the cross
  # compiler is the slow part of this build.
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  if(arg_PROPERTIES)
    set_tests_properties(${target} PROPERTIES ${arg_PROPERTIES})
  endif()
endfunction()

# --- Header-only libraries from Debian, seen through folders of their own: adding /usr/include
# itself would put the Linux C library's headers before mingw's.
set(QUELMAR_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${QUELMAR_CROSS_INCLUDE})
foreach(header_folder CLI stb)
  if(EXISTS /usr/include/${header_folder} AND NOT EXISTS ${QUELMAR_CROSS_INCLUDE}/${header_folder})
    file(CREATE_LINK /usr/include/${header_folder} ${QUELMAR_CROSS_INCLUDE}/${header_folder} SYMBOLIC)
  endif()
endforeach()
if(NOT EXISTS ${QUELMAR_CROSS_INCLUDE}/CLI/CLI.hpp)
  message(FATAL_ERROR "CLI11 headers missing: apt-get install libcli11-dev")
endif()
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${QUELMAR_CROSS_INCLUDE})
# stb: #include "stb/stb_image_write.h".
add_library(quelmar_stb INTERFACE)
target_include_directories(quelmar_stb SYSTEM INTERFACE ${QUELMAR_CROSS_INCLUDE})

# --- The data generators (waveforms, pictures, factory bank, demo song) run on the build
# machine, so they come from a native build folder: QUELMAR_NATIVE_TOOLS. Build them there first:
#   cmake --build <native> --target quelmar-waveforms quelmar-factorybank quelmar_native_resources
set(QUELMAR_NATIVE_TOOLS "" CACHE PATH "Native (Linux) build folder holding the tools/ generators")
if(NOT QUELMAR_NATIVE_TOOLS OR NOT EXISTS ${QUELMAR_NATIVE_TOOLS}/CMakeCache.txt)
  message(FATAL_ERROR "A cross build needs -DQUELMAR_NATIVE_TOOLS=<native build folder>")
endif()
foreach(tool waveforms pictures factorybank demo)
  set(name quelmar-${tool})
  if(tool STREQUAL "demo")
    set(name quelmar-demo-song)
  endif()
  add_executable(${name} IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${QUELMAR_NATIVE_TOOLS}/tools/${tool}/${name})
endforeach()
