// The bytes one output stream of a child carried, held once, in memory that grows as they arrive.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

namespace platform {

class Capture {
 public:
  Capture() = default;
  Capture(Capture&& other) noexcept { swap(other); }
  Capture& operator=(Capture&& other) noexcept {
    Capture(std::move(other)).swap(*this);
    return *this;
  }
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  [[nodiscard]] std::string_view bytes() const { return {data_, size_}; }
  [[nodiscard]] std::size_t size() const { return size_; }

  // Room for the next read, already in memory: at least `wanted` bytes. Throws std::bad_alloc
  // when the memory cannot be had.
  [[nodiscard]] std::span<char> spare(std::size_t wanted);
  void append(std::string_view bytes);
  // The first `count` bytes of the spare room now hold data.
  void commit(std::size_t count) { size_ += count; }
  // Forgets the bytes but keeps the memory.
  void clear() { size_ = 0; }

 private:
  void swap(Capture& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(ready_, other.ready_);
    std::swap(capacity_, other.capacity_);
    std::swap(mapped_, other.mapped_);
  }
  void reserve(std::size_t needed);
  void make_ready(std::size_t needed);
  void release();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t ready_ = 0;  // bytes below this offset are backed by memory already
  std::size_t capacity_ = 0;
  bool mapped_ = false;  // small captures live on the heap, large ones in a mapping of their own
};

}  // namespace platform
