// Linked into a check program that is linked statically (see tests/CMakeLists.txt), in place of
// the C library's getaddrinfo, which a static glibc serves only with the shared libraries of its
// own version at hand. GoogleTest's --gtest_stream_result_to is its only caller: given that option,
// the program stops as GoogleTest stops when it cannot connect.

#include <netdb.h>

// The linker's --wrap names it.
extern "C" int __wrap_getaddrinfo(  // NOLINT(bugprone-reserved-identifier)
    const char* /*node*/, const char* /*service*/, const addrinfo* /*hints*/,
    addrinfo** /*result*/) {
  return EAI_FAIL;
}
