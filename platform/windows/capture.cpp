// Capture memory on Windows: the heap, grown geometrically.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/capture.h"

namespace platform {

namespace {
constexpr std::size_t kFirstCapacity = 4096;
}

Capture::~Capture() { release(); }

void Capture::release() {
  std::free(data_);  // NOLINT(cppcoreguidelines-no-malloc): paired with realloc below
  data_ = nullptr;
}

void Capture::reserve(std::size_t needed) {
  if (needed <= capacity_) return;
  // At least doubling keeps reallocations rare as bytes arrive: from a capacity of 4096, a need of
  // 5000 gives 8192.
  const std::size_t capacity = std::max({needed, capacity_ * 2, kFirstCapacity});
  void* grown = std::realloc(data_, capacity);  // NOLINT(cppcoreguidelines-no-malloc)
  // A failed realloc leaves the old block in place, so data_ and capacity_ still match when this
  // throws.
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  ready_ = capacity;
}

void Capture::make_ready(std::size_t needed) { reserve(needed); }

std::span<char> Capture::spare(std::size_t wanted) {
  reserve(size_ + wanted);
  // The span covers all the free room, which can exceed wanted; a later growth may move the block
  // from under it.
  return {data_ + size_, capacity_ - size_};
}

void Capture::append(std::string_view bytes) {
  if (bytes.empty()) return;
  reserve(size_ + bytes.size());
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

}  // namespace platform
