// Stands in for the window tests in builds without the window layer.
#include <gtest/gtest.h>

TEST(WindowLayer, NotInThisBuild) { GTEST_SKIP() << "built without vorna_ui"; }
