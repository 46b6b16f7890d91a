#include "busproto/DigitsOnly.h"

#include <gtest/gtest.h>

#include <string>

namespace busproto {
namespace {

TEST(IsDigitsOnly, JudgesEntries) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    bool digits;
  } cases[] = {
      {"", false},       {"0", true},
      {"007", true},     {"10", true},
      {" 10", false},    {"10 ", false},
      {"+10", false},    {"-5", false},
      {"1,5", false},    {"1.5", false},
      {"x", false},      {"\xd0\x9d", false},
      {"12\0ab"s, true},                                  // only the text before the first NUL counts
      {"\0"s, false},    {"99999999999999999999", true},  // digits only, whatever the value
  };
  for (const auto& c : cases) EXPECT_EQ(IsDigitsOnly(c.text), c.digits) << '"' << c.text << '"';
}

}  // namespace
}  // namespace busproto
