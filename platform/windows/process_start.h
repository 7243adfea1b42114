// What every start of a child on Windows shares: the job that holds its tree, and the attribute
// that limits what it inherits to its own standard handles.
#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <system_error>

#include "unique_handle.h"

namespace platform::windows {

// A job that ends everything in it once its last handle closes.
[[nodiscard]] UniqueHandle make_job(std::error_code& error);

// The attribute that limits what the child inherits to `handles`.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::array<HANDLE, 3> handles);
  ~InheritedHandles();
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::array<HANDLE, 3> handles_;
  std::unique_ptr<char[]> storage_;
  bool initialised_ = false;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace platform::windows
