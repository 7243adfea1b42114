// Starting a command and exchanging bytes with it: one poll loop writes its input, drains both of
// its output streams and watches for its exit and for interruptions, so that a child that writes
// more than a pipe holds before it reads never stalls the run.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "fast_paths.h"
#include "platform/input_pieces.h"
#include "platform/interruption.h"
#include "platform/run.h"
#include "platform/run_end.h"
#include "process_tree.h"
#include "signals.h"
#include "unique_fd.h"

namespace platform {

namespace {

using posix::Pipe;
using posix::UniqueFd;
using Clock = RunClock;

// Should a child-exit wake-up ever be lost (SIGCHLD blocked in this thread by someone else), the
// loop still looks every so often.
constexpr int kLookAgainMilliseconds = 100;
constexpr std::size_t kSmallRead = std::size_t{64} << 10;
constexpr int kPipeBytes = 1 << 20;

class SpawnFileActions {
 public:
  SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  [[nodiscard]] int dup_onto(int fd, int target) {
    return ::posix_spawn_file_actions_adddup2(&actions_, fd, target);
  }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

// The child leads a session and so a process group of its own, so that it and whatever it starts
// can be killed together and it has no controlling terminal (one that reads /dev/tty gets an error
// rather than being stopped in the background of this process's terminal); where the C library
// cannot start a session, a process group of its own. It starts with an empty signal mask and every
// signal at its default disposition, whatever this process blocks or ignores.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setsigdefault(&attributes_, &all);
#ifdef POSIX_SPAWN_SETSID  // POSIX.1-2024; glibc, macOS and the BSDs had it before
    const short group = POSIX_SPAWN_SETSID;
#else
    ::posix_spawnattr_setpgroup(&attributes_, 0);
    const short group = POSIX_SPAWN_SETPGROUP;
#endif
    ::posix_spawnattr_setflags(&attributes_,
                               POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | group);
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  [[nodiscard]] const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

std::vector<char*> as_c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Where the child cannot be told to close everything above its standard streams, every
// descriptor of this process is made close-on-exec instead.
void keep_descriptors_from_children(posix_spawn_file_actions_t* actions) {
  if (posix::fast::add_close_from(actions, STDERR_FILENO + 1)) return;
  DIR* directory = ::opendir("/dev/fd");
  if (directory == nullptr) return;
  const int own = ::dirfd(directory);
  while (const dirent* entry = ::readdir(directory)) {
    const int fd = std::atoi(entry->d_name);
    if (fd > STDERR_FILENO && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  ::closedir(directory);
}

// One output stream of the child, read into its capture until it closes.
class Reader {
 public:
  Reader(UniqueFd fd, OutputStream stream, std::size_t limit)
      : fd_(std::move(fd)), stream_(stream), limit_(limit) {
    if (fd_.is_open()) posix::set_non_blocking(fd_.get());
  }

  [[nodiscard]] bool is_open() const { return fd_.is_open(); }
  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] OutputStream stream() const { return stream_; }
  [[nodiscard]] bool over_limit() const { return bytes_.size() > limit_; }
  Capture take() { return std::move(bytes_); }

  // Reads what the pipe holds now, without waiting for more: the bytes already in it, then one
  // read more, which finds the stream's end if every writer has let go of it. Bounded even while a
  // writer goes on writing.
  void take_unread() {
    std::size_t left = posix::unread_bytes(fd_.get()).value_or(0);
    bool last = false;
    while (is_open() && !over_limit()) {
      const std::size_t got = read_some();
      if (got == 0 || last) return;
      left -= std::min(left, got);
      last = left == 0;
    }
  }

  // Reads what is there, and returns how much: 0 when nothing was (or the stream ended). Small
  // output goes through a buffer that stays warm from run to run and is then copied; once a
  // stream is large, reads land in its capture directly, in whatever room is ready there: more is
  // made ready only when little is left, so that the read that finds the end of the stream never
  // grows the capture.
  std::size_t read_some() {
    const std::size_t room = limit_ + 1 - bytes_.size();  // one byte past the limit shows it
    ssize_t count = 0;
    if (!large_) {
      static thread_local std::array<char, kSmallRead> buffer;
      count = ::read(fd_.get(), buffer.data(), std::min(buffer.size(), room));
      // More than half a default pipe at once means a writer that fills pipes: a wider one wakes
      // it less often, and it goes on writing while the bytes are stored.
      if (count > static_cast<ssize_t>(kSmallRead / 2)) {
        posix::fast::widen_pipe(fd_.get(), kPipeBytes);
        large_ = true;
      }
      if (count > 0) bytes_.append({buffer.data(), static_cast<std::size_t>(count)});
      large_ = large_ || bytes_.size() >= kSmallRead;
    } else {
      const std::span<char> spare = bytes_.spare(std::min(kSmallRead, room));
      count = ::read(fd_.get(), spare.data(), std::min(spare.size(), room));
      if (count > 0) bytes_.commit(static_cast<std::size_t>(count));
    }
    if (count > 0) return static_cast<std::size_t>(count);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    if (count < 0) bytes_.clear();  // a stream that cannot be read is taken as empty
    fd_.reset();
    return 0;
  }

 private:
  UniqueFd fd_;
  OutputStream stream_;
  std::size_t limit_;
  Capture bytes_;
  bool large_ = false;
};

// Writes the input as the child takes it. Given in two pieces, the rest goes after the pause,
// and the pause begins once the child has taken every byte of the first piece (judge_first_piece):
// a child that starts slowly and then reads once finds the first piece alone. A child that exits
// or closes its input early only ends the writing.
class Writer {
 public:
  // `watch`: a descriptor of the input's read end, where the write end cannot tell the bytes not
  // yet read; kept only until the first piece is taken, so that a child that closes its input
  // makes the writing fail as it would without it.
  Writer(UniqueFd fd, UniqueFd watch, std::string_view input, const RunLimits& limits)
      : fd_(std::move(fd)), watch_(std::move(watch)), input_(input), pause_(limits.input_pause) {
    if (limits.input_pause_at < input_.size()) before_pause_ = limits.input_pause_at;
    if (input_.empty()) fd_.reset();
    if (fd_.is_open()) posix::set_non_blocking(fd_.get());
    if (before_pause_ == 0) begin_pause();
    if (!before_pause_) watch_.reset();
  }

  // What to wait on for room to write: nothing while the first piece waits to be taken or the
  // pause lasts.
  [[nodiscard]] int fd() const { return first_written_at_ || pause_left() ? -1 : fd_.get(); }

  // When to look again at the latest: at the first piece while it waits to be taken, or at the
  // pause's end.
  [[nodiscard]] std::optional<Clock::duration> wake_in() const {
    return first_written_at_ ? look_again_in_ : pause_left();
  }

  // Begins the pause once the first piece has been taken, or waiting for it shows nothing more.
  void look_at_first_piece(bool child_exited) {
    if (!first_written_at_) return;
    const FirstPieceVerdict verdict =
        judge_first_piece({Clock::now(), *first_written_at_, unread(), child_exited,
                           !fd_.is_open() || posix::readers_gone(fd_.get())});
    look_again_in_ = verdict.look_again_in;
    if (verdict.taken) begin_pause();
  }

  void write_some() {
    const std::size_t piece = std::min(input_.size(), before_pause_.value_or(input_.size()));
    const ssize_t count = ::write(fd_.get(), input_.data(), piece);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (count < 0) {
      fd_.reset();
      return;
    }
    const auto written = static_cast<std::size_t>(count);
    input_.remove_prefix(written);
    if (before_pause_ && (*before_pause_ -= written) == 0) {
      before_pause_.reset();
      first_written_at_ = Clock::now();
      look_again_in_ = Clock::duration::zero();
    }
    if (input_.empty()) fd_.reset();  // end of input for the child
  }

 private:
  [[nodiscard]] std::optional<Clock::duration> pause_left() const {
    if (!resume_at_) return std::nullopt;
    const Clock::duration left = *resume_at_ - Clock::now();
    return left > Clock::duration::zero() ? std::optional(left) : std::nullopt;
  }

  [[nodiscard]] std::optional<std::size_t> unread() const {
    if (watch_.is_open()) return posix::unread_bytes(watch_.get());
    if (fd_.is_open() && posix::fast::pipe_tells_unread_at_write_end()) {
      return posix::unread_bytes(fd_.get());
    }
    return std::nullopt;
  }

  void begin_pause() {
    before_pause_.reset();
    first_written_at_.reset();
    watch_.reset();
    resume_at_ = Clock::now() + pause_;
  }

  UniqueFd fd_;
  UniqueFd watch_;
  std::string_view input_;
  std::chrono::milliseconds pause_;
  std::optional<std::size_t> before_pause_;  // bytes still to write before the pause
  // While the first piece waits to be taken: when it was written, and when to look again.
  std::optional<Clock::time_point> first_written_at_;
  std::optional<Clock::duration> look_again_in_;
  std::optional<Clock::time_point> resume_at_;
};

class Exchange {
 public:
  Exchange(UniqueFd input, UniqueFd input_watch, std::string_view bytes, UniqueFd output,
           UniqueFd error, const RunLimits& limits)
      : writer_(std::move(input), std::move(input_watch), bytes, limits),
        readers_{Reader(std::move(output), OutputStream::stdout_stream, limits.capture_limit),
                 Reader(std::move(error), OutputStream::stderr_stream, limits.capture_limit)},
        grace_(limits.output_grace) {}

  // Runs until the child has exited and both streams are closed, or until something ends the
  // run sooner; fills in how it ended.
  void run(posix::ProcessTree& tree, RunResult& result) {
    for (;;) {
      // Only a wake-up (SIGCHLD) or a poll that timed out can bring news of the child's exit, or of
      // an orphan's.
      if (!exited_at_ && may_have_exited_) {
        std::error_code error;
        const bool exited = tree.reap_orphans_and_check_leader(error);
        if (error) {
          result.error = error;
          return finish(result, RunEnd::system_error);
        }
        if (exited) exited_at_ = Clock::now();
      }
      writer_.look_at_first_piece(exited_at_.has_value());
      RunVerdict verdict = judge_run(observation());
      if (verdict.take_readable_output) {
        take_readable_output();
        continue;
      }
      if (verdict.end) {
        result.streams = std::move(verdict.streams);
        return finish(result, *verdict.end);
      }
      if (!wait_for_events(result, verdict.grace_left)) return;
    }
  }

  void take_captures(RunResult& result) {
    result.out = readers_[0].take();
    result.err = readers_[1].take();
  }

 private:
  // The streams stay open until the tree is gone: a child that wrote into a closed pipe could die
  // of SIGPIPE first, and its status would not say that the run killed it.
  static void finish(RunResult& result, RunEnd end) { result.end = end; }

  [[nodiscard]] RunObservation observation() const {
    return {Clock::now(),
            interruption_pending(),
            exited_at_,
            {readers_[0].is_open(), readers_[0].over_limit()},
            {readers_[1].is_open(), readers_[1].over_limit()},
            grace_,
            readable_output_taken_};
  }

  // What the child and its processes wrote before the grace ran out is theirs to have said in
  // time, whether or not this process was scheduled to read it then.
  void take_readable_output() {
    for (Reader& reader : readers_) reader.take_unread();
    readable_output_taken_ = true;
  }

  // Until the grace runs out, if it runs; else, having no news of the child, every so often.
  [[nodiscard]] int poll_timeout(std::optional<Clock::duration> grace_left) const {
    std::chrono::milliseconds timeout{kLookAgainMilliseconds};
    if (grace_left) {
      timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*grace_left) +
                std::chrono::milliseconds(1);
    }
    if (const std::optional<Clock::duration> writer_wake = writer_.wake_in()) {
      timeout =
          std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(*writer_wake) +
                                std::chrono::milliseconds(1));
    }
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0));
  }

  // One poll; false when it failed and the run has ended.
  bool wait_for_events(RunResult& result, std::optional<Clock::duration> grace_left) {
    std::array<pollfd, 4> polled{};
    polled[0] = {posix::wakeup_fd(), POLLIN, 0};
    polled[1] = {writer_.fd(), POLLOUT, 0};  // a negative fd is skipped
    polled[2] = {readers_[0].fd(), POLLIN, 0};
    polled[3] = {readers_[1].fd(), POLLIN, 0};
    const int ready = ::poll(polled.data(), polled.size(), poll_timeout(grace_left));
    if (ready < 0) {
      may_have_exited_ = true;
      if (errno == EINTR) return true;
      result.error = {errno, std::generic_category()};
      finish(result, RunEnd::system_error);
      return false;
    }
    may_have_exited_ = ready == 0 || polled[0].revents != 0;
    if (polled[0].revents != 0) posix::drain_wakeups();
    if (polled[1].revents != 0) writer_.write_some();
    for (std::size_t i = 0; i < readers_.size(); ++i) {
      if (polled[i + 2].revents != 0) readers_[i].read_some();
    }
    return true;
  }

  Writer writer_;
  std::array<Reader, 2> readers_;
  std::chrono::milliseconds grace_;
  bool may_have_exited_ = true;
  std::optional<Clock::time_point> exited_at_;
  bool readable_output_taken_ = false;
};

struct Started {
  pid_t pid = 0;
  int error = 0;
};

Started spawn(const Command& command, Pipe& input, Pipe& output, Pipe& error) {
  SpawnFileActions actions;
  for (const auto& [fd, target] : {std::pair{input.read_end.get(), STDIN_FILENO},
                                   std::pair{output.write_end.get(), STDOUT_FILENO},
                                   std::pair{error.write_end.get(), STDERR_FILENO}}) {
    if (const int failed = actions.dup_onto(fd, target)) return {0, failed};
  }
  keep_descriptors_from_children(actions.get());
  std::vector<std::string> argv = command.argv();
  std::vector<std::string> environment = command.environment();
  const SpawnAttributes attributes;
  Started started;
  started.error =
      ::posix_spawnp(&started.pid, argv.front().c_str(), actions.get(), attributes.get(),
                     as_c_strings(argv).data(), as_c_strings(environment).data());
  return started;
}

}  // namespace

bool contains_detached_processes() { return posix::is_child_subreaper(); }

bool gives_socket_streams() { return true; }

namespace {

// The end of a run that could not be set up: nothing was started.
RunResult unprepared(std::error_code error) {
  RunResult result;
  result.end = RunEnd::could_not_prepare;
  result.error = error;
  return result;
}

// What the tree's end adds to how the run ended.
void take_the_end_of(const posix::TreeEnd& found, RunResult& result) {
  result.status = found.status;
  result.stragglers = found.stragglers;
  result.end = judge_tree_end(result.end, {!found.survivors.empty(), found.interrupted});
  if (result.end == RunEnd::left_running) {
    result.error = found.refusal;
    result.survivors = found.survivors;
  }
}

}  // namespace

RunResult run(const Command& command, std::string_view input, const RunLimits& limits) {
  if (const std::error_code error = posix::prepare_for_children()) return unprepared(error);
  if (interruption_pending()) {
    RunResult result;
    result.end = RunEnd::interrupted;
    return result;
  }
  std::optional<Pipe> pipes[3];
  // Two descriptors kept for the end of the run, which must list and kill what is left however
  // many descriptors the exchange took.
  std::error_code shortage;
  const bool sockets = limits.standard_streams == StandardStreams::socket_pairs;
  for (auto& pipe : pipes) {
    pipe = sockets ? posix::make_socket_pair(shortage) : posix::make_pipe(shortage);
    if (!pipe) return unprepared(shortage);
  }
  std::optional<Pipe> spare = posix::make_pipe(shortage);
  if (!spare) return unprepared(shortage);
  std::optional<std::string> cgroup = posix::fast::make_run_cgroup();
  const Started started = spawn(command, *pipes[0], *pipes[1], *pipes[2]);
  RunResult result;
  if (started.error != 0) {
    if (cgroup) posix::fast::remove_cgroup(*cgroup);
    result.end = RunEnd::could_not_start;
    result.error = {started.error, std::generic_category()};
    return result;
  }
  // What the child forks before it is moved stays outside, where the tree's end finds it all the
  // same.
  if (cgroup && !posix::fast::move_into_cgroup(*cgroup, started.pid)) {
    posix::fast::remove_cgroup(*cgroup);
    cgroup.reset();
  }
  posix::ProcessTree tree(started.pid, std::move(cgroup), limits.unkillable_grace);
  result.pid = started.pid;
  // A descriptor of the input's read end, kept where only it can tell whether the child has taken
  // the first piece of an input given in two: a socket's own end tells only what it may read.
  UniqueFd input_watch;
  if (limits.input_pause_at < input.size() &&
      (limits.standard_streams == StandardStreams::socket_pairs ||
       !posix::fast::pipe_tells_unread_at_write_end())) {
    input_watch = UniqueFd(::fcntl(pipes[0]->read_end.get(), F_DUPFD_CLOEXEC, 0));
  }
  // The child's ends: end of file and EPIPE reach this side only once these are closed.
  pipes[0]->read_end.reset();
  pipes[1]->write_end.reset();
  pipes[2]->write_end.reset();

  Exchange exchange(std::move(pipes[0]->write_end), std::move(input_watch), input,
                    std::move(pipes[1]->read_end), std::move(pipes[2]->read_end), limits);
  try {
    exchange.run(tree, result);
  } catch (...) {
    end_by_the_failure_in_flight(result);
  }
  spare.reset();
  tree.end();
  take_the_end_of(tree.outcome(), result);
  exchange.take_captures(result);
  return result;
}

}  // namespace platform
