/*
 * Normalizes a typed agent address so it always carries a port, reports once on standard error why
 * an agent could not be asked, and lowers the process-wide log level so the request client's own
 * per-address warnings stay quiet.
 */
#include "tools/fotelloctl/AgentAddress.h"

#include <cerrno>
#include <cstdio>

#include "loomkit/shared/Log.h"
#include "protocol/IQVData.h"

namespace fotello {

std::string AgentAddress::withDefaultPort(const std::string& text) {
  const std::string port = ":" + std::to_string(kDefaultPort);
  // Empty text comes back empty, with no port added.
  if (text.empty()) return text;
  // Bracketed forms: "[::1]" ends in ']' and becomes "[::1]:17600", while "[::1]:8080" does not
  // end in ']' and is kept.
  if (text.front() == '[') return text.back() == ']' ? text + port : text;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return text + port;
  // Two colons or more without brackets: a bare IPv6 address.
  if (text.find(':', colon + 1) != std::string::npos) return "[" + text + "]" + port;
  // Exactly one colon is read as host:port, so "host:8080" is kept as typed.
  return text;
}

int AgentAddress::reportFailure(const std::string& address, const loomkit::Error& error,
                                const loomkit::Error& transport) {
  // A refused connection in either error wins over every other message.
  if (transport.is(loomkit::kUnixErrorDomain, ECONNREFUSED) || error.is(loomkit::kUnixErrorDomain, ECONNREFUSED)) {
    std::fprintf(stderr, "fotelloctl: no agent answers at %s (is fotello-agent running?)\n", address.c_str());
  } else if (!transport.empty() && error.domain() == IQVData::errorDomain()) {
    // "failed to get ..." alone does not say why; the transport failure does.
    std::fprintf(stderr, "fotelloctl: %s: %s\n", address.c_str(), transport.description().c_str());
  } else {
    std::fprintf(stderr, "fotelloctl: %s: %s\n", address.c_str(), error.description().c_str());
  }
  return 1;
}

void AgentAddress::quietTransportWarnings() {
  // Only lowers the level; one already at kError or quieter is left alone.
  if (loomkit::Log::level() > loomkit::Log::kError) loomkit::Log::setLevel(loomkit::Log::kError);
}

}  // namespace fotello
