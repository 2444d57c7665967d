// Test entry for tests that run real Qt widgets (offscreen under ctest).
#include <gtest/gtest.h>

#include <cstdlib>

#include "TApplication.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);  // also when ctest lists the tests at build time
  testing::InitGoogleTest(&argc, argv);
  TApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
