/*
 * Builds against the engine header and compares its application name constant.
 */
#include <gtest/gtest.h>

#include "engine/stamp_engine.h"

TEST(Smoke, EngineLinks) { EXPECT_EQ(dw::APP_NAME, "Date Weave"); }
