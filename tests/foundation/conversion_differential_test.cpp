#include <gtest/gtest.h>
TEST(ConversionDifferential, Placeholder) {}
