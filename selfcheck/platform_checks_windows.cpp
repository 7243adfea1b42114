// The ways a run can end on Windows, what the child is given, the environment kept exactly, and
// the removal of homes; with the fake programs as commands. The command line, the program lookup
// and the environment block on their own, from tables.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/command.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/run.h"
#include "platform/temp_home.h"
#include "windows/command_line.h"
#include "windows/wide.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

const std::string kEnvelope =
    R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}})";

platform::Command fake(const std::string& name) {
  return platform::Command(platform::utf8_of(checks::fake(name)));
}

TEST(Run, StopsAtTheCaptureLimitAndEndsTheCommand) {
  const platform::RunResult result =
      platform::run(fake("writes-without-end"), {}, {.capture_limit = std::size_t{1} << 20});
  EXPECT_EQ(result.end, platform::RunEnd::capture_limit_reached);
  EXPECT_EQ(result.streams, std::vector{platform::OutputStream::stdout_stream});
  EXPECT_EQ(result.out.size(), (std::size_t{1} << 20) + 1) << "one byte past the limit shows it";
  EXPECT_FALSE(result.status.has_value()) << "the run ended the command, which had not exited";
}

TEST(Run, EndsWhenOutputIsHeldOpenPastTheGraceAndEndsTheHolder) {
  const checks::ScratchDir probe;
  const platform::RunResult result =
      platform::run(fake("keeps-output-open-in-background")
                        .set_env("ZIB_HELD_STREAMS", "both")
                        .set_env("ZIB_PROBE_DIR", platform::utf8_of(probe.path())),
                    {}, {.output_grace = 200ms});
  EXPECT_EQ(result.end, platform::RunEnd::output_held_open);
  EXPECT_EQ(result.streams, (std::vector{platform::OutputStream::stdout_stream,
                                         platform::OutputStream::stderr_stream}));
  EXPECT_EQ(result.out.bytes(), kEnvelope + "\n");
  ASSERT_TRUE(result.status.has_value());
  EXPECT_TRUE(result.status->success());
  EXPECT_EQ(result.stragglers, 1);
  EXPECT_TRUE(checks::process_is_gone(std::stol(checks::read_file(probe.path() / "held"))));
}

// Processes that left the console and the process group are in the job all the same.
TEST(Run, EndsDetachedProcessesWithTheRun) {
  const checks::ScratchDir probe;
  const platform::RunResult result =
      platform::run(fake("starts-detached-processes")
                        .set_env("ZIB_PROBE_DIR", platform::utf8_of(probe.path()))
                        .set_env("QEL_HOME", platform::utf8_of(probe.path())),
                    {});
  EXPECT_EQ(result.end, platform::RunEnd::exited);
  EXPECT_EQ(result.stragglers, 2);
  std::istringstream pids(checks::read_file(probe.path() / "detached"));
  for (long pid = 0; pids >> pid;) EXPECT_TRUE(checks::process_is_gone(pid)) << pid;
}

// More input than a pipe holds, taken by a child that first writes more than a pipe holds.
TEST(Run, ExchangesLargeInputAndOutputWithoutStalling) {
  const platform::RunResult result =
      platform::run(fake("floods-stderr-before-reading"), std::string(1 << 21, 'i'));
  EXPECT_EQ(result.end, platform::RunEnd::exited);
  EXPECT_EQ(result.out.bytes(), kEnvelope + "\n");
  EXPECT_EQ(result.err.size(), std::size_t{1} << 20);
}

TEST(Run, ReportsACrashByItsException) {
  const platform::RunResult result = platform::run(fake("crashes"), {});
  ASSERT_TRUE(result.status.has_value());
  EXPECT_TRUE(result.status->crashed());
  EXPECT_EQ(result.status->describe(), "exception: 0xC0000005 (STATUS_ACCESS_VIOLATION)");
}

// The command line is rebuilt from the words so that the child's parser reads the same words.
TEST(Run, PassesEveryArgumentIntact) {
  const std::vector<std::string> words{
      "plain",      "with space",         "",          "quote\"inside",
      "trailing\\", R"(back\\slash \"q)", "tab\there", "\xC3\xA9\xE2\x82\xAC\xE2\x98\x83"};
  platform::Command command = fake("prints-arguments");
  std::string expected;
  for (const std::string& word : words) {
    command.arg(word);
    expected += word + "\n";
  }
  EXPECT_EQ(platform::run(command, {}).out.bytes(), expected);
}

// The words the system's own parser reads back from a command line.
std::vector<std::string> parsed_back(const std::wstring& line) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(line.c_str(), &count);
  if (words == nullptr) return {"<CommandLineToArgvW failed>"};
  std::vector<std::string> parsed;
  parsed.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) parsed.push_back(platform::windows::from_wide(words[i]));
  ::LocalFree(words);
  return parsed;
}

// The first word is the program, which the parser reads by rules of its own (no escapes; Windows
// paths hold no quotes): each case puts its words after one.
TEST(CommandLine, IsParsedBackIntoTheSameWords) {
  const std::vector<std::vector<std::string>> cases{
      {"program"},
      {R"(C:\Program Files\tool.exe)", "with space"},
      {"program", ""},
      {"program", "", "", ""},
      {"program", "plain", "with space", "tab\there", "new\nline", "vertical\vtab"},
      {"program", "quote\"inside", "\"", "\"\"", "ends with \""},
      {"program", R"(trailing\)", R"(trailing\\)", R"(trailing space \)", R"(\)"},
      {"program", R"(back\\slash \"q)", R"(\")", R"(\\")", R"(a\b\\c)"},
      {"program", R"(\\server\share\)", R"(C:\dir with space\)"},
      {"program", "\xC3\xA9\xE2\x82\xAC", "\xF0\x9F\x98\x80 x"},
  };
  for (const std::vector<std::string>& words : cases) {
    const std::wstring line = platform::windows::command_line(words);
    EXPECT_EQ(parsed_back(line), words) << platform::windows::from_wide(line);
  }
}

// The order in which files are tried: a path as it is, a bare name in PATH's folders only, a
// program before a file of the same name without an extension.
TEST(ProgramLookup, TriesTheCandidatesInOrder) {
  const struct {
    std::string program;
    std::wstring path;
    std::vector<std::wstring> candidates;
  } cases[] = {
      {"tool",
       LR"(C:\one;C:\two\)",
       {LR"(C:\one\tool.exe)", LR"(C:\one\tool)", LR"(C:\two\tool.exe)", LR"(C:\two\tool)"}},
      {"tool.cmd", LR"(C:\one;C:\two)", {LR"(C:\one\tool.cmd)", LR"(C:\two\tool.cmd)"}},
      {"tool", LR"(;C:\one;;)", {LR"(C:\one\tool.exe)", LR"(C:\one\tool)"}},
      {"tool",
       LR"(C:/one/;C:\my.folder)",
       {LR"(C:/one/tool.exe)", LR"(C:/one/tool)", LR"(C:\my.folder\tool.exe)",
        LR"(C:\my.folder\tool)"}},
      {"tool", L"", {}},  // never the working directory
      {R"(C:\bin\tool)", LR"(C:\one)", {LR"(C:\bin\tool.exe)", LR"(C:\bin\tool)"}},
      {R"(C:\bin\tool.exe)", LR"(C:\one)", {LR"(C:\bin\tool.exe)"}},
      {"bin/tool", LR"(C:\one)", {L"bin/tool.exe", L"bin/tool"}},
      {"D:tool", LR"(C:\one)", {L"D:tool.exe", L"D:tool"}},
  };
  for (const auto& [program, path, candidates] : cases) {
    EXPECT_EQ(platform::windows::program_candidates(program, path), candidates)
        << program << " along " << platform::windows::from_wide(path);
  }
}

// A folder named like the program is passed over for the next candidate that is a file.
TEST(ProgramLookup, FindsTheFirstCandidateThatIsAFile) {
  const checks::ScratchDir scratch;
  fs::create_directories(scratch.path() / "one" / "tool.exe");
  fs::create_directories(scratch.path() / "two");
  checks::write_file(scratch.path() / "two" / "tool.exe", "");
  const std::optional<std::string> saved = platform::get_env("PATH");
  ASSERT_FALSE(platform::set_env("PATH", platform::utf8_of(scratch.path() / "one") + ";" +
                                             platform::utf8_of(scratch.path() / "two")));
  const std::optional<std::wstring> found = platform::windows::find_program("tool");
  const std::optional<std::wstring> missing = platform::windows::find_program("absent");
  (void)(saved ? platform::set_env("PATH", *saved) : platform::unset_env("PATH"));
  EXPECT_EQ(found, (scratch.path() / "two" / "tool.exe").wstring());
  EXPECT_EQ(missing, std::nullopt);
}

// Sorted by name, not by the whole entry, regardless of case as Windows compares names: in upper
// case, ordinally.
TEST(EnvironmentBlock, IsSortedByNameRegardlessOfCase) {
  const struct {
    std::vector<std::string> entries;
    std::wstring block;
  } cases[] = {
      {{}, L"\0\0"s},
      {{"b=2", "A=1", "c=3"}, L"A=1\0b=2\0c=3\0\0"s},
      {{"Path=x", "beta=2", "ALPHA=1"}, L"ALPHA=1\0beta=2\0Path=x\0\0"s},
      {{"a_b=1", "AB=2"}, L"AB=2\0a_b=1\0\0"s},  // '_' comes after 'B', not after 'b'
      {{"A0=1", "A=2"}, L"A=2\0A0=1\0\0"s},      // a shorter name first, whatever follows it
      {{"A=1", R"(=C:=C:\work)"}, L"=C:=C:\\work\0A=1\0\0"s},  // a drive's hidden variable
      {{"E=\xC3\xA9"}, L"E=\u00E9\0\0"s},
  };
  for (const auto& [entries, block] : cases) {
    EXPECT_EQ(platform::windows::environment_block(entries), block)
        << testing::PrintToString(entries);
  }
}

std::vector<std::string> entries_named(const std::string& listing, const std::string& name) {
  std::vector<std::string> found;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (platform::same_env_name(line.substr(0, line.find('=', 1)), name)) found.push_back(line);
  }
  return found;
}

// Names differ by case only are one variable on Windows: an edit replaces it, whatever its case.
TEST(Environment, EditsIgnoreTheCaseOfNames) {
  ASSERT_FALSE(platform::set_env("CHECK_EDITED", "from the parent"));
  ASSERT_FALSE(platform::set_env("CHECK_REMOVED", "from the parent"));
  const platform::RunResult result = platform::run(

      fake("prints-environment").set_env("check_edited", "edited").remove_env("Check_Removed"), {});
  const std::string listing(result.out.bytes());
  EXPECT_EQ(entries_named(listing, "CHECK_EDITED"),
            std::vector<std::string>{"check_edited=edited"});
  EXPECT_TRUE(entries_named(listing, "CHECK_REMOVED").empty());
  (void)platform::unset_env("CHECK_EDITED");
  (void)platform::unset_env("CHECK_REMOVED");
}

// A value read and written back is the same UTF-16, even where it is not valid Unicode.
TEST(Environment, ValueReadAndWrittenBackIsUnchanged) {
  const std::wstring raw = L"C:\\home\xD800\\\x00E9";  // an unpaired surrogate
  ASSERT_TRUE(::SetEnvironmentVariableW(L"CHECK_RAW", raw.c_str()));
  ASSERT_FALSE(platform::set_env("CHECK_COPY", platform::get_env("CHECK_RAW").value()));
  wchar_t copy[64] = {};
  ::GetEnvironmentVariableW(L"CHECK_COPY", copy, 64);
  EXPECT_EQ(std::wstring(copy), raw);
  EXPECT_EQ(platform::get_env("CHECK_EMPTY_BUT_SET"), std::nullopt);
  ASSERT_FALSE(platform::set_env("CHECK_EMPTY_BUT_SET", ""));
  EXPECT_EQ(platform::get_env("CHECK_EMPTY_BUT_SET"), "");
  for (const char* name : {"CHECK_RAW", "CHECK_COPY", "CHECK_EMPTY_BUT_SET"}) {
    (void)platform::unset_env(name);
  }
}

// A name the system hands out comes back to it as the same UTF-16 through its text, even where it
// is not valid Unicode.
TEST(PathText, NameReadAndGivenBackIsUnchanged) {
  const std::filesystem::path name(L"C:\\home\xD800\\\x00E9");  // an unpaired surrogate
  EXPECT_EQ(platform::utf8_of(name), "C:\\home\xED\xA0\x80\\\xC3\xA9");
  EXPECT_EQ(platform::path_from_utf8(platform::utf8_of(name)).native(), name.native());
}

// Read-only files and folders go, and a tree deeper than MAX_PATH; a link out of the home goes
// without what it leads to.
TEST(TempHome, RemovesEverythingInsideButWhatLinksLeadTo) {
  const checks::ScratchDir outside;
  checks::write_file(outside.path() / "kept", "outside the home");
  fs::path home;
  fs::path lock;
  {
    const platform::TempHome temp_home("platform-check-");
    home = temp_home.path();
    lock = platform::path_from_utf8(platform::utf8_of(home) + ".lock");
    EXPECT_TRUE(fs::exists(lock));
    fs::create_directories(home / "zibery" / "deep");
    checks::write_file(home / "zibery" / "deep" / "read-only", "");
    ::SetFileAttributesW((home / "zibery" / "deep" / "read-only").c_str(), FILE_ATTRIBUTE_READONLY);
    ::SetFileAttributesW((home / "zibery" / "deep").c_str(), FILE_ATTRIBUTE_READONLY);
    checks::make_directory_link(outside.path(), home / "link-out");
    std::wstring deep = L"\\\\?\\" + home.wstring();
    for (int level = 0; level < 12; ++level) {
      deep += L"\\a-folder-name-thirty-characters";
      ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr)) << level;
    }
    ASSERT_GT(deep.size(), std::size_t{MAX_PATH});
  }
  EXPECT_FALSE(fs::exists(home));
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(checks::read_file(outside.path() / "kept"), "outside the home");
}

// A deep tree goes on a bounded stack: removed on a thread of a 64 KiB stack, which a walk that
// recursed once per level (a listing of some 600 bytes a level) would overflow on Windows about 100
// levels down. wine gives a thread more stack than it asks for, so there this shows only that the
// walk takes a deep tree whole; deeper trees take wine too long to make.
TEST(TempHome, RemovesATreeOfAnyDepth) {
  fs::path home;
  struct Removal {
    platform::TempHome home{"platform-check-"};
    bool removed = false;
  } removal;
  home = removal.home.path();
  std::wstring deep = L"\\\\?\\" + home.wstring();
  for (int level = 0; level < 150; ++level) {
    deep += L"\\d";
    ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr)) << level;
  }
  const HANDLE thread = ::CreateThread(
      nullptr, 64 << 10,
      [](void* context) -> DWORD {
        auto* removal = static_cast<Removal*>(context);
        removal->removed = removal->home.remove();
        return 0;
      },
      &removal, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  ::WaitForSingleObject(thread, INFINITE);
  DWORD code = 1;
  ::GetExitCodeThread(thread, &code);
  ::CloseHandle(thread);
  EXPECT_EQ(code, 0U) << "the removal's thread did not end by itself";
  EXPECT_TRUE(removal.removed);
  EXPECT_FALSE(fs::exists(home));
}

}  // namespace
