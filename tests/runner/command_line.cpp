/*
 * Turns the runner's words into Options and checks that the zib they name can be started.
 * parse_options goes through the words once, left to right, and hands numbers to small parsers;
 * checked_zib takes a zib's name and gives back a path. Wrong input leaves as a UsageError whose
 * text tells the user what to type instead. Facts about the file come through the look callback;
 * only the last step, which resolves the path, asks the file system itself.
 */
#include "command_line.h"

#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/path_text.h"

namespace runner {

namespace {

namespace fs = std::filesystem;

// Bad text, a number out of double's range and trailing characters all end as 0, so that the one
// range check below refuses them with the same message.
double timeout_of(const std::string& value) {
  double timeout = 0;
  try {
    std::size_t used = 0;
    timeout = std::stod(value, &used);
    // stod stops at the first character it cannot use: for "10s" it returns 10 with used at 2 of 3
    // characters, and only this comparison refuses it.
    if (used != value.size()) timeout = 0;
  } catch (const std::exception&) {
    timeout = 0;
  }
  // nan compares false with everything, and inf would be no limit at all.
  if (!std::isfinite(timeout) || timeout <= 0) {
    throw UsageError("--timeout takes a number of seconds above 0, not '" + value + "'");
  }
  return timeout;
}

// Digits only, because stoul would also take a sign or leading blanks. The limit of six digits is
// tested before the first stoul, so that cannot throw, and 999999, the largest value, fits the
// unsigned result; "0" and "000" are refused by value.
unsigned jobs_of(const std::string& value) {
  const bool digits = !value.empty() && value.size() <= 6 &&
                      value.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoul(value) == 0) {
    throw UsageError("-j takes a number of checks at a time, 1 or more, not '" + value + "'");
  }
  return static_cast<unsigned>(std::stoul(value));
}

bool has_folder(const std::string& name) {
  return name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
}

}  // namespace

// The two fallbacks are separate: for "bin/" the file name is empty, so the name falls back while
// the hint stays "bin/". "scripts/check-zib.exe" gives the name "check-zib" and keeps the whole
// path as the hint.
Identity identity_of(const std::string& argv0) {
  std::string name = platform::utf8_of(platform::path_from_utf8(argv0).filename());
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return {name.empty() ? "zib-auto-pick" : name, argv0.empty() ? "zib-auto-pick" : argv0};
}

Options parse_options(const std::vector<std::string>& arguments) {
  Options options;
  std::size_t at = 0;
  // The value is either in the word or in the next one. For "--timeout=5" the character after the
  // 9 of the option is '=', so "5" is returned; for a bare "--timeout" the next word is taken and
  // at moves past it, or the loop would read the value as the zib. With no word left the value is
  // empty, which timeout_of and jobs_of refuse.
  const auto value_after = [&](const std::string& word, std::string_view option) {
    if (word.size() > option.size() && word[option.size()] == '=') {
      return word.substr(option.size() + 1);
    }
    return at + 1 < arguments.size() ? arguments[++at] : std::string();
  };
  for (; at < arguments.size(); ++at) {
    const std::string& word = arguments[at];
    if (word == "--") {
      options.suite_options.assign(arguments.begin() + static_cast<long>(at) + 1, arguments.end());
      break;
    }
    if (word == "-h" || word == "--help") {
      options.help = true;
    } else if (word == "--version") {
      options.version = true;
    } else if (word == "--keep-home") {
      options.keep_home = true;
    } else if (word == "--timeout" || word.starts_with("--timeout=")) {
      options.timeout = timeout_of(value_after(word, "--timeout"));
    } else if (word == "-j" || word == "--jobs" || word.starts_with("--jobs=")) {
      options.jobs = jobs_of(value_after(word, word.starts_with("--jobs") ? "--jobs" : "-j"));
    } else if (word.starts_with("-j")) {
      // "-j8" gives "8". The exact "-j" has to be tested earlier, since it would match here too
      // and leave an empty number.
      options.jobs = jobs_of(word.substr(2));
    } else if (word == "--ctest") {
      options.ctest = true;
    } else if (word == "--rerun-failed") {
      // Takes no separate value: in "--rerun-failed build/zib" the second word is the zib.
      options.rerun_failed = true;
    } else if (word.starts_with("--rerun-failed=")) {
      options.rerun_failed = true;
      options.record = word.substr(15);
    } else if (word == "--failed-record" || word.starts_with("--failed-record=")) {
      // The record a user names with --rerun-failed=FILE wins over the one check-zib passes; its
      // value is taken off the words either way.
      std::string record = value_after(word, "--failed-record");
      if (!options.record) options.record = std::move(record);
    } else if (word == "--check-programs" || word.starts_with("--check-programs=")) {
      options.programs = value_after(word, "--check-programs");
    } else if (word.starts_with("-")) {
      // A zib whose name begins with a dash ends here too, and has to be written with a folder,
      // such as ./-zib.
      throw UsageError("unknown option " + word + " (options for the suite go after --)");
    } else if (!options.zib) {
      options.zib = word;
    } else {
      throw UsageError("one zib at a time: " + *options.zib + " and " + word);
    }
  }
  return options;
}

std::string usage_line(const Identity& identity) {
  return "usage: " + identity.hint +
         " [--timeout SECONDS] [--keep-home] [-j N] [--rerun-failed[=FILE]] [--version] "
         "[path/to/zib] [-- SUITE OPTIONS...]";
}

// The 600 s and the status 77 are written out in this text, apart from kDefaultTimeout and
// kAllSkippedStatus, so a change to either constant needs a change here.
std::string help_text(const Identity& identity) {
  return identity.name +
         ": the four auto-pick checks and the contract checks against a zib, each in a process "
         "of its own under a time limit.\n\n" +
         usage_line(identity) +
         "\n\n"
         "Runs each check of the two check programs beside it (auto_pick_integration, then\n"
         "hook_contract) against the zib named, a path or a program on PATH (the reference zib\n"
         "beside them when none is, where there is one), and prints a verdict line for each as\n"
         "it ends, in run order; under a failed check, what it explains and the shell command\n"
         "that reruns zib as the check ran it. Options after `--` are GoogleTest's (see -- "
         "--help).\n\n"
         "  --timeout SECONDS     the most one check may take (default 600, the host's own limit\n"
         "                        for a hook)\n"
         "  --keep-home           keep a copy of each failed check's home, and print its path\n"
         "  -j N                  run N checks at a time (default: one per processor it may\n"
         "                        run on; 1 under --gtest_fail_fast)\n"
         "  --rerun-failed[=FILE] run only the checks that failed in the last run (kept in FILE,\n"
         "                        or in the cache folder, XDG_CACHE_HOME or ~/.cache)\n"
         "  --version             print the version\n"
         "  --ctest               run as a CTest test: exit status 77 when every check selected\n"
         "                        was skipped (the test's SKIP_RETURN_CODE)\n"
         "  -h, --help            this text\n\n"
         "Colour on a terminal, none when NO_COLOR is set.\n"
         "Exit status: 0 every check passed; 101 a check failed or ran out of time; 2 the command\n"
         "line is wrong, or selects no check; 77 under --ctest, every check was skipped; 128+N\n"
         "interrupted by signal N.\n";
}

fs::path checked_zib(const std::string& name, const std::optional<fs::path>& found_on_path,
                     ZibFile (*look)(const fs::path&)) {
  // The name is UTF-8, as every text here; on Windows a path made from it as it is would read it
  // in the code page.
  const fs::path path = platform::path_from_utf8(name);
  if (!has_folder(name)) {
    // The program found on PATH is returned as it came, without the file checks below.
    if (found_on_path) return *found_on_path;
    // A file of that name in the working folder is not used; it only adds the "./" hint to the
    // message.
    const bool here = look(path).regular;
    throw UsageError(name +
                     ": no such program on PATH; name a built zib (a path, relative or "
                     "absolute, or a program on PATH)" +
                     (here ? ", such as ./" + name : std::string()));
  }
  const ZibFile file = look(path);
  if (!file.exists) {
    throw UsageError(name + ": no such file; name a built zib (a path, relative or absolute)");
  }
  if (file.folder) throw UsageError(name + " is a folder; name the zib executable inside it");
  if (!file.regular) {
    throw UsageError(name + " is not a regular file; name the zib executable itself");
  }
  if (!file.executable) {
    throw UsageError(name + " is not executable; make it so with: chmod +x " + name);
  }
  // ELF, Mach-O (both orders, and fat), and the DOS stub of a Windows program.
  static constexpr std::string_view kBinaryMagic[] = {"\x7f\x45\x4c\x46", "\xcf\xfa\xed\xfe",
                                                      "\xce\xfa\xed\xfe", "\xca\xfe\xba\xbe", "MZ"};
  // A start shorter than a magic does not match it, so an empty file is refused as well.
  bool runnable = file.start.starts_with("#!");
  for (const std::string_view magic : kBinaryMagic)
    runnable = runnable || file.start.starts_with(magic);
  if (!runnable) {
    throw UsageError(name +
                     " is neither a program nor a script with a #! line; add one, such "
                     "as #!/bin/sh, as its first line");
  }
  // "build/zib" becomes an absolute path with links and .. resolved, so it stays right if the
  // working folder changes later.
  return fs::weakly_canonical(fs::absolute(path));
}

}  // namespace runner
