/*
 * Turns what single check processes leave behind into one GoogleTest-style report.
 * read_report_entry takes the testcase out of a check's own JSON report; timeout_entry,
 * broken_entry and not_run_entry build one in the same shape where there is no such verdict, and
 * skipped_entry adds a missing skip message. json_report and xml_report then group the entries by
 * program and count them afresh, so a check's place in the totals depends only on its "failures"
 * list and its "result".
 */
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/utf8.h"

namespace runner {

namespace {

// A newline at the end adds no empty last line, though empty lines in between are kept:
// "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(from, end - from));
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    from = end + 1;
  }
  return lines;
}

// A text of the report whose every character is below 0x100 was one escape per byte: the text
// as its bytes said it, bad sequences replaced. A character beyond a byte is no such escape.
std::string bytes_decoded(const std::string& utf8) {
  std::string bytes;
  for (std::size_t at = 0; at < utf8.size(); ++at) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    if (lead < 0x80) {
      bytes += static_cast<char>(lead);
    } else if ((lead == 0xC2 || lead == 0xC3) && at + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[++at]);
      // Joins the two UTF-8 bytes of a character from U+0080 to U+00FF back into one byte. An é
      // escaped byte by byte is read as C3 83 C2 A9; the pairs give C3 and A9, its real UTF-8.
      bytes += static_cast<char>(((lead & 0x1F) << 6) | (next & 0x3F));
    } else {
      // Gives back the text as it came, not the bytes gathered so far: one larger character shows
      // that the escapes stood for characters.
      return utf8;
    }
  }
  return platform::decode_utf8_lossy(bytes);
}

// Works down through arrays and objects in place; the keys of objects stay as they are.
void decode_strings(Json& value) {
  if (value.is_string()) {
    value = bytes_decoded(value.get<std::string>());
  } else if (value.is_structured()) {
    for (Json& item : value) decode_strings(item);
  }
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "0.012s" in JSON becomes "0.012", since the time attribute in XML is a bare number.
std::string strip_seconds(std::string text) {
  while (text.ends_with('s')) text.pop_back();
  return text;
}

// An XML reader turns raw line breaks and tabs in an attribute into spaces, so there they are
// written as character references; in element text, quotes and line breaks may stand as they are.
std::string xml_escaped(std::string_view text, bool attribute) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += attribute ? "&quot;" : "\"";
        break;
      case '\n':
        escaped += attribute ? "&#10;" : "\n";
        break;
      case '\r':
        escaped += attribute ? "&#13;" : "\r";
        break;
      case '\t':
        escaped += attribute ? "&#09;" : "\t";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// A value as an attribute's text, as Python's str() writes it.
std::string attribute_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  return value.dump();
}

struct Counts {
  std::size_t tests = 0;
  std::size_t failures = 0;
  std::size_t skipped = 0;
};

// A check with several failures counts once. A skip is told by its result, so it counts even when
// no message was found.
Counts counts_of(const std::vector<Json>& cases) {
  Counts counts;
  counts.tests = cases.size();
  for (const Json& entry : cases) {
    if (entry.contains("failures") && !entry["failures"].empty()) ++counts.failures;
    if (entry.value("result", "") == "SKIPPED") ++counts.skipped;
  }
  return counts;
}

// The testcases by program, in the order the programs first ran.
std::vector<std::pair<std::string, std::vector<Json>>> by_program(
    const std::vector<std::pair<std::string, Json>>& entries) {
  // A plain list searched from the front keeps the order of first appearance, which a map would
  // sort away: entries of programs b, a, b give b with two cases, then a with one.
  std::vector<std::pair<std::string, std::vector<Json>>> suites;
  for (const auto& each_entry : entries) {
    const std::string& program = each_entry.first;
    auto suite = std::find_if(suites.begin(), suites.end(),
                              [&program](const auto& each) { return each.first == program; });
    if (suite == suites.end()) suite = suites.insert(suites.end(), {program, {}});
    suite->second.push_back(each_entry.second);
  }
  return suites;
}

std::vector<Json> every_case(const std::vector<std::pair<std::string, Json>>& entries) {
  std::vector<Json> cases;
  cases.reserve(entries.size());
  for (const auto& each : entries) cases.push_back(each.second);
  return cases;
}

// GoogleTest's JSON has no count of skipped tests; a skip is its result and message.
void add_json_counts(Json& object, const Counts& counts) {
  object["tests"] = counts.tests;
  object["failures"] = counts.failures;
  object["disabled"] = 0;
  object["errors"] = 0;
}

std::string xml_counts(const Counts& counts) {
  return R"( tests=")" + std::to_string(counts.tests) + R"(" failures=")" +
         std::to_string(counts.failures) + R"(" disabled="0" skipped=")" +
         std::to_string(counts.skipped) + R"(" errors="0")";
}

// Members other than the two lists become attributes; the lists become child elements, or a closed
// tag when both are empty. Each message is written twice, as attribute and as text, with the
// escaping that each needs.
std::string xml_testcase(const Json& entry) {
  std::string text = "<testcase";
  for (const auto& [key, value] : entry.items()) {
    if (key == "failures" || key == "skipped") continue;
    std::string written = attribute_text(value);
    // GoogleTest's XML spells a test's status and result in lower case, its JSON in upper case.
    if (key == "status" || key == "result") written = lower(written);
    if (key == "time") written = strip_seconds(written);
    text.append(" ").append(key).append(R"(=")").append(xml_escaped(written, true)).append("\"");
  }
  std::string inside;
  for (const Json& failure : entry.value("failures", Json::array())) {
    const std::string message = failure.value("failure", "");
    inside.append(R"(<failure message=")").append(xml_escaped(message, true));
    inside.append(R"(" type="">)").append(xml_escaped(message, false)).append("</failure>");
  }
  for (const Json& skip : entry.value("skipped", Json::array())) {
    const std::string message = skip.value("message", "");
    inside.append(R"(<skipped message=")").append(xml_escaped(message, true));
    inside.append(R"(">)").append(xml_escaped(message, false)).append("</skipped>");
  }
  return inside.empty() ? text + " />" : text + ">" + inside + "</testcase>";
}

}  // namespace

std::optional<Json> read_report_entry(std::string_view report_bytes) {
  // Has to be asked of the raw bytes: after parsing, a character that was escaped and one written
  // as UTF-8 look the same, and decoding the second kind would damage it.
  const bool escapes_bytes = std::all_of(report_bytes.begin(), report_bytes.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
  // With exceptions off, a report cut short gives a discarded value and so nullopt, not a throw.
  Json report = Json::parse(platform::decode_utf8_lossy(report_bytes), nullptr, false);
  if (report.is_discarded() || !report.is_object()) return std::nullopt;
  if (escapes_bytes) decode_strings(report);
  std::optional<Json> entry;
  const Json suites = report.value("testsuites", Json::array());
  for (const Json& suite : suites) {
    const Json cases = suite.value("testsuite", Json::array());
    // Suites without cases are passed over. The first case of the last suite that has some is the
    // answer, which fits a report about a single check.
    if (cases.is_array() && !cases.empty()) entry = cases.front();
  }
  return entry;
}

// The lines "x.cpp:12: Skipped", "no host", "[  SKIPPED ] a.b" give the place "x.cpp:12" and the
// reason "no host". A reason of several lines is joined by spaces; one of blanks alone becomes
// empty, and skip_reason then gives its stock answer.
std::optional<std::pair<std::string, std::string>> skip_note(std::string_view console) {
  const std::vector<std::string> lines = lines_of(console);
  for (std::size_t at = 0; at < lines.size(); ++at) {
    if (!lines[at].ends_with(": Skipped")) continue;
    std::string reason;
    for (std::size_t next = at + 1; next < lines.size(); ++next) {
      if (lines[next].starts_with("[  SKIPPED ]")) break;
      reason += (next == at + 1 ? "" : " ") + lines[next];
    }
    const std::size_t first = reason.find_first_not_of(" \t\r\n\f\v");
    const std::size_t last = reason.find_last_not_of(" \t\r\n\f\v");
    reason = first == std::string::npos ? "" : reason.substr(first, last - first + 1);
    return std::pair{lines[at].substr(0, lines[at].size() - 9), reason};
  }
  return std::nullopt;
}

std::string skip_reason(std::string_view console) {
  const auto note = skip_note(console);
  return note && !note->second.empty() ? note->second : "no reason given";
}

// %g drops needless zeros, so 600.0 is "600"; it keeps six significant digits, and 1000000 comes
// out as "1e+06".
std::string seconds_text(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

std::string timeout_message(double timeout, bool stopped_cleanly) {
  return "no verdict within " + seconds_text(timeout) + " s, the time limit of a check; " +
         (stopped_cleanly ? "zib and everything it started were stopped"
                          : "the check program did not end when asked and was killed, and what it "
                            "left was ended");
}

Json timeout_entry(const Check& check, const std::optional<Json>& entry, double timeout,
                   bool stopped_cleanly) {
  Json result{{"name", check.name},
              {"status", "RUN"},
              {"result", "COMPLETED"},
              {"time", seconds_text(timeout) + "s"},
              {"classname", check.program}};
  if (entry && entry->is_object()) {
    // Of the check's own entry only the zib_ members are carried over; a verdict that came with it
    // is dropped, so the check counts as one failure for its time.
    for (const auto& [key, value] : entry->items()) {
      if (key.starts_with("zib_")) result[key] = value;
    }
  }
  result["failures"] = Json::array(
      {Json{{"failure", check.full_name() + ": " + timeout_message(timeout, stopped_cleanly)},
            {"type", ""}}});
  return result;
}

Json skipped_entry(const Json& entry, std::string_view console) {
  if (entry.contains("skipped") && !entry["skipped"].empty()) return entry;
  const auto note = skip_note(console);
  Json result = entry;
  // The message is rebuilt from the console, with the place on one line and the reason on the
  // next.
  result["skipped"] = Json::array(
      {Json{{"message", note ? note->first + "\n" + note->second : "no reason given"}}});
  return result;
}

// The console text goes whole into the failure, so that the report shows what the program said
// last. The result is COMPLETED, as for a timeout, and the failures list alone makes it count as
// failed.
Json broken_entry(const Check& check, std::string_view console) {
  return Json{{"name", check.name},
              {"status", "RUN"},
              {"result", "COMPLETED"},
              {"time", "0s"},
              {"classname", check.program},
              {"failures", Json::array({Json{{"failure", check.full_name() +
                                                             ": the program ended without a "
                                                             "verdict\n" +
                                                             std::string(console)},
                                             {"type", ""}}})}};
}

// The SKIPPED result makes counts_of count the check both as a test and as skipped, never as a
// failure.
Json not_run_entry(const Check& check) {
  return Json{
      {"name", check.name},
      {"status", "RUN"},
      {"result", "SKIPPED"},
      {"time", "0s"},
      {"classname", check.program},
      {"skipped",
       Json::array({Json{
           {"message", "not run: --gtest_fail_fast stopped the run at the first failure"}}})}};
}

std::string json_report(const std::vector<std::pair<std::string, Json>>& entries,
                        std::optional<long> seed) {
  Json document = Json::object();
  add_json_counts(document, counts_of(every_case(entries)));
  if (seed) document["random_seed"] = *seed;
  document["name"] = "AllTests";
  document["testsuites"] = Json::array();
  for (const auto& [program, cases] : by_program(entries)) {
    Json suite{{"name", program}};
    add_json_counts(suite, counts_of(cases));
    suite["testsuite"] = cases;
    document["testsuites"].push_back(std::move(suite));
  }
  // Non-ASCII characters are written as escapes. The replace handler matters for console text,
  // which may hold broken UTF-8: the default one would throw and lose the report.
  return document.dump(2, ' ', true, Json::error_handler_t::replace) + "\n";
}

std::string xml_report(const std::vector<std::pair<std::string, Json>>& entries,
                       std::optional<long> seed) {
  std::string text = "<?xml version='1.0' encoding='UTF-8'?>\n<testsuites" +
                     xml_counts(counts_of(every_case(entries)));
  if (seed) text.append(R"( random_seed=")").append(std::to_string(*seed)).append("\"");
  text += R"( name="AllTests">)";
  for (const auto& [program, cases] : by_program(entries)) {
    text.append(R"(<testsuite name=")").append(xml_escaped(program, true)).append("\"");
    // xml_counts begins with a space, so it can follow a name or an attribute directly. Counting
    // each program's own cases here makes the suites add up to the totals in the root element.
    text.append(xml_counts(counts_of(cases))).append(">");
    for (const Json& entry : cases) text += xml_testcase(entry);
    text += "</testsuite>";
  }
  return text + "</testsuites>";
}

}  // namespace runner
