/* The suite floor: the four zib runs the suite makes, with only the work they need, so that the
 * bench can tell what the suite costs beyond them. Each run gets a fresh home under $TMPDIR (the
 * clear run with a live instance of this process planted in it), zib is started with the suite's
 * environment edits and three pipes, given its payload, drained on both streams and waited for,
 * and the home is removed. Same runs, same order as the suite.
 *
 * Usage: four_runs ZIB */
#define _GNU_SOURCE
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "spawn_piped.h"

extern char **environ;

#define SESSION "00000000-0000-4000-8000-000000000000"

static const char startup[] = "{\"source\":\"startup\",\"session_id\":\"" SESSION "\"}";
static const char wrapper[] =
    "{\"source\":\"startup\",\"agent_type\":\"mireth\",\"session_id\":\"" SESSION "\"}";
static const char clear[] = "{\"source\":\"clear\",\"session_id\":\"" SESSION "\"}";

/* Set or removed for every run; an inherited value of these never reaches zib. */
static const char *const replaced[] = {
    "QEL_HOME=", "HOME=", "USERPROFILE=", "ZIB_HANDOFF_CHILD=", "QEL_TRAMPOLINE_GUARD=",
    "ZIB_ECHO_COMMUNE=", "ZIB_SKIP_RESUME=", "CLAUDE_CODE_TEAM_NAME=", "_="};

struct run {
  const char *payload;
  int live_instance;
  const char *extra[3];
};

/* In the suite's order, which is its checks' names in order. */
static const struct run runs[] = {
    {clear, 1, {"ZIB_SESSION_ID=" SESSION, "QEL_TRAMPOLINE_GUARD=1", NULL}},
    {startup, 0, {NULL}},
    {wrapper, 0, {NULL}},
    {startup, 0, {"ZIB_HANDOFF_CHILD=1", NULL}},
};

struct buffer {
  char *data;
  size_t size, capacity;
};

static void die(const char *what) {
  perror(what);
  exit(1);
}

/* Whether `entry` sets the variable that `assignment` sets. */
static int same_name(const char *entry, const char *assignment) {
  size_t n = (size_t)(strchr(assignment, '=') - assignment) + 1;
  return strncmp(entry, assignment, n) == 0;
}

static int is_replaced(const char *entry) {
  for (size_t i = 0; i < sizeof replaced / sizeof *replaced; ++i) {
    if (same_name(entry, replaced[i])) return 1;
  }
  return 0;
}

static void write_file(const char *path, const char *bytes, size_t size) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, bytes, size) != (ssize_t)size || close(fd) != 0) die(path);
}

/* Returns 0 once the stream is closed. */
static int read_into(int fd, struct buffer *b) {
  if (b->capacity - b->size < 65536) {
    b->capacity = b->capacity * 2 + 65536;
    if (!(b->data = realloc(b->data, b->capacity))) die("realloc");
  }
  ssize_t n = read(fd, b->data + b->size, b->capacity - b->size);
  if (n > 0) b->size += (size_t)n;
  return n > 0;
}

/* What the clear run plants in its home, in the order it is made; removed in reverse. */
static const char *const instance_paths[] = {"zibery", "zibery/phase33-test-clear",
                                             "zibery/phase33-test-clear/ready",
                                             "zibery/phase33-test-clear/info.json"};
enum { instance_path_count = sizeof instance_paths / sizeof *instance_paths };

static int run_zib(const char *zib, const char *tmpdir, char **inherited, size_t count,
                   const struct run *r, struct buffer out[2]) {
  char home[PATH_MAX], made[instance_path_count][PATH_MAX + 64], variables[3][PATH_MAX + 16];
  snprintf(home, sizeof home, "%s/four-runs-XXXXXX", tmpdir);
  if (!mkdtemp(home)) die("mkdtemp");
  if (r->live_instance) {
    for (int i = 0; i < instance_path_count; ++i) {
      snprintf(made[i], sizeof made[i], "%s/%s", home, instance_paths[i]);
    }
    if (mkdir(made[0], 0755) != 0) die(made[0]);
    if (mkdir(made[1], 0755) != 0) die(made[1]);
    write_file(made[2], "", 0);
    char record[512];
    int pid = (int)getpid();
    int size = snprintf(record, sizeof record,
                        "{\"zib_id\":\"phase33-test-clear\",\"started\":\"2026-05-16 00:00:00 PDT\","
                        "\"mode\":\"listen\",\"pid\":%d,\"session_id\":\"" SESSION
                        "\",\"state\":\"live\",\"parent_pid\":%d}",
                        pid, pid);
    write_file(made[3], record, (size_t)size);
  }

  char *env[count + 7];
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    int kept = 1;
    for (int j = 0; r->extra[j]; ++j) kept &= !same_name(inherited[i], r->extra[j]);
    if (kept) env[n++] = inherited[i];
  }
  const char *homes[] = {"QEL_HOME", "HOME", "USERPROFILE"};
  for (int i = 0; i < 3; ++i) {
    snprintf(variables[i], sizeof variables[i], "%s=%s", homes[i], home);
    env[n++] = variables[i];
  }
  for (int i = 0; r->extra[i]; ++i) env[n++] = (char *)r->extra[i];
  env[n] = NULL;

  char *argv[] = {(char *)zib, "plugin-session-start", NULL};
  int streams[2];
  pid_t pid = spawn_piped("four_runs", zib, argv, env, r->payload, strlen(r->payload), 0, streams);

  struct pollfd polled[2] = {{streams[0], POLLIN, 0}, {streams[1], POLLIN, 0}};
  out[0].size = out[1].size = 0;
  while (polled[0].fd >= 0 || polled[1].fd >= 0) {
    if (poll(polled, 2, -1) < 0) die("poll");
    for (int i = 0; i < 2; ++i) {
      if (polled[i].revents && !read_into(polled[i].fd, &out[i])) {
        close(polled[i].fd);
        polled[i].fd = -1;
      }
    }
  }
  int status;
  if (waitpid(pid, &status, 0) != pid) die("waitpid");

  if (r->live_instance) {
    for (int i = instance_path_count - 1; i >= 0; --i) {
      if ((i < 2 ? rmdir(made[i]) : unlink(made[i])) != 0) die(made[i]);
    }
  }
  if (rmdir(home) != 0) die(home);
  return WIFSIGNALED(status);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: four_runs ZIB\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const char *tmpdir = getenv("TMPDIR");
  if (!tmpdir || !*tmpdir) tmpdir = "/tmp";

  size_t count = 0;
  for (char **entry = environ; *entry; ++entry) ++count;
  char **inherited = malloc((count + 1) * sizeof *inherited);
  if (!inherited) die("malloc");
  size_t kept = 0;
  for (char **entry = environ; *entry; ++entry) {
    if (!is_replaced(*entry)) inherited[kept++] = *entry;
  }

  struct buffer out[2] = {{0}};
  int crashed = 0;
  for (size_t i = 0; i < sizeof runs / sizeof *runs; ++i) {
    crashed |= run_zib(argv[1], tmpdir, inherited, kept, &runs[i], out);
  }
  if (crashed) fprintf(stderr, "four_runs: zib was killed by a signal\n");
  return crashed;
}
