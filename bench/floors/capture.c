/* The capture floor: what capturing a child's two output streams costs at the least, to set the
 * suite's capture against. The buffers are brought into memory before the child starts, in whole
 * huge pages (which Linux places on a huge-page boundary) unless the room is small enough that a
 * few small pages cost less, and the output pipes are widened to 1 MiB, so that the floor has
 * every advantage the suite takes; then the child gets the startup payload on a pipe, both
 * streams are read with poll and read straight into the buffers, and the child is waited for.
 * Nothing else.
 *
 * Usage: capture BYTES COMMAND [ARGUMENT...]   (BYTES: the room for each stream)
 * Exits with the command's exit status, 2 if a stream carried more than BYTES. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "spawn_piped.h"

extern char **environ;

enum { huge_page = 2 << 20, small_room = 64 << 10 };

static const char startup[] =
    "{\"source\":\"startup\",\"session_id\":\"00000000-0000-4000-8000-000000000000\"}";

static void die(const char *what) {
  perror(what);
  exit(1);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: capture BYTES COMMAND [ARGUMENT...]\n");
    return 2;
  }
  size_t capacity = strtoull(argv[1], NULL, 10);
  size_t mapped =
      capacity <= small_room ? capacity : (capacity + huge_page - 1) & ~(size_t)(huge_page - 1);
  char *data[2];
  size_t size[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    data[i] = mmap(NULL, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data[i] == MAP_FAILED) die("mmap");
    madvise(data[i], mapped, MADV_HUGEPAGE);
    if (madvise(data[i], mapped, 23 /* MADV_POPULATE_WRITE */) != 0) {
      for (size_t page = 0; page < mapped; page += 4096) ((volatile char *)data[i])[page] = 0;
    }
  }

  signal(SIGPIPE, SIG_IGN);
  int out[2];
  pid_t pid = spawn_piped("capture", argv[2], argv + 2, environ, startup, sizeof startup - 1, 1 << 20,
                          out);

  struct pollfd polled[2] = {{out[0], POLLIN, 0}, {out[1], POLLIN, 0}};
  while (polled[0].fd >= 0 || polled[1].fd >= 0) {
    if (poll(polled, 2, -1) < 0) die("poll");
    for (int i = 0; i < 2; ++i) {
      if (!polled[i].revents) continue;
      if (size[i] == capacity) {
        fprintf(stderr, "capture: a stream carried more than %zu bytes\n", capacity);
        return 2;
      }
      ssize_t n = read(polled[i].fd, data[i] + size[i], capacity - size[i]);
      if (n > 0) {
        size[i] += (size_t)n;
      } else {
        close(polled[i].fd);
        polled[i].fd = -1;
      }
    }
  }
  int status;
  if (waitpid(pid, &status, 0) != pid) die("waitpid");
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
