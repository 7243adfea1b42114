// A program started to run beside others: its output goes to a file, it is waited for with a
// deadline, and stopped in steps. Unlike `run` (run.h), which owns every child of this process
// while it ends, any number of these may run at once, each reaping only its own process.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/command.h"
#include "platform/run.h"

namespace platform {

struct KeptProgram;  // POSIX: a program kept in a pid namespace of its own

// The stops of a program by one signal in a row: a zib that stops its program without end makes
// one of these, counting up.
struct ProgramStop {
  int signal;
  std::size_t times;
};

struct ProgramStart {
  Command command;
  std::filesystem::path working_directory;
  // Standard output, a file made for it: never one that exists already, nor through a link.
  std::filesystem::path output;
  // Standard error, made as `output` is; none: into `output` with standard output.
  std::optional<std::filesystem::path> error_output;
};

class StartedProgram {
 public:
  // Starts the program with its standard input empty, in a process group of its own (on Windows,
  // a console process group and a job), so that a Ctrl-C at the terminal reaches this process
  // alone, which passes it on. On Linux, where the system allows it, the program runs in a pid
  // namespace of its own, from which nothing it starts can see or signal this process. Throws
  // std::system_error, naming the program, when it cannot start.
  explicit StartedProgram(const ProgramStart& start);
  // Kills what still runs of it, and reaps it.
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  // Whether it has ended; never blocks.
  [[nodiscard]] bool ended();
  // How it ended, once it has.
  [[nodiscard]] std::optional<ExitStatus> status() const { return status_; }

  // Asks it to end, cleaning up as it does when interrupted: SIGTERM on POSIX, a Ctrl-Break on
  // Windows.
  void ask_to_stop();
  // Passes on the interruption this process received (the same signal on POSIX).
  void pass_on_interruption();
  // Ends it, and on Windows everything in its job, without asking.
  void kill();

  // The signals that stopped it while it ran, in order; each time it was resumed at once, so that
  // nothing it runs can hold it still (POSIX; none on Windows). A stop is seen as soon as the
  // program's process is this one's child, or within moments when it is kept in a namespace.
  [[nodiscard]] const std::vector<ProgramStop>& stops() const { return stops_; }
  // The process that traces it now, as "<pid> (<command>)", or nothing.
  [[nodiscard]] std::optional<std::string> tracer() const;
  // Ends what it left running once it has ended (POSIX: its orphans, which come to this process,
  // and its run cgroups; Windows: what is left in its job), asking first and killing what is left
  // after `grace`. Returns a line each, "<pid> (<command>) <state>", as first found.
  [[nodiscard]] std::vector<std::string> end_what_it_left(std::chrono::milliseconds grace) const;

 private:
  // A kept program's keeper that cannot end (POSIX): whether it is given up on now.
  bool keeper_held_up();

  std::intptr_t process_ = -1;  // the process id on POSIX, the process handle on Windows
  [[maybe_unused]] std::intptr_t job_ = -1;  // on Windows, the job that holds it
  long pid_ = 0;
  std::optional<ExitStatus> status_;
  std::vector<ProgramStop> stops_;
  // Owned, and freed with it (<memory> is not for every build's POSIX headers); none on Windows, or
  // where the program runs as a child of this process.
  KeptProgram* kept_ = nullptr;
};

// The name of a signal ("SIGKILL"), or "signal N" for one without a name here.
[[nodiscard]] std::string signal_name(int signal);

// Makes this process, which starts programs that run zib, harder for zib to reach: on POSIX not
// dumpable (no process of its user may trace it or read its memory), and a file-size limit fails
// its writes (EFBIG) instead of killing it. Nothing on Windows.
void guard_this_process();

// The modes of this process's controlling terminal as they were when it was made, put back by
// restore(): a zib may open the terminal by its path and change them (`stty -echo`). Nothing where
// there is no terminal, on Windows, or while this process is not in the terminal's foreground
// (setting the modes from the background would stop it).
class TerminalModes {
 public:
  TerminalModes();
  ~TerminalModes();
  TerminalModes(const TerminalModes&) = delete;
  TerminalModes& operator=(const TerminalModes&) = delete;

  void restore() const;

 private:
  std::intptr_t terminal_ = -1;  // a descriptor on POSIX
  std::vector<unsigned char> modes_;
};

// Sleeps until a started program may have ended or an interruption arrived, at most `at_most`.
void wait_for_programs(std::chrono::milliseconds at_most);

// Whether standard output is a terminal that shows colour (on Windows, a console that takes the
// terminal's colour sequences, switched on here).
[[nodiscard]] bool output_takes_colour();

// The path of the program `name` as a shell finds it on PATH (on Windows, with the extensions of
// PATHEXT), or none.
[[nodiscard]] std::optional<std::filesystem::path> find_on_path(const std::string& name);

// Makes this process write its standard output and error as the bytes given: on Windows, whose C
// runtime would write each "\n" as "\r\n", in binary mode; as they are elsewhere.
void write_standard_streams_as_bytes();

// The number of processors this process may run on, at least 1.
[[nodiscard]] unsigned processor_count();

}  // namespace platform
