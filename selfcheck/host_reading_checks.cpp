// Checks of the contract checks' reading of an answer, alone: the edges that the fake zibs do not
// reach, each as the pinned host was seen to read it.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract/host_reading.h"

namespace {

using host_reading::read_as_the_host;

struct ReadingCase {
  const char* what;
  std::string answer;
  std::optional<std::string> context;  // nothing: the host takes no context from it
};

TEST(HostReading, TakesTheContextAsTheHostDoes) {
  const std::vector<ReadingCase> cases{
      {"white space and a byte-order mark around the object",
       "\xEF\xBB\xBF \r\n\t{\"hookSpecificOutput\":{\"hookEventName\":\"SessionStart\","
       "\"additionalContext\":\"c\"}}\n\xC2\xA0",
       "c"},
      {"the last of two members of one name counts",
       R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"first","additionalContext":"last"}})",
       "last"},
      {"an escaped backslash before a u is no escape of a surrogate",
       R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"\\ud800"}})",
       "\\ud800"},
      {"an escaped quote does not end the string",
       R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"\"\ud800"}})",
       "\"\xEF\xBF\xBD"},
      {"a surrogate pair stays one character",
       R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"\ud83d\ude00"}})",
       "\xF0\x9F\x98\x80"},
      {"a lone low surrogate",
       R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"\udc00x"}})",
       "\xEF\xBF\xBDx"},
      {"ill-formed UTF-8 in the context",
       "{\"hookSpecificOutput\":{\"hookEventName\":\"SessionStart\",\"additionalContext\":\"\xFF\"}"
       "}",
       "\xEF\xBF\xBD"},
      {"an envelope without a context",
       R"({"hookSpecificOutput":{"hookEventName":"SessionStart"}})", std::nullopt},
      {"an event name that is not a string",
       R"({"hookSpecificOutput":{"hookEventName":1,"additionalContext":"c"}})", std::nullopt},
      {"a JSON array", R"([{"hookSpecificOutput":{}}])", std::nullopt},
      {"white space only", " \n", std::nullopt},
  };
  for (const ReadingCase& reading_case : cases) {
    EXPECT_EQ(read_as_the_host(reading_case.answer).context, reading_case.context)
        << reading_case.what;
  }
}

TEST(HostReading, CountsTheContextAsJavaScriptDoes) {
  const struct {
    std::string text;
    std::size_t units;
  } cases[] = {
      {"", 0}, {"abc", 3}, {"\xE2\x82\xAC", 1}, {"\xF0\x9F\x98\x80", 2}, {"a\xF0\x9F\x98\x80z", 4}};
  for (const auto& [text, units] : cases)
    EXPECT_EQ(host_reading::utf16_length(text), units) << text;
}

// The host names a project's transcripts' folder after its path, each UTF-16 code unit other than
// an ASCII letter or digit turned into '-': a character beyond the Basic Multilingual Plane makes
// two.
TEST(HostReading, NamesTheTranscriptsFolderAsJavaScriptDoes) {
  const struct {
    std::string project;
    std::string folder;
  } cases[] = {{"/w/auto.pick", "-w-auto-pick"},
               {"/w/J\xC3\xBCrgen \xE5\x90\x8D", "-w-J-rgen--"},
               {"/w/a\xF0\x9D\x84\x9Ez", "-w-a--z"}};
  for (const auto& [project, folder] : cases) {
    EXPECT_EQ(host_reading::transcript_folder_name(project), folder) << project;
  }
}

TEST(HostReading, AutoPickContextReachesTheModelWithTheTag) {
  using host_reading::auto_pick_context_rule_broken;
  const std::string tag = "<qel-live-auto-pick>";
  const std::string inline_at_the_bound = std::string(10'000 - tag.size(), 'a') + tag;
  const std::string long_tail(10'000, 'z');
  // The tag ends at the last byte the preview surely holds; a longer context holds it there too.
  const std::string previewed = std::string(2'000 - tag.size(), 'a') + tag;
  const std::string past_the_preview = std::string(2'001 - tag.size(), 'a') + tag;
  for (const std::string& taken :
       {inline_at_the_bound, "greeting\n" + tag + "x</qel-live-auto-pick>", tag + "opened alone",
        tag + long_tail, previewed + long_tail,
        // 9,999 units of emoji pairs and letters: inline, though far more bytes
        std::string(4'990, 'a') +
            [] {
              std::string emoji;
              for (int i = 0; i < 2'492; ++i) emoji += "\xF0\x9F\x98\x80";
              return emoji;
            }() +
            tag}) {
    EXPECT_EQ(auto_pick_context_rule_broken(taken), std::nullopt) << taken.substr(0, 80);
  }
  for (const std::string& broken :
       {"a" + inline_at_the_bound, past_the_preview + long_tail, std::string("qel-live-auto-pick"),
        std::string("</qel-live-auto-pick>"), std::string(R"(\u003cqel-live-auto-pick\u003e)")}) {
    EXPECT_NE(auto_pick_context_rule_broken(broken), std::nullopt) << broken.substr(0, 80);
  }
}

}  // namespace
