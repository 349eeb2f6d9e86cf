# The export component: a static core (also linked by the tests), the client-side settings
# operations that the movie editor links as well, and the component shared object that the
# Component Manager loads from the build tree's component folder.
if(NOT TARGET vardo_quicktime)
  return()
endif()

pkg_check_modules(CLIPWRIGHT_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)

vardo_add_library(clipwright_client STATIC
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/client/ClipwrightSettingsFormat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/client/ClipwrightClient.cpp
  LIBS vardo_quicktime vardo_toolbox)
target_include_directories(clipwright_client PUBLIC ${CMAKE_CURRENT_LIST_DIR}/client)

file(GLOB clipwright_core_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/*.cpp)
vardo_add_library(clipwright_core STATIC
  SOURCES ${clipwright_core_sources}
  LIBS clipwright_client clipwright_asf vardo_quicktime vardo_toolbox)
target_include_directories(clipwright_core PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)

vardo_add_library(clipwright MODULE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/module/ClipwrightModule.cpp
  LIBS clipwright_core)
set_target_properties(clipwright PROPERTIES
  PREFIX ""
  OUTPUT_NAME Clipwright
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/components)
# The component's own code stays private to it (a test program that links the core as well
# keeps its own copy); the layer's calls still resolve against the loading program.
target_link_options(clipwright PRIVATE
  -Wl,--exclude-libs,libclipwright_core.a:libclipwright_client.a:libclipwright_asf.a:libclipwright_g726.a:libclipwright_wv.a:libclipwright_rt.a)
install(TARGETS clipwright LIBRARY DESTINATION lib/vardo/components)

if(VARDO_TESTS)
  file(GLOB clipwright_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/*_test.cpp)
  file(GLOB clipwright_test_support CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/support/*.cpp)
  foreach(t IN LISTS clipwright_tests)
    get_filename_component(stem ${t} NAME_WE)
    vardo_add_test(clipwright_${stem}
      SOURCES ${t} ${clipwright_test_support}
      LIBS clipwright_core clipwright_client vardo_quicktime vardo_toolbox PkgConfig::CLIPWRIGHT_TURBOJPEG)
    target_include_directories(clipwright_${stem} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/support)
    # The registry tests find the component in the build tree's component folder.
    add_dependencies(clipwright_${stem} clipwright)
  endforeach()
endif()
# The ASF export test checks G.726 sound against the independent model decoder of the
# decoder's own tests.
if(TARGET clipwright_asf_export_test)
  target_sources(clipwright_asf_export_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/G726/tests/support/G726Model.cpp)
  target_include_directories(clipwright_asf_export_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/G726/tests/support)
endif()
