# Common compile settings and helpers for every target of the project.

add_library(vardo_options INTERFACE)
target_compile_options(vardo_options INTERFACE
  -Wall -Wextra -Wno-multichar -Wno-unused-parameter
  $<$<BOOL:${VARDO_WERROR}>:-Werror>)
if(VARDO_SANITIZE)
  target_compile_options(vardo_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vardo_options INTERFACE -fsanitize=address,undefined)
endif()

# vardo_add_library(name [STATIC|SHARED|MODULE] SOURCES ... [LIBS ...])
function(vardo_add_library name)
  cmake_parse_arguments(A "STATIC;SHARED;MODULE" "" "SOURCES;LIBS" ${ARGN})
  set(kind STATIC)
  if(A_SHARED)
    set(kind SHARED)
  elseif(A_MODULE)
    set(kind MODULE)
  endif()
  add_library(${name} ${kind} ${A_SOURCES})
  target_link_libraries(${name} PUBLIC vardo_options ${A_LIBS})
endfunction()

# vardo_add_test(name SOURCES ... [LIBS ...] [ENV VAR=value ...] [LAUNCHER program args...])
# One GoogleTest executable; every test case becomes its own ctest test. LAUNCHER runs the
# executable (its discovery too) through another program, such as dbus-run-session --.
function(vardo_add_test name)
  if(NOT VARDO_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;ENV;LAUNCHER" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE vardo_options ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # The environment goes through `env` as the test launcher: a list given to the ENVIRONMENT
  # property of discovered tests loses every entry but the first.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${A_LAUNCHER}
    env "VARDO_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "VARDO_BINARY_DIR=${PROJECT_BINARY_DIR}" ${A_ENV})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()

# vardo_add_bench(name SOURCES ... [LIBS ...])
function(vardo_add_bench name)
  if(NOT VARDO_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE vardo_options ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# vardo_glob_library(name DIR dir [LIBS ...] [OPTIONAL_LIBS ...])
# A static library of every .cpp directly in DIR (for folders that several people fill at once).
# OPTIONAL_LIBS are linked only when those targets exist.
function(vardo_glob_library name)
  cmake_parse_arguments(A "" "DIR" "LIBS;OPTIONAL_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${A_DIR}/*.cpp" "${A_DIR}/*.c")
  if(NOT srcs)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC vardo_options ${A_LIBS})
  foreach(lib IN LISTS A_OPTIONAL_LIBS)
    if(TARGET ${lib})
      target_link_libraries(${name} PUBLIC ${lib})
    endif()
  endforeach()
endfunction()

# vardo_glob_tests(prefix DIR dir LIBS ...)
# One test executable per DIR/*_test.cpp, so that each test file builds on its own.
# Extra sources shared by several tests of the folder go in DIR/support/*.cpp. LIBS may name
# targets of folders added later; they resolve when the build is generated.
function(vardo_glob_tests prefix)
  if(NOT VARDO_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "DIR" "LIBS;ENV;LAUNCHER" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${A_DIR}/*_test.cpp")
  file(GLOB support CONFIGURE_DEPENDS "${A_DIR}/support/*.cpp")
  foreach(t IN LISTS tests)
    get_filename_component(stem ${t} NAME_WE)
    vardo_add_test(${prefix}_${stem} SOURCES ${t} ${support} LIBS ${A_LIBS} ENV ${A_ENV} LAUNCHER ${A_LAUNCHER})
  endforeach()
endfunction()

# vardo_library(name [STATIC|SHARED|MODULE] [DIRS dir...] [TREES dir...] [SOURCES file...]
#               [LIBS lib...] [INCLUDES dir...])
# The one way to declare a library. DIRS take every .cpp/.c directly in each folder; TREES take
# them from the folder and all its subfolders except tests/, fixtures/ and support/ folders,
# so a new source file needs no build edit. Relative folders are taken from the calling folder.
# LIBS link publicly; INCLUDES are published include folders.
function(vardo_library name)
  cmake_parse_arguments(A "STATIC;SHARED;MODULE" "" "DIRS;TREES;SOURCES;LIBS;INCLUDES" ${ARGN})
  set(srcs ${A_SOURCES})
  foreach(d IN LISTS A_DIRS)
    cmake_path(ABSOLUTE_PATH d BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB found CONFIGURE_DEPENDS "${d}/*.cpp" "${d}/*.c")
    list(APPEND srcs ${found})
  endforeach()
  foreach(d IN LISTS A_TREES)
    cmake_path(ABSOLUTE_PATH d BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${d}/*.cpp" "${d}/*.c")
    list(FILTER found EXCLUDE REGEX "/(tests|fixtures|support)/")
    list(APPEND srcs ${found})
  endforeach()
  if(NOT srcs)
    message(FATAL_ERROR "vardo_library(${name}): no sources")
  endif()
  set(kind STATIC)
  if(A_SHARED)
    set(kind SHARED)
  elseif(A_MODULE)
    set(kind MODULE)
  endif()
  add_library(${name} ${kind} ${srcs})
  target_link_libraries(${name} PUBLIC vardo_options ${A_LIBS})
  if(A_INCLUDES)
    target_include_directories(${name} PUBLIC ${A_INCLUDES})
  endif()
endfunction()


# The launcher of test folders that need a private D-Bus session bus of their own.
find_program(VARDO_DBUS_RUN_SESSION dbus-run-session)
set(VARDO_SESSION_BUS_LAUNCHER ${VARDO_DBUS_RUN_SESSION} --)
