// A program to run, as data: its argument vector and the edits it makes to this process's
// environment. Building one starts nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// One change to the environment a child inherits: a value sets the variable, none removes it.
struct EnvEdit {
  std::string name;
  std::optional<std::string> value;

  friend bool operator==(const EnvEdit&, const EnvEdit&) = default;
};

class Command {
 public:
  explicit Command(std::string program) : argv_{std::move(program)} {}

  Command& arg(std::string value) {
    argv_.push_back(std::move(value));
    return *this;
  }
  Command& set_env(std::string name, std::string value) {
    return edit({std::move(name), std::move(value)});
  }
  Command& remove_env(std::string name) { return edit({std::move(name), std::nullopt}); }

  [[nodiscard]] const std::string& program() const { return argv_.front(); }
  // The program followed by its arguments.
  [[nodiscard]] const std::vector<std::string>& argv() const { return argv_; }
  // In the order they take effect; a name appears once, with its latest edit.
  [[nodiscard]] const std::vector<EnvEdit>& env_edits() const { return env_edits_; }

  // This process's environment as it is now, with the edits applied: "NAME=value" entries.
  [[nodiscard]] std::vector<std::string> environment() const;

 private:
  Command& edit(EnvEdit change);

  std::vector<std::string> argv_;
  std::vector<EnvEdit> env_edits_;
};

}  // namespace platform
