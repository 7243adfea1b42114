// How a check of zib fails: a message carried from wherever the broken expectation was found to
// the edge of the test that reports it, at the place in the check program that asked for it.
#pragma once

#include <string>
#include <string_view>

namespace frame {

// A place in a check program's source, for reporting. Built on the compiler builtins behind
// std::source_location, whose libstdc++ header the machine's clang tooling cannot parse. As a
// default argument it names the caller's place, so that a failure found deep in the frame is
// reported at the line of the check that led there.
struct SourcePlace {
  const char* file;
  int line;

  static constexpr SourcePlace here(const char* file = __builtin_FILE(),
                                    int line = __builtin_LINE()) {
    return {file, line};
  }
};

// A failed check, thrown to the edge of the test, which reports it verbatim.
struct TestFailure {
  std::string message;
  SourcePlace where;
};

// A test that cannot tell its verdict, for a reason another test reports: thrown to the edge of
// the test, which reports it as skipped with the reason.
struct TestSkipped {
  std::string reason;
};

// True while a TestSkipped unwinds to the edge of the test: the scopes it passes on the way keep
// their record of a failure (a kept home) for failures, which an unwinding alone does not tell.
inline thread_local bool skip_unwinding = false;

[[noreturn]] inline void skip(std::string reason) {
  skip_unwinding = true;
  throw TestSkipped{std::move(reason)};
}

// Ends the current test with `message`, reported at `where`.
[[noreturn]] inline void fail(std::string message, SourcePlace where = SourcePlace::here()) {
  throw TestFailure{std::move(message), where};
}

inline bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

}  // namespace frame
