// zib, reference build: only the SessionStart hook, `zib plugin-session-start`.
//
// The agent host runs the hook when a session starts or is cleared and passes the event as one
// JSON object on standard input. On a clean startup the answer is the SessionStart envelope with
// the auto-pick context; when a cleared session belongs to a live instance, a reorientation
// context instead. The wrapper agent's sessions and handoff children get no answer at all.

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "hook_vocabulary.h"
#include "system.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kMaxInputBytes = std::size_t{1} << 20;
constexpr int kMaxNesting = 64;

constexpr std::string_view kUsage =
    "usage: zib plugin-session-start\n"
    "\n"
    "  plugin-session-start  answer the agent host's SessionStart hook: reads the hook event\n"
    "                        (a JSON object) on stdin, writes the hook's answer on stdout\n";

// Input the hook cannot make sense of; reported as one line on stderr.
class InputError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

using zib::read_env;

std::string read_stdin_limited() {
  std::optional<std::string> input;
  try {
    input = zib::read_standard_input(kMaxInputBytes);
  } catch (const std::system_error& e) {
    throw InputError(e.what());
  }
  if (!input) throw InputError("input on stdin is larger than 1 MiB");
  return *input;
}

struct HookEvent {
  std::optional<std::string> source;
  std::optional<std::string> session_id;
  std::optional<std::string> agent_type;
};

std::optional<std::string> optional_string_member(const json& event, const char* key) {
  const auto member = event.find(key);
  if (member == event.end()) return std::nullopt;
  if (!member->is_string())
    throw InputError(std::string("member \"") + key + "\" must be a string");
  return member->get<std::string>();
}

json parse_json_limited(const std::string& input) {
  // Refuse deep nesting while parsing, before it can cost anything.
  const json::parser_callback_t limit_depth = [](int depth, json::parse_event_t, json&) {
    if (depth > kMaxNesting) throw InputError("input nests deeper than 64 levels");
    return true;
  };
  try {
    return json::parse(input, limit_depth);
  } catch (const json::exception& e) {
    throw InputError(std::string("input is not JSON: ") + e.what());
  }
}

HookEvent parse_hook_event(const std::string& input) {
  if (input.find_first_not_of(" \t\r\n") == std::string::npos)
    throw InputError("empty input on stdin");
  const json event = parse_json_limited(input);
  if (!event.is_object()) throw InputError("input is not a JSON object");
  return {optional_string_member(event, "source"), optional_string_member(event, "session_id"),
          optional_string_member(event, "agent_type")};
}

std::optional<fs::path> qel_home() {
  if (auto home = zib::read_env_path(vocabulary::kHomeVariable.data())) return *home;
  if (auto home = zib::read_env_path("HOME")) return *home / ".qel";
  return std::nullopt;
}

std::optional<json> read_json_file(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error || size > kMaxInputBytes) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  json parsed = json::parse(file, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

bool process_is_running(const json& pid) {
  return pid.is_number_integer() && zib::process_is_running(pid.get<long long>());
}

// An instance is live when its folder holds the "ready" marker and an info.json that names the
// session, says "live" and carries the pid of a running process. Anything unreadable is not live.
bool is_live_instance_of(const fs::path& instance, const std::string& session_id) {
  namespace record = vocabulary::record;
  std::error_code error;
  if (!fs::is_regular_file(instance / record::kReadyFile, error)) return false;
  const std::optional<json> info = read_json_file(instance / record::kFile);
  if (!info || !info->is_object()) return false;
  const auto field = [&info](std::string_view name) { return info->value(name, json()); };
  return field(record::kSessionId) == session_id && field(record::kState) == record::kLive &&
         process_is_running(field(record::kPid));
}

std::optional<std::string> live_instance_of(const fs::path& home, const std::string& session_id) {
  std::error_code error;
  for (fs::directory_iterator it(home / vocabulary::record::kFolder, error), end;
       !error && it != end; it.increment(error)) {
    if (it->is_directory(error) && is_live_instance_of(it->path(), session_id)) {
      return zib::utf8_of(it->path().filename());
    }
  }
  return std::nullopt;
}

std::string session_start_envelope(const std::string& context) {
  const nlohmann::ordered_json envelope = {
      {"hookSpecificOutput", {{"hookEventName", "SessionStart"}, {"additionalContext", context}}}};
  return envelope.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> reorientation_answer(const HookEvent& event) {
  const std::optional<std::string> session_id =
      read_env("ZIB_SESSION_ID") ? read_env("ZIB_SESSION_ID") : event.session_id;
  const std::optional<fs::path> home = qel_home();
  if (!session_id || !home) return std::nullopt;
  const std::optional<std::string> instance = live_instance_of(*home, *session_id);
  if (!instance) return std::nullopt;
  return session_start_envelope(
      "<qel-driftwork-reorientation>The cleared session belongs to live instance " + *instance +
      "; carry on with it.</qel-driftwork-reorientation>");
}

// The hook's answer to the event, or nothing when it has nothing to say.
std::optional<std::string> answer(const HookEvent& event) {
  if (event.agent_type == "mireth" || read_env("ZIB_HANDOFF_CHILD") == "1") return std::nullopt;
  if (event.source == "clear") return reorientation_answer(event);
  if (event.source == "startup") {
    return session_start_envelope(
        "<qel-live-auto-pick>A live qel instance may be picked up for this "
        "session.</qel-live-auto-pick>");
  }
  return std::nullopt;
}

int plugin_session_start() {
  try {
    if (const std::optional<std::string> line = answer(parse_hook_event(read_stdin_limited()))) {
      std::cout << *line << '\n';
    }
  } catch (const InputError& e) {
    std::cerr << "zib: plugin-session-start: " << e.what() << '\n';
    return 1;
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "zib: plugin-session-start: cannot write the answer to stdout\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  zib::use_binary_standard_streams();
  const std::string_view command = argc == 2 ? argv[1] : "";
  if (command == "--help" || command == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (command != "plugin-session-start") {
    std::cerr << kUsage;
    return 2;
  }
  try {
    return plugin_session_start();
  } catch (const std::exception& e) {  // out of memory, or a filesystem error not foreseen
    std::cerr << "zib: plugin-session-start: " << e.what() << '\n';
    return 1;
  }
}
