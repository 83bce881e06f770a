// A fixture whose tests start and end with no failure pending, whatever ran before them in the
// same process.
#pragma once

#include <gtest/gtest.h>

#include "dos/io_failure.h"

namespace flbanner::testing {

class NoPendingFailure : public ::testing::Test {
 protected:
  void SetUp() override { takeIoFailure(); }
  void TearDown() override { takeIoFailure(); }
};

}  // namespace flbanner::testing
