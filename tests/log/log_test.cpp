#include "plyframe/log.h"

#include <gtest/gtest.h>

TEST(LogTest, Placeholder) { EXPECT_EQ(plyframe::LevelName(-2), "Error"); }
