// The protocol version both programs speak.
#pragma once

namespace fotello {

// Stateless; safe from any thread. The data directory is catalog/ApplicationSupport.
class FotelloApp {
 public:
  // The protocol version both programs send and expect: "2".
  static const char* httpVersionString() { return "2"; }
};

}  // namespace fotello
