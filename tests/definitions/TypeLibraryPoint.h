// The native type that the test type library declares; the library and the tests share its identity.
#pragma once

#include <cstdint>

namespace definitions_test {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
};

}  // namespace definitions_test
