// Capture memory. Small captures (the usual hook answer) live on the heap, whose pages the
// allocator hands back warm from one run to the next. Large ones move to an anonymous mapping
// that grows by remapping rather than copying, asks for huge pages, and is brought into memory
// a huge page ahead of the reads: a page fault taken inside read() would hold the pipe's lock
// while the kernel clears the page, and stall the writing child for that long.
// A mapping is a whole number of huge pages, which Linux places on a huge-page boundary, also when
// a remap moves it. Memory that is not (part of it in small pages, or huge pages that a move to an
// unaligned address splits into small mappings) costs several times more per MiB to bring in, to
// read into and to give back, on a virtual machine above all.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fast_paths.h"
#include "platform/capture.h"

namespace platform {

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kFirstHeapCapacity = 4096;
// Half a default pipe: a writer that fills pipes hands over more than this in its first read, and
// its capture goes straight to a mapping, without small heap pages to bring in and copy out.
constexpr std::size_t kLargestHeapCapacity = std::size_t{32} << 10;
constexpr std::size_t kReadyAhead = kHugePage;
// A mapping grows by doubling, but by this much at most, so that a stream cut off at the capture
// limit holds little more address space than the limit.
constexpr std::size_t kLargestGrowth = std::size_t{256} << 20;

constexpr std::size_t round_up(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) & ~(unit - 1);
}

void* map_zeroed_pages(std::size_t capacity) {
#ifdef MAP_ANONYMOUS
  return ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#else
  // Before POSIX.1-2024, private pages of /dev/zero are how anonymous memory is asked for.
  const int zero = ::open("/dev/zero", O_RDWR | O_CLOEXEC);
  if (zero < 0) return MAP_FAILED;
  void* data = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE, zero, 0);
  ::close(zero);
  return data;
#endif
}

char* map_anonymous(std::size_t capacity) {
  void* data = map_zeroed_pages(capacity);
  if (data == MAP_FAILED) throw std::bad_alloc();
  posix::fast::advise_huge_pages(data, capacity);
  return static_cast<char*>(data);
}

// Grows a mapping to `capacity`, in place or moved, keeping the first `size` bytes.
char* grow_mapping(char* data, std::size_t old_capacity, std::size_t size, std::size_t capacity) {
  if (const std::optional<void*> moved = posix::fast::remap(data, old_capacity, capacity)) {
    if (*moved == MAP_FAILED) throw std::bad_alloc();
    posix::fast::advise_huge_pages(*moved, capacity);
    return static_cast<char*>(*moved);
  }
  char* grown = map_anonymous(capacity);
  std::memcpy(grown, data, size);
  ::munmap(data, old_capacity);
  return grown;
}

}  // namespace

Capture::~Capture() { release(); }

void Capture::release() {
  if (data_ == nullptr) return;
  if (mapped_) {
    ::munmap(data_, capacity_);
  } else {
    std::free(data_);  // NOLINT(cppcoreguidelines-no-malloc): paired with realloc below
  }
  data_ = nullptr;
}

std::span<char> Capture::spare(std::size_t wanted) {
  reserve(size_ + wanted);
  make_ready(size_ + wanted);
  return {data_ + size_, std::min(ready_, capacity_) - size_};
}

void Capture::append(std::string_view bytes) {
  if (bytes.empty()) return;
  reserve(size_ + bytes.size());
  make_ready(size_ + bytes.size());
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void Capture::reserve(std::size_t needed) {
  if (needed <= capacity_) return;
  std::size_t capacity = std::max({needed, 2 * capacity_, kFirstHeapCapacity});
  if (capacity <= kLargestHeapCapacity) {
    void* grown = std::realloc(data_, capacity);  // NOLINT(cppcoreguidelines-no-malloc)
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = ready_ = capacity;
    return;
  }
  capacity = round_up(std::max(needed, capacity_ + std::min(capacity_, kLargestGrowth)), kHugePage);
  if (mapped_) {
    data_ = grow_mapping(data_, capacity_, size_, capacity);
  } else {
    char* mapping = map_anonymous(capacity);
    if (size_ != 0) std::memcpy(mapping, data_, size_);
    release();
    data_ = mapping;
    mapped_ = true;
    ready_ = round_up(size_, kPage);
  }
  capacity_ = capacity;
}

void Capture::make_ready(std::size_t needed) {
  if (needed <= ready_) return;
  const std::size_t end =
      std::min(capacity_, round_up(std::max(needed, ready_ + kReadyAhead), kHugePage));
  if (!posix::fast::populate(data_ + ready_, end - ready_)) {
    for (std::size_t page = ready_; page < end; page += kPage) data_[page] = 0;
  }
  ready_ = end;
}

}  // namespace platform
