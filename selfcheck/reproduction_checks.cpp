// The reproduce command on its own: pasted into sh, it runs the program the check ran, with the
// check's home and working folder moved into the rerun's folder, wherever the check ran from.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "frame/reproduction.h"
#include "platform/command.h"
#include "platform/environment.h"

namespace {

namespace fs = std::filesystem;

// A zib that shows what it was given: its words, its home, and its input.
constexpr std::string_view kShowsWhatItGot =
    "#!/bin/sh\nprintf '%s|' \"$@\"; printf 'home=%s|' \"$QEL_HOME\"; cat\n";

struct Rerun {
  std::string out;
  std::string rerun_folder;  // the rerun's own folder, as $rerun named it
};

// Runs the reproduce command in sh, the rerun's folder under `scratch`.
Rerun rerun(const std::string& command, const fs::path& scratch) {
  const checks::Finished finished =
      checks::run_program({"/bin/sh", "-c", command + " && printf '|rerun=%s' \"$rerun\""},
                          {{checks::kTemporaryDirectoryVariable, scratch.string()}});
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  const std::size_t at = finished.out.rfind("|rerun=");
  if (at == std::string::npos) return {finished.out, ""};
  return {finished.out.substr(0, at), finished.out.substr(at + 7)};
}

TEST(Reproduction, RerunsTheProgramWhereverTheCheckRanFrom) {
  const checks::ScratchDir scratch;
  const fs::path home = scratch.path() / "home";
  fs::create_directories(home);
  const struct {
    const char* what;
    fs::path program;            // where zib is
    fs::path working_directory;  // where the check ran
  } cases[] = {
      {"from a folder of its own", scratch.path() / "bin" / "zib", scratch.path() / "elsewhere"},
      {"from the folder zib is in", scratch.path() / "build" / "zib", scratch.path() / "build"},
      {"from a folder above zib", scratch.path() / "project" / "bin" / "zib",
       scratch.path() / "project"},
      {"from the root", scratch.path() / "bin" / "zib", "/"},
      {"with = in zib's path", scratch.path() / "a=b" / "zib", scratch.path() / "elsewhere"},
  };
  for (const auto& [what, program, working_directory] : cases) {
    fs::create_directories(program.parent_path());
    checks::write_file(program, kShowsWhatItGot);
    fs::permissions(program, fs::perms::owner_all);
    platform::Command command(program.string());
    command.arg("plugin-session-start").set_env("QEL_HOME", home.string());
    const std::string wd = working_directory.string();
    const std::string payload =
        std::string(R"({"cwd":")").append(wd).append(R"(","near":")").append(wd).append(R"(x"})");

    const Rerun got =
        rerun(frame::reproduction(command, payload, home, working_directory, {}), scratch.path());
    const std::string moved = working_directory == "/" ? wd : got.rerun_folder + "/work";
    const std::string expected = std::string("plugin-session-start|home=")
                                     .append(got.rerun_folder)
                                     .append("/home|")
                                     .append(R"({"cwd":")")
                                     .append(moved)
                                     .append(R"(","near":")")
                                     .append(wd)
                                     .append(R"(x"})");
    EXPECT_EQ(got.out, expected) << what;
  }
}

// zib got the check's PATH; pasted into a shell whose PATH differs (an interpreter's shim first on
// it), the command still runs zib with the check's, so that zib finds the same programs.
TEST(Reproduction, RerunsWithThePathTheCheckGaveZib) {
  const checks::ScratchDir scratch;
  const fs::path home = scratch.path() / "home";
  const fs::path program = scratch.path() / "bin" / "zib";
  fs::create_directories(home);
  fs::create_directories(program.parent_path());
  checks::write_file(program, "#!/bin/sh\nprintf '%s' \"$PATH\"\n");
  fs::permissions(program, fs::perms::owner_all);
  platform::Command command(program.string());
  command.arg("plugin-session-start");
  const std::string line = frame::reproduction(command, "{}", home, scratch.path(), {});
  const std::string shim = (scratch.path() / "shims").string();
  const checks::Finished finished = checks::run_program(
      {"/bin/sh", "-c", line}, {{checks::kTemporaryDirectoryVariable, scratch.path().string()},
                                {"PATH", shim + ":/usr/bin:/bin"}});
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  EXPECT_EQ(finished.out, platform::get_env("PATH").value_or("")) << line;
}

}  // namespace
