/* What both floors do to start the program they measure: three fresh pipes as its standard
 * streams, SIGPIPE back at its default in the child, the input written in one write (far smaller
 * than a pipe holds) and closed. Include after <spawn.h>, <signal.h>, <fcntl.h>, <stdio.h>,
 * <stdlib.h>, <string.h> and <unistd.h>. */

/* Starts `path` with `argv` and `env`, output pipes widened to `pipe_size` bytes (0: as they come).
 * Leaves the read ends of its stdout and stderr in out[0] and out[1]; exits on failure, naming
 * `who`. */
static pid_t spawn_piped(const char* who, const char* path, char* const argv[], char* const env[],
                         const char* input, size_t input_size, int pipe_size, int out[2]) {
  int in[2], o[2], e[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(o, O_CLOEXEC) || pipe2(e, O_CLOEXEC)) {
    perror("pipe2");
    exit(1);
  }
  if (pipe_size) {
    fcntl(o[0], F_SETPIPE_SZ, pipe_size);
    fcntl(e[0], F_SETPIPE_SZ, pipe_size);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, o[1], 1);
  posix_spawn_file_actions_adddup2(&actions, e[1], 2);
  posix_spawnattr_t attributes;
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int failed = posix_spawn(&pid, path, &actions, &attributes, argv, env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed) {
    fprintf(stderr, "%s: cannot start %s: %s\n", who, path, strerror(failed));
    exit(1);
  }
  close(in[0]);
  close(o[1]);
  close(e[1]);
  (void)write(in[1], input, input_size);
  close(in[1]);
  out[0] = o[0];
  out[1] = e[0];
  return pid;
}
