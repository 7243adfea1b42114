/*
 * Words a duration without rounding: 2000 gives "2 s", 1500 "1500 ms", 0 "0 s".
 */
#include "platform/run.h"

namespace platform {

std::string duration_name(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

}  // namespace platform
