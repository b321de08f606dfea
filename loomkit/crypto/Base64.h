// Base64 text of byte blocks, in the form OpenSSL's Base64 filter writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace loomkit {

// Stateless; safe from any thread.
class Base64 {
 public:
  // The standard alphabet with padding, a line feed after every 64 characters and after the last
  // line; empty for no bytes.
  static std::string encodeWithLineFeeds(std::span<const uint8_t> bytes);
};

}  // namespace loomkit
