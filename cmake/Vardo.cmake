# Common compile settings and helpers for every target of the project.

add_library(vardo_options INTERFACE)
target_compile_options(vardo_options INTERFACE
  -Wall -Wextra -Wno-multichar -Wno-unused-parameter
  $<$<BOOL:${VARDO_WERROR}>:-Werror>)
# A program records only the shared libraries it calls. The compiler does this by itself, but
# not once a sanitizer is on: then every test program named all 168 libraries the movie layer's
# neighbours link and paid for loading them at each start (one start per test case).
target_link_options(vardo_options INTERFACE -Wl,--as-needed)
if(VARDO_SANITIZE)
  target_compile_options(vardo_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vardo_options INTERFACE -fsanitize=address,undefined)
endif()
# Data races: ThreadSanitizer, alone (it excludes the address sanitizer).
if(VARDO_TSAN)
  if(VARDO_SANITIZE)
    message(FATAL_ERROR "VARDO_TSAN and VARDO_SANITIZE exclude each other")
  endif()
  target_compile_options(vardo_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vardo_options INTERFACE -fsanitize=thread)
endif()
# Fuzzing: the one place where the tree is instrumented. Coverage of every library guides the
# fuzzers, and whatever links an instrumented library (programs and tools too) gets the
# runtimes; the fuzzers add libFuzzer itself (fuzz/CMakeLists.txt). Undefined behaviour stops the
# run as a crash does, so the fuzzer keeps the input and the run fails.
if(VARDO_FUZZ)
  target_compile_options(vardo_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vardo_options INTERFACE -fsanitize=address,undefined)
endif()

# Hardening, as a distribution builds programs that read files and the network: fortified libc
# calls, checked standard containers, stack protector and stack-clash probes, control-flow
# protection, position-independent executables, and read-only relocations bound at start.
# The sanitizer and fuzz builds check the same ground themselves and keep their own flags (the
# fortified calls would hide accesses from AddressSanitizer). tools/check-hardening reads the
# result from a build folder.
option(VARDO_HARDEN "Build with the hardening flags of a distribution" ON)
if(VARDO_SANITIZE OR VARDO_TSAN OR VARDO_FUZZ)
  set(VARDO_HARDEN OFF)
endif()
if(VARDO_HARDEN)
  include(CheckCXXCompilerFlag)
  include(CheckCXXSourceCompiles)
  include(CheckPIESupported)
  check_pie_supported()
  # Level 3 where the compiler and C library know it (sizes known only at run time), else 2.
  set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
  check_cxx_source_compiles("#include <cstdio>
    #if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
    #error fortify level 3 unknown here
    #endif
    int main() { return 0; }" VARDO_FORTIFY_3)
  unset(CMAKE_REQUIRED_FLAGS)
  if(VARDO_FORTIFY_3)
    set(VARDO_FORTIFY_LEVEL 3)
  else()
    set(VARDO_FORTIFY_LEVEL 2)
  endif()
  check_cxx_compiler_flag(-fcf-protection VARDO_HAS_CF_PROTECTION)
  check_cxx_compiler_flag(-fstack-clash-protection VARDO_HAS_STACK_CLASH)
  target_compile_options(vardo_options INTERFACE
    # Fortification needs the optimiser: a build without it would only be told so.
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=${VARDO_FORTIFY_LEVEL}>
    -D_GLIBCXX_ASSERTIONS -fstack-protector-strong
    $<$<BOOL:${VARDO_HAS_STACK_CLASH}>:-fstack-clash-protection>
    $<$<BOOL:${VARDO_HAS_CF_PROTECTION}>:-fcf-protection>)
  target_link_options(vardo_options INTERFACE -Wl,-z,relro,-z,now)
endif()

# A quoted include names its file from the root, or from platform/ for the platform's headers:
# no target adds an include folder of the tree (tools/fix-includes rewrites old includes).
function(vardo_no_include_folders function name includes)
  if(includes)
    message(FATAL_ERROR "${function}(${name}): INCLUDES ${includes}: include folders are gone; "
      "name includes from the root or platform/ (tools/fix-includes)")
  endif()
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

# A path the tests reach, by name (vardo_glob_tests); one name has one value in the whole build.
function(vardo_register_test_path name value)
  get_property(known GLOBAL PROPERTY VARDO_TEST_PATH_${name} SET)
  if(known)
    get_property(old GLOBAL PROPERTY VARDO_TEST_PATH_${name})
    if(NOT old STREQUAL value)
      message(FATAL_ERROR "test path ${name} is given two values: ${old} and ${value}")
    endif()
  else()
    set_property(GLOBAL PROPERTY VARDO_TEST_PATH_${name} "${value}")
    set_property(GLOBAL APPEND PROPERTY VARDO_TEST_PATH_NAMES ${name})
  endif()
endfunction()

# Writes the test paths registered by every folder into the vardo_test_paths library; called
# once, after the last folder (CMakeLists.txt).
function(vardo_write_test_paths)
  if(NOT VARDO_TESTS)
    return()
  endif()
  get_property(names GLOBAL PROPERTY VARDO_TEST_PATH_NAMES)
  set(table "")
  foreach(n IN LISTS names)
    get_property(v GLOBAL PROPERTY VARDO_TEST_PATH_${n})
    string(APPEND table "    {\"${n}\", \"${v}\"},\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/vardo_test_paths.cpp CONTENT
"// Made by the build (cmake/Vardo.cmake): the paths the tests reach, by name.
#include <cstdio>
#include <cstdlib>
#include <cstring>
extern \"C\" const char* vardo_test_path(const char* name) {
    static const struct { const char* name; const char* value; } paths[] = {
${table}    };
    for (const auto& p : paths)
        if (std::strcmp(p.name, name) == 0) return p.value;
    std::fprintf(stderr, \"vardo_test_path: no path named %s\\n\", name);
    std::abort();
}
")
  add_library(vardo_test_paths STATIC ${PROJECT_BINARY_DIR}/vardo_test_paths.cpp)
  target_link_libraries(vardo_test_paths PRIVATE vardo_options)
endfunction()

# vardo_glob_tests(prefix DIR dir LIBS ... [SOURCES file...] [DEFINITIONS def...]
#                  [DEPENDS target...] [ENV VAR=value...] [LAUNCHER command...] [TIMEOUT seconds])
# The one way to declare tests: one GoogleTest executable per DIR/*_test.cpp, so that each test
# file builds on its own, and every test case becomes its own ctest test. Extra sources shared
# by several tests of the folder go in DIR/support/*.cpp; SOURCES add fixtures of another
# folder. LIBS may name targets of folders added later; they resolve when the build is generated. Tests reach the tree through the
# compile definitions VARDO_SOURCE_DIR and VARDO_BINARY_DIR (and whatever DEFINITIONS add,
# such as the path of a built module); DEPENDS are built first. ENV sets variables for the
# tests (QT_QPA_PLATFORM=offscreen, say) and LAUNCHER runs them inside a command (such as
# `dbus-run-session --`); both apply to test discovery too. TIMEOUT is each test's ceiling
# (300 s unless given), for folders whose tests drive whole programs on a screen.
function(vardo_glob_tests prefix)
  if(NOT VARDO_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "DIR;TIMEOUT" "LIBS;SOURCES;INCLUDES;DEFINITIONS;DEPENDS;ENV;LAUNCHER" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  vardo_no_include_folders(vardo_glob_tests ${prefix} "${A_INCLUDES}")
  cmake_path(ABSOLUTE_PATH A_DIR BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set(launcher)
  if(A_ENV)
    set(launcher env ${A_ENV})
  endif()
  list(APPEND launcher ${A_LAUNCHER})
  file(GLOB tests CONFIGURE_DEPENDS "${A_DIR}/*_test.cpp")
  file(GLOB support CONFIGURE_DEPENDS "${A_DIR}/support/*.cpp")
  if(NOT tests)
    message(FATAL_ERROR "vardo_glob_tests(${prefix}): no *_test.cpp in ${A_DIR}")
  endif()
  set(paths "VARDO_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\"" "VARDO_BINARY_DIR=\"${PROJECT_BINARY_DIR}\"")
  foreach(t IN LISTS tests)
    get_filename_component(stem ${t} NAME_WE)
    set(name ${prefix}_${stem})
    # The paths a test reaches (the tree, the programs and modules it runs) are compiled into one
    # small library of the build, vardo_test_paths (vardo_write_test_paths); the test's own
    # sources name each through vardo_test_path(), so their compiles do not depend on where the
    # tree lies and the compiler cache serves them to every clone.
    set(macros "")
    foreach(d IN LISTS paths A_DEFINITIONS)
      if(d MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=\"(.*)\"$")
        vardo_register_test_path(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
        list(APPEND macros "${CMAKE_MATCH_1}=vardo_test_path(\"${CMAKE_MATCH_1}\")")
      else()
        list(APPEND macros "${d}")
      endif()
    endforeach()
    add_executable(${name} ${t} ${support} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE vardo_options ${A_LIBS} vardo_test_support vardo_test_paths
      GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE ${macros})
    target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/testing/support/TestPaths.h)
    # A test program's own sources are compiled without the optimiser in the sanitizer and
    # thread builds: they are half the build's compiling and optimising them saves a test run
    # next to nothing; the code under test keeps the build's -O1.
    target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O0>)
    if(A_DEPENDS)
      add_dependencies(${name} ${A_DEPENDS})
    endif()
    if(launcher)
      # The property names what runs the test program, for discovery and for every test.
      set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${launcher})
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${A_TIMEOUT})
  endforeach()
endfunction()

# vardo_library(name [STATIC|SHARED|MODULE] [DIRS dir...] [TREES dir...] [SOURCES file...]
#               [LIBS lib...] [PREFIXED dir...] [WHOLE lib...])
# The one way to declare a library. DIRS take every .cpp/.c directly in each folder; TREES take
# them from the folder and all its subfolders except tests/, fixtures/ and support/ folders,
# so a new source file needs no build edit. Relative folders are taken from the calling folder.
# LIBS link publicly. Every target finds headers from the root and platform/ (README, Layout),
# so a library publishes no include folder of its own. PREFIXED folders are published
# under their path from the project root ("ptp/PTPData.h", "testing/ptp/DatasetBuilder.h")
# without publishing the project root itself, so nothing else of the tree becomes reachable.
# WHOLE libraries are linked in full (a loadable module made of a static core), and a module
# made only of them needs no sources of its own.
function(vardo_library name)
  cmake_parse_arguments(A "STATIC;SHARED;MODULE" "" "DIRS;TREES;SOURCES;LIBS;INCLUDES;PREFIXED;WHOLE" ${ARGN})
  vardo_no_include_folders(vardo_library ${name} "${A_INCLUDES}")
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
  if(NOT srcs AND A_WHOLE)
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_whole.cpp)
    file(CONFIGURE OUTPUT ${srcs} CONTENT "// ${name} is made of whole static libraries.\n")
  endif()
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
  foreach(lib IN LISTS A_WHOLE)
    target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
  foreach(d IN LISTS A_PREFIXED)
    cmake_path(ABSOLUTE_PATH d BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    string(REGEX REPLACE "/$" "" d "${d}")
    cmake_path(RELATIVE_PATH d BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE rel)
    set(root ${PROJECT_BINARY_DIR}/include/${name})
    set(link ${root}/${rel})
    cmake_path(GET link PARENT_PATH parent)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${d} ${link} SYMBOLIC)
    target_include_directories(${name} PUBLIC ${root})
  endforeach()
endfunction()

# The launcher of test folders that need a private D-Bus session bus of their own.
find_program(VARDO_DBUS_RUN_SESSION dbus-run-session)
set(VARDO_SESSION_BUS_LAUNCHER ${VARDO_DBUS_RUN_SESSION} --)

# vardo_artwork(target DESCRIPTION file.txt OUTPUT_DIR dir [RESOURCES file.r [MERGE source.r]])
# Draws the pictures (.png) and icons (.icns) of a text description (tools/artwork/Artwork.h
# gives its words) into OUTPUT_DIR at build time and makes `target` depend on them. RESOURCES
# names a resource description to write as well: MERGE's text (its `file` paths taken from
# RESOURCES' folder) followed by a 'PICT' resource for each picture given an ID, ready for
# vardo_compile_resources. Relative paths are taken from the calling folder (DESCRIPTION,
# MERGE) and its build folder (OUTPUT_DIR, RESOURCES). The variable <target>_ARTWORK lists
# the files made.
function(vardo_artwork target)
  cmake_parse_arguments(A "" "DESCRIPTION;OUTPUT_DIR;RESOURCES;MERGE" "" ${ARGN})
  if(NOT A_DESCRIPTION OR NOT A_OUTPUT_DIR)
    message(FATAL_ERROR "vardo_artwork(${target}): DESCRIPTION and OUTPUT_DIR are needed")
  endif()
  if(A_MERGE AND NOT A_RESOURCES)
    message(FATAL_ERROR "vardo_artwork(${target}): MERGE goes with RESOURCES")
  endif()
  get_filename_component(desc "${A_DESCRIPTION}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(outdir "${A_OUTPUT_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  # The names made are read here, so that the build knows every output.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${desc}")
  file(STRINGS "${desc}" lines REGEX "^[ \t]*image[ \t]")
  set(outputs)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*image[ \t]+([^ \t]+).*$" "\\1" name "${line}")
    list(APPEND outputs "${outdir}/${name}")
  endforeach()
  set(args "${desc}" -o "${outdir}")
  set(depends artwork "${desc}")
  if(A_RESOURCES)
    get_filename_component(res "${A_RESOURCES}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    list(APPEND outputs "${res}")
    list(APPEND args -r "${res}")
    if(A_MERGE)
      get_filename_component(merge "${A_MERGE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND args -m "${merge}")
      list(APPEND depends "${merge}")
    endif()
  endif()
  string(MAKE_C_IDENTIFIER "${desc}" stem)
  # Offscreen and with the fixed faces only: the same pixels on every machine.
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${outdir}"
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            FONTCONFIG_FILE=${PROJECT_SOURCE_DIR}/testing/ui/fonts.conf ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:artwork> ${args}
    DEPENDS ${depends}
    COMMENT "Drawing artwork ${A_DESCRIPTION}"
    VERBATIM)
  add_custom_target(${target}_artwork_${stem} DEPENDS ${outputs})
  add_dependencies(${target} ${target}_artwork_${stem})
  set(${target}_ARTWORK ${outputs} PARENT_SCOPE)
endfunction()
