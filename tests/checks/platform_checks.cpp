// Checks of the platform layer on its own: the lossy reading of UTF-8 here; the ways a run can end
// that the suite's checks reach only slowly or not at all, in one file per system family.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/utf8.h"

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubpartOnce) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},  // valid, kept as is
      {"\xFF\xFE", kReplacement + kReplacement},                           // never valid
      {"\xC0\xAF", kReplacement + kReplacement},                           // overlong lead
      {"\xE0\x80\xAF", kReplacement + kReplacement + kReplacement},        // overlong
      {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},        // surrogate
      {"\xF4\x90\x80\x80",
       kReplacement + kReplacement + kReplacement + kReplacement},  // > U+10FFFF
      {"a\xE2\x82", "a" + kReplacement},                            // cut short at the end
      {"\xE2\x82"
       "b",
       kReplacement + "b"},  // cut short before ASCII
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(platform::decode_utf8_lossy(bytes), text) << testing::PrintToString(bytes);
  }
}

}  // namespace
