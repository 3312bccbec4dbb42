#include "commands/backup_stamp.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

TEST(BackupStamp, UtcCivilDateAndMinute) {
  struct Case {
    long long seconds;
    const char* stamp;
  };
  const Case cases[] = {
      {0, "1970-01-01-0000"},
      {1751274300, "2025-06-30-0905"},   // the example of the folder name n8n-2025-06-30-0905
      {951782400, "2000-02-29-0000"},    // a leap day of a century divisible by 400
      {4107542399, "2100-02-28-2359"},   // 2100 is no leap year
      {4107542400, "2100-03-01-0000"},
      {-60, "1969-12-31-2359"},
      {9214646400, "2262-01-01-0000"},  // near the end of what the system clock holds
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backup_stamp(std::chrono::system_clock::time_point(std::chrono::seconds(c.seconds))), c.stamp)
        << c.seconds;
  }
}

}  // namespace
}  // namespace velmo
