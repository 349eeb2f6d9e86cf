#pragma once
// Every test program is compiled with this header first (cmake/Vardo.cmake). The paths a test
// reaches, VARDO_SOURCE_DIR, VARDO_BINARY_DIR and those its folder adds, name this function's
// answers rather than string literals, so a test's compile does not depend on where the tree
// lies and the compiler cache serves it to every clone.
extern "C" const char* vardo_test_path(const char* name);
