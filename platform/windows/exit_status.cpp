// Windows has no signals: a program that crashes ends with the code of the exception that killed
// it, an NTSTATUS error of the system's own (0xC000xxxx), which is how a crash is told from an
// exit.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/run.h"

namespace platform {

namespace {

struct ExceptionName {
  std::uint32_t code;
  std::string_view name;
};
constexpr ExceptionName kExceptionNames[] = {
    {0xC0000005, "STATUS_ACCESS_VIOLATION"},
    {0xC0000006, "STATUS_IN_PAGE_ERROR"},
    {0xC0000008, "STATUS_INVALID_HANDLE"},
    {0xC000001D, "STATUS_ILLEGAL_INSTRUCTION"},
    {0xC0000025, "STATUS_NONCONTINUABLE_EXCEPTION"},
    {0xC000008C, "STATUS_ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008E, "STATUS_FLOAT_DIVIDE_BY_ZERO"},
    {0xC0000090, "STATUS_FLOAT_INVALID_OPERATION"},
    {0xC0000094, "STATUS_INTEGER_DIVIDE_BY_ZERO"},
    {0xC0000095, "STATUS_INTEGER_OVERFLOW"},
    {0xC0000096, "STATUS_PRIVILEGED_INSTRUCTION"},
    {0xC00000FD, "STATUS_STACK_OVERFLOW"},
    {0xC0000135, "STATUS_DLL_NOT_FOUND"},
    {0xC000013A, "STATUS_CONTROL_C_EXIT"},
    {0xC0000142, "STATUS_DLL_INIT_FAILED"},
    {0xC0000374, "STATUS_HEAP_CORRUPTION"},
    {0xC0000409, "STATUS_STACK_BUFFER_OVERRUN"},
};

std::string_view exception_name(std::uint32_t code) {
  for (const ExceptionName& exception : kExceptionNames) {
    if (exception.code == code) return exception.name;
  }
  return {};
}

}  // namespace

std::string ExitStatus::describe() const {
  const auto unsigned_code = static_cast<std::uint32_t>(code);
  if (kind == Kind::exited) return "exit status: " + std::to_string(unsigned_code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(unsigned_code));
  std::string text = "exception: " + std::string(hex);
  if (const std::string_view name = exception_name(unsigned_code); !name.empty()) {
    text += " (" + std::string(name) + ")";
  }
  return text;
}

}  // namespace platform
