// Running a command on Windows. The child starts suspended, is put in a job object of its own and
// only then let go, so that everything it ever starts is in the job too: when the run ends, the
// job is ended, and with it the whole tree. The job also ends with its last handle, so a suite
// killed outright takes its children down. The child inherits exactly its three pipe ends (a
// handle list, not every inheritable handle of this process), and gets its environment as an
// explicit block. Its input comes through a pipe that holds none of it (input_pipe.h), so that the
// run knows when the child has read what was written. One thread writes the input and one drains
// each output stream, while this one waits for the child, for the readers and for an
// interruption.

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "command_line.h"
#include "error.h"
#include "input_pipe.h"
#include "interruption_event.h"
#include "platform/input_pieces.h"
#include "platform/interruption.h"
#include "platform/run.h"
#include "platform/run_end.h"
#include "process_start.h"
#include "unique_handle.h"

namespace platform {

namespace {

using windows::InheritedHandles;
using windows::InputPipe;
using windows::last_error;
using windows::make_job;
using windows::PendingWrite;
using windows::UniqueHandle;
using Clock = RunClock;

constexpr DWORD kPipeSize = DWORD{1} << 20;
constexpr std::size_t kReadSize = std::size_t{64} << 10;
constexpr std::size_t kWriteSize = std::size_t{64} << 10;
// The exit code of processes the run ends: Windows has no SIGKILL to report instead.
constexpr UINT kEndedByTheRun = 1;
// How many times a start that the system lost is tried.
constexpr int kStartAttempts = 3;
// How long the tree gets to die once the job is ended; the system does it at once, wine promptly.
constexpr DWORD kTimeToDie = 10'000;

// --- Pipes, the job and the child -------------------------------------------------------------

struct Pipe {
  UniqueHandle read_end;
  UniqueHandle write_end;
};

// An output stream's pipe: an anonymous one, with a buffer that lets the child write ahead.
std::optional<Pipe> make_pipe(std::error_code& error) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, kPipeSize)) {
    error = last_error();
    return std::nullopt;
  }
  return Pipe{UniqueHandle(read_end), UniqueHandle(write_end)};
}

struct Child {
  UniqueHandle process;
  DWORD id = 0;
};

// Starts the command in `job`, with the given ends of its pipes as its standard handles.
std::optional<Child> start_in_job(const Command& command, HANDLE job, HANDLE input, HANDLE output,
                                  HANDLE error_output, std::error_code& error) {
  const std::optional<std::wstring> program = windows::find_program(command.program());
  if (!program) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::nullopt;
  }
  for (const HANDLE handle : {input, output, error_output}) {
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  const InheritedHandles inherited({input, output, error_output});
  if (inherited.list() == nullptr) {
    error = last_error();
    return std::nullopt;
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error_output;
  startup.lpAttributeList = inherited.list();
  std::wstring line = windows::command_line(command.argv());
  std::wstring environment = windows::environment_block(command.environment());
  // A process group of its own, as on POSIX: a Ctrl-C at the console is the suite's to handle.
  constexpr DWORD kFlags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                           EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION started{};
  // wine, now and then under load, loses a new process while it starts and answers
  // ERROR_INTERNAL_ERROR; the program has not run a single instruction of its own by then, so it
  // is started again.
  for (int attempt = 1;
       !::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE, kFlags,
                         environment.data(), nullptr, &startup.StartupInfo, &started);
       ++attempt) {
    error = last_error();
    if (error.value() != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) return std::nullopt;
  }
  error.clear();
  Child child{UniqueHandle(started.hProcess), started.dwProcessId};
  const UniqueHandle thread(started.hThread);
  if (!::AssignProcessToJobObject(job, child.process.get())) {
    error = last_error();
    ::TerminateProcess(child.process.get(), kEndedByTheRun);
    return std::nullopt;
  }
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    error = last_error();
    ::TerminateJobObject(job, kEndedByTheRun);
    return std::nullopt;
  }
  return child;
}

// --- The exchange -------------------------------------------------------------------------------

bool has_ended(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

// A thread that does one blocking transfer. Once the run is over it gets a while to finish on its
// own; past that, the read or write it is blocked in is cancelled (a pipe end held by a process
// outside the job would block it for as long as that process lives).
class TransferThread {
 public:
  TransferThread() = default;
  ~TransferThread() { finish(0); }
  TransferThread(const TransferThread&) = delete;
  TransferThread& operator=(const TransferThread&) = delete;

  // Runs `transfer` on the thread; the system's error when it refuses one.
  template <typename Transfer>
  [[nodiscard]] std::error_code start(Transfer* transfer) {
    thread_.reset(::CreateThread(
        nullptr, 0,
        [](void* context) -> DWORD {
          static_cast<Transfer*>(context)->transfer();
          return 0;
        },
        transfer, 0, nullptr));
    return thread_.valid() ? std::error_code() : last_error();
  }

  // `stop`, when given, is set first: a transfer that waits on events rather than in a blocking
  // call ends by it.
  void finish(DWORD wait, HANDLE stop = nullptr) {
    if (!thread_.valid()) return;
    if (::WaitForSingleObject(thread_.get(), wait) == WAIT_TIMEOUT) {
      if (stop != nullptr) ::SetEvent(stop);
      do {
        ::CancelSynchronousIo(thread_.get());
      } while (::WaitForSingleObject(thread_.get(), kCancelInterval) == WAIT_TIMEOUT);
    }
    thread_.reset();
  }

 private:
  static constexpr DWORD kCancelInterval = 10;
  UniqueHandle thread_;
};

// Drains one output stream into its capture until the stream closes or brings more than the limit,
// and sets the run's wake-up event when it stops. Past the limit the pipe stays open until the
// tree is ended, so that the child sees no broken pipe the run did not mean.
class Reader {
 public:
  Reader(OutputStream stream, UniqueHandle pipe, std::size_t limit, HANDLE wake)
      : stream_(stream), pipe_(std::move(pipe)), limit_(limit), wake_(wake) {}

  [[nodiscard]] std::error_code start() { return thread_.start(this); }
  void finish(DWORD wait) { thread_.finish(wait); }

  [[nodiscard]] OutputStream stream() const { return stream_; }
  [[nodiscard]] bool is_open() const { return !stopped_.load(); }
  [[nodiscard]] bool over_limit() const { return over_limit_.load(); }
  [[nodiscard]] bool out_of_memory() const { return out_of_memory_.load(); }
  // Once finished.
  Capture take() { return std::move(capture_); }

  void transfer() {
    try {
      // One byte past the limit shows that it was passed.
      while (capture_.size() <= limit_) {
        const std::size_t wanted = std::min(kReadSize, limit_ + 1 - capture_.size());
        const std::span<char> room = capture_.spare(wanted);
        DWORD count = 0;
        if (!::ReadFile(pipe_.get(), room.data(), static_cast<DWORD>(wanted), &count, nullptr)) {
          break;
        }
        capture_.commit(count);
      }
      over_limit_.store(capture_.size() > limit_);
    } catch (const std::bad_alloc&) {
      out_of_memory_.store(true);
    }
    stopped_.store(true);
    ::SetEvent(wake_);
  }

 private:
  OutputStream stream_;
  UniqueHandle pipe_;
  std::size_t limit_;
  HANDLE wake_;
  Capture capture_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> over_limit_{false};
  std::atomic<bool> out_of_memory_{false};
  TransferThread thread_;  // last: it goes first, while what it uses is still there
};

// Writes the input as the child takes it, through a pipe that holds none of it (input_pipe.h), so
// that each write ends once the child has read it. Given in two pieces, the rest goes after the
// pause, and the pause begins once the child has taken every byte of the first piece
// (judge_first_piece): a child that starts slowly and then reads once finds the first piece alone.
// A child that exits or closes its input early only ends the writing; so does the run, through
// `stop_`, for writes a process outside the job keeps from ending.
class Writer {
 public:
  Writer(UniqueHandle pipe, HANDLE child, std::string_view input, const RunLimits& limits)
      : pipe_(std::move(pipe)),
        child_(child),
        input_(input),
        pause_(limits.input_pause),
        stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        write_done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        first_done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (limits.input_pause_at < input_.size()) before_pause_ = limits.input_pause_at;
  }
  ~Writer() { finish(0); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // The system's error when it refuses what the writing needs.
  [[nodiscard]] std::error_code start() {
    for (const UniqueHandle* event : {&stop_, &write_done_, &first_done_}) {
      if (!event->valid()) return last_error();
    }
    return thread_.start(this);
  }
  void finish(DWORD wait) { thread_.finish(wait, stop_.get()); }

  void transfer() {
    write_pieces();
    pipe_.reset();  // end of input for the child
  }

 private:
  void write_pieces() {
    if (!before_pause_) {
      write(input_);
      return;
    }
    const std::string_view first = input_.substr(0, *before_pause_);
    // The first piece's last write is the one whose end tells that the piece is taken; the rest of
    // it, if any, has been taken by then.
    const std::size_t last_size = first.empty() ? 0 : (first.size() - 1) % kWriteSize + 1;
    if (!write(first.substr(0, first.size() - last_size))) return;
    std::optional<PendingWrite> last;
    if (last_size != 0) {
      last.emplace(pipe_.get(), first.substr(first.size() - last_size), first_done_.get());
      if (!wait_until_taken(*last) || (last->done() && !last->taken())) return;
    }
    if (::WaitForSingleObject(stop_.get(), static_cast<DWORD>(pause_.count())) == WAIT_OBJECT_0) {
      return;
    }
    write(input_.substr(first.size()));
  }  // the first piece's last write, still pending past kFirstPieceWait, ended before the rest

  // Waits, by the rule written once for every system, until the first piece is taken or waiting
  // for it shows nothing more; false when the run stopped the writing meanwhile.
  bool wait_until_taken(PendingWrite& last) {
    const Clock::time_point written_at = Clock::now();
    for (;;) {
      const bool done = last.done();
      const FirstPieceVerdict verdict =
          judge_first_piece({Clock::now(), written_at, done ? 0 : last.size(), has_ended(child_),
                             done && !last.taken()});
      if (verdict.taken) return true;
      const std::array<HANDLE, 3> waited{stop_.get(), last.done_event(), child_};
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*verdict.look_again_in);
      const DWORD woken = ::WaitForMultipleObjects(static_cast<DWORD>(waited.size()), waited.data(),
                                                   FALSE, static_cast<DWORD>(wait.count()));
      if (woken == WAIT_OBJECT_0) return false;
      if (woken == WAIT_FAILED) return true;  // nothing more can be seen: go on as if taken
    }
  }

  // False when the child stopped reading, or the run stopped the writing.
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t size = std::min<std::size_t>(bytes.size(), kWriteSize);
      PendingWrite chunk(pipe_.get(), bytes.substr(0, size), write_done_.get());
      const std::array<HANDLE, 2> waited{stop_.get(), chunk.done_event()};
      if (!chunk.done() &&
          ::WaitForMultipleObjects(static_cast<DWORD>(waited.size()), waited.data(), FALSE,
                                   INFINITE) != WAIT_OBJECT_0 + 1) {
        return false;
      }
      const std::optional<std::size_t> taken = chunk.taken();
      if (!taken || *taken == 0) return false;
      bytes.remove_prefix(*taken);
    }
    return true;
  }

  UniqueHandle pipe_;
  HANDLE child_;
  std::string_view input_;
  std::chrono::milliseconds pause_;
  std::optional<std::size_t> before_pause_;
  UniqueHandle stop_;  // set by the run to end the writing, whatever is pending
  UniqueHandle write_done_;
  UniqueHandle first_done_;
  TransferThread thread_;  // last: it goes first, while what it uses is still there
};

ExitStatus exit_status_of(HANDLE process) {
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  ExitStatus status;
  status.code = static_cast<int>(code);
  // An NTSTATUS error of the system's own: the exception that ended the program.
  if ((code & 0xFFFF0000U) == 0xC0000000U) status.kind = ExitStatus::Kind::signalled;
  return status;
}

std::uint64_t filetime_ticks(const FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// When an ended process exited, on the run's clock: the system records the moment, so that a grace
// counts from it however late this thread was to see the exit. Never before `seen_running_at`,
// whatever the system clock did meanwhile.
Clock::time_point exit_time_of(HANDLE process, Clock::time_point seen_running_at) {
  const Clock::time_point now = Clock::now();
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  FILETIME system_now{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return now;
  // The recorded exit time is only as fine as the system clock's tick: read now from the same
  // clock, so that the grace is never cut short by up to a tick.
  ::GetSystemTimeAsFileTime(&system_now);
  if (filetime_ticks(system_now) < filetime_ticks(exited)) return now;
  // FILETIME counts 100 ns ticks.
  const auto ago = std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds((filetime_ticks(system_now) - filetime_ticks(exited)) * 100));
  return std::max(now - ago, seen_running_at);
}

bool is_running(DWORD id) {
  const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  DWORD code = 0;
  return process.valid() && ::GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
}

// The processes of the job that still run, but `leader`.
int running_besides(HANDLE job, DWORD leader) {
  constexpr std::size_t kMostListed = 1024;
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST header;
    ULONG_PTR more_ids[kMostListed - 1];
  } listed{};
  if (!::QueryInformationJobObject(job, JobObjectBasicProcessIdList, &listed, sizeof listed,
                                   nullptr)) {
    return 0;
  }
  const ULONG_PTR* ids = listed.header.ProcessIdList;
  return static_cast<int>(std::count_if(
      ids, ids + listed.header.NumberOfProcessIdsInList,
      [&](ULONG_PTR id) { return id != leader && is_running(static_cast<DWORD>(id)); }));
}

// Ends every process of the job, and waits until they are gone: ending is only begun by the call.
void end_all(HANDLE job) {
  ::TerminateJobObject(job, kEndedByTheRun);
  const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeToDie);
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  while (::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                     sizeof accounting, nullptr) &&
         accounting.ActiveProcesses != 0 && Clock::now() < deadline) {
    ::Sleep(5);
  }
}

class Exchange {
 public:
  Exchange(const Child& child, HANDLE job, InputPipe& input, Pipe& output, Pipe& error_output,
           std::string_view bytes, const RunLimits& limits)
      : child_(child),
        job_(job),
        wake_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        grace_(limits.output_grace),
        writer_(std::move(input.write_end), child.process.get(), bytes, limits),
        readers_{Reader(OutputStream::stdout_stream, std::move(output.read_end),
                        limits.capture_limit, wake_.get()),
                 Reader(OutputStream::stderr_stream, std::move(error_output.read_end),
                        limits.capture_limit, wake_.get())} {}
  // On every path, the tree goes before the threads that serve it are waited for.
  ~Exchange() { end_all(job_); }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Exchanges until the run's end, then ends the child's tree and collects what is left.
  void run(RunResult& result) {
    if (const std::error_code refused = start_transfers()) {
      result.error = refused;
      result.end = RunEnd::system_error;
    } else {
      try {
        result.end = wait_for_end(result);
      } catch (...) {
        end_by_the_failure_in_flight(result);
      }
    }
    // Known only when the child ended before the run did, not by the run's hand.
    const bool ended_by_itself = has_ended(child_.process.get());
    result.stragglers = running_besides(job_, child_.id);
    end_all(job_);
    if (ended_by_itself) result.status = exit_status_of(child_.process.get());
    writer_.finish(kTimeToFinish);
    for (Reader& reader : readers_) reader.finish(kTimeToFinish);
    result.out = readers_[0].take();
    result.err = readers_[1].take();
  }

 private:
  // Once the tree is gone, how long the threads get to take what the pipes still hold.
  static constexpr DWORD kTimeToFinish = 2000;

  std::error_code start_transfers() {
    if (!wake_.valid()) return last_error();
    if (const std::error_code refused = writer_.start()) return refused;
    for (Reader& reader : readers_) {
      if (const std::error_code refused = reader.start()) return refused;
    }
    return {};
  }

  RunEnd wait_for_end(RunResult& result) {
    std::optional<Clock::time_point> exited_at;
    Clock::time_point seen_running_at = Clock::now();
    bool readable_output_taken = false;
    for (;;) {
      // A reader that ran out of memory stopped short of the stream's end: not an end of file.
      if (std::any_of(readers_.begin(), readers_.end(),
                      [](const Reader& reader) { return reader.out_of_memory(); })) {
        result.error = std::make_error_code(std::errc::not_enough_memory);
        return RunEnd::system_error;
      }
      if (!exited_at) {
        const Clock::time_point looked_at = Clock::now();
        if (has_ended(child_.process.get())) {
          exited_at = exit_time_of(child_.process.get(), seen_running_at);
        } else {
          seen_running_at = looked_at;
        }
      }
      RunVerdict verdict =
          judge_run({Clock::now(), interruption_pending(), exited_at, seen(readers_[0]),
                     seen(readers_[1]), grace_, readable_output_taken});
      if (verdict.take_readable_output) {
        take_readable_output();
        readable_output_taken = true;
        continue;
      }
      if (verdict.end) {
        result.streams = std::move(verdict.streams);
        return *verdict.end;
      }
      DWORD timeout = INFINITE;
      if (verdict.grace_left) {
        timeout = static_cast<DWORD>(
            std::chrono::ceil<std::chrono::milliseconds>(*verdict.grace_left).count());
      }
      const std::array<HANDLE, 3> waited{wake_.get(), windows::interruption_event(),
                                         child_.process.get()};
      const DWORD count = exited_at ? 2 : 3;
      if (::WaitForMultipleObjects(count, waited.data(), FALSE, timeout) == WAIT_FAILED) {
        result.error = last_error();
        return RunEnd::system_error;
      }
    }
  }

  static StreamSeen seen(const Reader& reader) { return {reader.is_open(), reader.over_limit()}; }

  // Once the grace is over. The readers block in their reads, so what the pipes hold cannot be
  // taken from this thread; but where no process of the job is left, nothing holds the streams
  // open any more, and the readers are only waited for while they take the rest and the end.
  void take_readable_output() {
    if (running_besides(job_, child_.id) != 0) return;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeToFinish);
    while (std::any_of(readers_.begin(), readers_.end(),
                       [](const Reader& reader) { return reader.is_open(); }) &&
           Clock::now() < deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      ::WaitForSingleObject(wake_.get(), static_cast<DWORD>(std::max<long long>(left.count(), 0)));
    }
  }

  const Child& child_;
  HANDLE job_;
  UniqueHandle wake_;
  std::chrono::milliseconds grace_;
  Writer writer_;
  std::array<Reader, 2> readers_;
};

}  // namespace

// The job object holds every process the command starts, detached or not.
bool contains_detached_processes() { return true; }

// A child's standard streams are pipes or files here; Node gives its children pipes as well.
bool gives_socket_streams() { return false; }

RunResult run(const Command& command, std::string_view input, const RunLimits& limits) {
  RunResult result;
  if (interruption_pending()) {
    result.end = RunEnd::interrupted;
    return result;
  }
  // The pipes and the job are this process's own: failing to make them is no fault of the command.
  result.end = RunEnd::could_not_prepare;
  std::optional<InputPipe> input_pipe = windows::make_input_pipe(result.error);
  if (!input_pipe) return result;
  std::optional<Pipe> output_pipes[2];
  for (auto& pipe : output_pipes) {
    pipe = make_pipe(result.error);
    if (!pipe) return result;
  }
  UniqueHandle job = make_job(result.error);
  if (!job.valid()) return result;
  result.end = RunEnd::could_not_start;
  std::optional<Child> child =
      start_in_job(command, job.get(), input_pipe->read_end.get(), output_pipes[0]->write_end.get(),
                   output_pipes[1]->write_end.get(), result.error);
  if (!child) return result;
  result.pid = static_cast<long>(child->id);
  // The child's ends: end of file and a broken pipe reach this side only once these are closed.
  input_pipe->read_end.reset();
  output_pipes[0]->write_end.reset();
  output_pipes[1]->write_end.reset();

  Exchange exchange(*child, job.get(), *input_pipe, *output_pipes[0], *output_pipes[1], input,
                    limits);
  exchange.run(result);
  return result;
}

}  // namespace platform
