/*
 * Puts the way a command ended into one line of text: an exit gives its code, a signal its number,
 * followed by its name if the table has it.
 */
#include <csignal>
#include <string>
#include <string_view>

#include "platform/run.h"

namespace platform {

namespace {

// The signals POSIX names, so that a crash reads the same on every system and libc.
struct SignalName {
  int number;
  std::string_view name;
};
// The numbers come from the system's macros because some differ: SIGUSR1 is 10 on x86 Linux but 30
// on macOS.
constexpr SignalName kSignalNames[] = {
    {SIGABRT, "SIGABRT"},     {SIGALRM, "SIGALRM"}, {SIGBUS, "SIGBUS"},   {SIGCHLD, "SIGCHLD"},
    {SIGCONT, "SIGCONT"},     {SIGFPE, "SIGFPE"},   {SIGHUP, "SIGHUP"},   {SIGILL, "SIGILL"},
    {SIGINT, "SIGINT"},       {SIGKILL, "SIGKILL"}, {SIGPIPE, "SIGPIPE"}, {SIGQUIT, "SIGQUIT"},
    {SIGSEGV, "SIGSEGV"},     {SIGSTOP, "SIGSTOP"}, {SIGTERM, "SIGTERM"}, {SIGTSTP, "SIGTSTP"},
    {SIGTTIN, "SIGTTIN"},     {SIGTTOU, "SIGTTOU"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
    {SIGPROF, "SIGPROF"},     {SIGSYS, "SIGSYS"},   {SIGTRAP, "SIGTRAP"}, {SIGURG, "SIGURG"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
};

std::string_view signal_name(int number) {
  for (const SignalName& signal : kSignalNames) {
    if (signal.number == number) return signal.name;
  }
  // A number outside the table, such as a real-time signal's, gives an empty name, and describe()
  // then shows the number alone.
  return {};
}

}  // namespace

std::string ExitStatus::describe() const {
  if (kind == Kind::exited) return "exit status: " + std::to_string(code);
  // Code 11 with a core dump becomes "signal: 11 (SIGSEGV) (core dumped)".
  std::string text = "signal: " + std::to_string(code);
  if (const std::string_view name = signal_name(code); !name.empty()) {
    text += " (" + std::string(name) + ")";
  }
  if (core_dumped) text += " (core dumped)";
  return text;
}

}  // namespace platform
