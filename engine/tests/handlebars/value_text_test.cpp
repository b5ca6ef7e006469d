/*
 * Checks the text number_text gives for doubles, including signed zero, NaN and the infinities.
 */
#include "handlebars/value_text.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace corvane::handlebars {
namespace {

TEST(HandlebarsValueText, FloatsReadAsJavaScriptWritesThem) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain notation holds from 0.000001 up to below 1e21, with exponents outside that range. The
  // sum 0.1 + 0.2 needs all 17 digits, because fewer would read back as another double.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-1.25e-10, "-1.25e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const Case& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace corvane::handlebars
