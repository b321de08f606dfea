// Starting one of our programs as a process of its own: not a child of the caller, it outlives
// it, with the caller's environment and standard input from /dev/null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fotello {

// Stateless; main thread (Qt starts the process).
class DetachedProcess {
 public:
  // Starts program (a path, or a name looked up on the PATH) with the arguments; its pid, or
  // nothing with the reason in *failure (when given).
  static std::optional<int64_t> start(const std::string& program, const std::vector<std::string>& arguments,
                                      std::string* failure = nullptr);
};

}  // namespace fotello
