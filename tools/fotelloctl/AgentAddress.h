// An agent's address as typed on a fotelloctl command line, and how a command says, once, that the
// agent there could not be asked.
#pragma once

#include <cstdint>
#include <string>

#include "loomkit/shared/Error.h"

namespace fotello {

// Stateless; any thread (quietTransportWarnings changes the process-wide log level).
class AgentAddress {
 public:
  // The port an agent listens on when it is free, and the one meant when an address has none.
  static constexpr uint16_t kDefaultPort = 17600;

  // text with ":17600" added when it names no port: "host", "10.0.0.2", "[::1]" and a bare IPv6
  // address ("::1", given brackets) have none; "host:8080" and "[::1]:8080" are kept.
  static std::string withDefaultPort(const std::string& text);
  // Says on standard error that the agent at address could not be asked: "no agent answers at
  // ADDRESS (is fotello-agent running?)" when the connection was refused (error, or transport,
  // the last transport failure behind it), else the transport failure behind a bare "no answer",
  // else the error. Returns 1, the failure exit status.
  static int reportFailure(const std::string& address, const loomkit::Error& error,
                           const loomkit::Error& transport = {});
  // Quiets the request client's warning per address tried: the command reports its failure
  // itself, once, through reportFailure.
  static void quietTransportWarnings();
};

}  // namespace fotello
