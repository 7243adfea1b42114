// A check program's table of tests, handed to GoogleTest as a whole, and the program's entry.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "frame/failure.h"

namespace frame {

// One entry of a test table; `declared_at` is where the test's name stands in its source.
struct TestCase {
  const char* name;
  void (*body)();
  SourcePlace declared_at;

  consteval TestCase(const char* test_name, SourcePlace where, void (*test_body)())
      : name(test_name), body(test_body), declared_at(where) {}
};

// Whether a table lists its tests in ascending order of name, as the harness shows them.
constexpr bool in_name_order(std::span<const TestCase* const> table) {
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (std::string_view(table[i - 1]->name) >= std::string_view(table[i]->name)) return false;
  }
  return true;
}

// The tables of a program's source files as one, in name order: each file keeps its own.
inline std::vector<const TestCase*> merged_in_name_order(
    std::initializer_list<std::span<const TestCase* const>> tables) {
  std::vector<const TestCase*> merged;
  for (const std::span<const TestCase* const> table : tables) {
    merged.insert(merged.end(), table.begin(), table.end());
  }
  std::sort(merged.begin(), merged.end(), [](const TestCase* left, const TestCase* right) {
    return std::string_view(left->name) < std::string_view(right->name);
  });
  return merged;
}

// The entry of a check program: GoogleTest's command line, the homes of killed runs swept, then
// every selected test of `table` run under `suite_name`. A failure thrown from any depth is
// reported verbatim at the place of the failed check, once the test has been torn down. An
// interruption (Ctrl-C, a cancelled job) unwinds the test the same way, then ends the program by
// its signal. Returns 0 when every selected test passed, 101 otherwise or when an argument was not
// understood.
int run_test_table(int argc, char** argv, const char* suite_name,
                   std::span<const TestCase* const> table);

}  // namespace frame
