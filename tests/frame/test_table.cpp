#include "frame/test_table.h"

#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "frame/exposure.h"
#include "frame/isolation.h"
#include "platform/interruption.h"
#include "platform/self_path.h"
#include "platform/temp_home.h"

namespace frame {

namespace {

class TableTest : public testing::Test {
 public:
  explicit TableTest(void (*body)()) : body_(body) {}

  void TestBody() override {
    {
      const platform::InterruptibleScope interruptible;
      run_body();
    }
    if (platform::interruption_pending()) write_reports_as_they_stand();
    platform::end_by_pending_interruption();
  }

 private:
  void run_body() {
    try {
      body_();
    } catch (const platform::Interrupted&) {
      // Torn down already; the caller of TestBody ends the process.
    } catch (const TestSkipped& skipped) {
      skip_unwinding = false;
      GTEST_SKIP() << skipped.reason;
    } catch (const TestFailure& failure) {
      // Streamed rather than passed as a C string, so that a NUL byte from the tool's output
      // does not cut the message short.
      GTEST_MESSAGE_AT_(failure.where.file, failure.where.line, "",
                        testing::TestPartResult::kFatalFailure)
          << failure.message;
    }
  }

  // The process is about to end by a signal, before GoogleTest writes its XML or JSON report:
  // written now, the report holds what ran so far, the run details of the interrupted test among
  // them (check-zib's time limit stops a check this way).
  static void write_reports_as_they_stand() {
    testing::UnitTest& unit_test = *testing::UnitTest::GetInstance();
    if (testing::TestEventListener* report = unit_test.listeners().default_xml_generator()) {
      report->OnTestIterationEnd(unit_test, 0);
    }
  }

  void (*body_)();
};

void register_tests(const char* suite_name, std::span<const TestCase* const> table) {
  for (const TestCase* test : table) {
    testing::RegisterTest(suite_name, test->name, nullptr, nullptr, test->declared_at.file,
                          test->declared_at.line,
                          [body = test->body]() -> testing::Test* { return new TableTest(body); });
  }
}

// The arguments as given, each with its UTF-8 text, taken before GoogleTest takes the ones it knows
// out of argv: it moves the pointers it leaves, not the text they point to, so each one left is
// found among these. (On Windows argv holds them in the ANSI code page.)
class GivenArguments {
 public:
  GivenArguments(int argc, char** argv)
      : pointers_(argv, argv + argc), text_(platform::program_arguments(argc, argv)) {}

  [[nodiscard]] std::string text_of(const char* argument) const {
    if (text_.size() == pointers_.size()) {
      for (std::size_t i = 0; i < pointers_.size(); ++i) {
        if (pointers_[i] == argument) return text_[i];
      }
    }
    return argument;
  }

 private:
  std::vector<const char*> pointers_;
  std::vector<std::string> text_;
};

// Whatever GoogleTest left in argv (but its own --help, which it answers) is an argument nobody
// knows.
std::optional<std::string> first_unknown_argument(int argc, char** argv,
                                                  const GivenArguments& given) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--help") return given.text_of(argv[i]);
  }
  return std::nullopt;
}

// Before any check: one note on stderr when what zib will be given and the suite does not choose
// names auto-pick. The same line from either program, which check-zib prints once.
void note_exposures() {
  if (const std::optional<std::string> note = exposure_note(exposures(given_to_zib_here()))) {
    std::cerr << *note << '\n';
  }
}

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 101;

}  // namespace

int run_test_table(int argc, char** argv, const char* suite_name,
                   std::span<const TestCase* const> table) {
  platform::remember_argv0(argv[0]);
  // A zib of the same user could otherwise stop this program under a tracer, or read and write
  // its memory, and forge its verdict.
  platform::refuse_tracing();
  platform::handle_interruptions();
  const GivenArguments given(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  if (const std::optional<std::string> unknown = first_unknown_argument(argc, argv, given)) {
    std::cerr << suite_name << ": unknown argument: " << *unknown << " (see --help)\n";
    return kExitFailure;
  }
  note_exposures();
  // Homes that runs killed outright (SIGKILL, a CTest timeout) could not remove themselves.
  sweep_abandoned_homes();
  register_tests(suite_name, table);
  return RUN_ALL_TESTS() == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace frame
