#include "platform/run.h"

namespace platform {

// Any value other than stdout_stream is named "stderr".
std::string_view stream_name(OutputStream stream) {
  return stream == OutputStream::stdout_stream ? "stdout" : "stderr";
}

}  // namespace platform
