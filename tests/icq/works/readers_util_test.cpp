#include "icq/works/readers_util.h"

#include <gtest/gtest.h>

#include "tests/icq/offline_date_cases.h"

namespace {

TEST(EncodeDateTime, LeapDaysCenturiesAndImpossibleDates) {
  for (const offline_date::TDateCase& row : offline_date::Cases()) {
    SCOPED_TRACE(row.name);
    EXPECT_DOUBLE_EQ(readers::EncodeDateTime(row.year, row.month, row.day, row.hour, row.minute),
                     row.expected);
  }
}

}  // namespace
