// The names of the ways a run ends; nothing here depends on a system.

#include "platform/run.h"

namespace platform {

std::string_view run_end_name(RunEnd end) {
  switch (end) {
    case RunEnd::exited:
      return "exited";
    case RunEnd::could_not_prepare:
      return "could_not_prepare";
    case RunEnd::could_not_start:
      return "could_not_start";
    case RunEnd::output_held_open:
      return "output_held_open";
    case RunEnd::capture_limit_reached:
      return "capture_limit_reached";
    case RunEnd::left_running:
      return "left_running";
    case RunEnd::interrupted:
      return "interrupted";
    case RunEnd::system_error:
      return "system_error";
  }
  return "unknown";  // a value outside the enumeration
}

}  // namespace platform
