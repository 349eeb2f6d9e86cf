# The Apple-event descriptor wire reader (events and launch files from other processes).
if(TARGET vardo_appleevents)
  target_compile_options(vardo_appleevents PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(vardo_appleevents INTERFACE -fsanitize=address,undefined)
  vardo_add_fuzzer(ae_wire_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/ae_wire_fuzzer.cpp LIBS vardo_appleevents)
endif()
