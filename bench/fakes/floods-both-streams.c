/* A zib that floods its output as fast as a program can, for the bench's capture figures: the
 * reader it feeds, not the writer, must decide how long a run takes. It answers a clean startup
 * with the auto-pick envelope, then writes FLOOD_BYTES bytes of the value FLOOD_BYTE (a number,
 * 97 for 'a' unless set) on stdout and again on stderr, in writes as large as the widest pipe,
 * from one buffer filled before the first write: a huge page, which takes one fault to bring in
 * where small pages would take 256, so that the writer's own cost beyond an empty run is small.
 * With FLOOD_MODE=fail it answers nothing on stdout, writes the bytes on stderr only and exits 1,
 * so that the clean-startup check fails and prints its message.
 * It does not read its input: a hook's payload fits in the pipe that carries it. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

enum { chunk = 1 << 20, huge_page = 2 << 20 };

static const char envelope[] =
    "{\"hookSpecificOutput\":{\"hookEventName\":\"SessionStart\",\"additionalContext\":"
    "\"<qel-live-auto-pick>pick</qel-live-auto-pick>\"}}\n";

static char *buffer;

static void write_all(int fd, const char *bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) exit(1);
    bytes += n;
    size -= (size_t)n;
  }
}

static void flood(int fd, size_t size) {
  for (; size > chunk; size -= chunk) write_all(fd, buffer, chunk);
  write_all(fd, buffer, size);
}

static unsigned long long number(const char *name, unsigned long long fallback) {
  const char *text = getenv(name);
  return text && *text ? strtoull(text, NULL, 10) : fallback;
}

int main(void) {
  size_t size = (size_t)number("FLOOD_BYTES", 0);
  /* A mapping of a whole huge page, which Linux places on a huge-page boundary. */
  buffer = mmap(NULL, huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (buffer == MAP_FAILED) return 1;
  madvise(buffer, huge_page, MADV_HUGEPAGE);
  memset(buffer, (int)number("FLOOD_BYTE", 'a'), size < chunk ? size : chunk);
  const char *mode = getenv("FLOOD_MODE");
  if (mode && strcmp(mode, "fail") == 0) {
    flood(2, size);
    return 1;
  }
  write_all(1, envelope, sizeof envelope - 1);
  flood(1, size);
  flood(2, size);
  return 0;
}
