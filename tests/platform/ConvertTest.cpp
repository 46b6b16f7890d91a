/*
 * Checks StrToInt: plain signed decimal text within the 32-bit range converts, and anything else
 * throws EConvertError with a fixed message.
 */
#include <gtest/gtest.h>

#include "platform/runtime/Convert.h"

using fw::EConvertError;
using fw::StrToInt;

TEST(StrToInt, AcceptsSignedDecimalWithinRange) {
  // The smallest value is written as -2147483647 - 1 because the literal 2147483648 is not an int.
  const std::pair<const char*, std::int32_t> cases[] = {{"0", 0},
                                                        {"007", 7},
                                                        {"+15", 15},
                                                        {"-15", -15},
                                                        {"2147483647", 2147483647},
                                                        {"-2147483648", -2147483647 - 1}};
  for (const auto& [text, value] : cases) EXPECT_EQ(StrToInt(text), value) << text;
}

TEST(StrToInt, RejectsWhatIsNotAnIntegerWithTheConversionText) {
  // Spaces, a lone sign, one past either end of the range, decimals and hex all fail.
  for (const char* text : {"", "+", "-", "12a", " 1", "1 ", "2147483648", "-2147483649", "1.5", "0x10"}) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError& error) {
      EXPECT_EQ(std::string(error.what()), "'" + std::string(text) + "' is not a valid integer value");
    }
  }
}
