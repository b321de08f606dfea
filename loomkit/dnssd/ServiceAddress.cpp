/*
 * Stores an IPv4 or IPv6 socket address in storage_ with its size in length_, which the methods
 * rely on to pick the family and the bytes to use.
 */
#include "loomkit/dnssd/ServiceAddress.h"

#include <netdb.h>

#include <cstring>

namespace loomkit {

ServiceAddress::ServiceAddress(const sockaddr_in& address) : length_(sizeof address) {
  std::memcpy(&storage_, &address, sizeof address);
}

ServiceAddress::ServiceAddress(const sockaddr_in6& address) : length_(sizeof address) {
  std::memcpy(&storage_, &address, sizeof address);
}

std::optional<ServiceAddress> ServiceAddress::fromNumericHost(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The numeric flags keep getaddrinfo from any name lookup, so a host that isn't a literal
  // address yields nullopt.
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return std::nullopt;
  std::optional<ServiceAddress> result;
  // Only the first result is used; a family other than these two leaves result empty.
  if (found->ai_family == AF_INET) {
    result = ServiceAddress(*reinterpret_cast<const sockaddr_in*>(found->ai_addr));
  } else if (found->ai_family == AF_INET6) {
    result = ServiceAddress(*reinterpret_cast<const sockaddr_in6*>(found->ai_addr));
  }
  ::freeaddrinfo(found);
  return result;
}

uint16_t ServiceAddress::port() const {
  // Any family other than AF_INET is read as IPv6.
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
}

ServiceAddress ServiceAddress::withPort(uint16_t port) const {
  ServiceAddress copy = *this;
  if (family() == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&copy.storage_)->sin_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in6*>(&copy.storage_)->sin6_port = htons(port);
  }
  return copy;
}

std::string ServiceAddress::numericHost() const {
  char host[NI_MAXHOST];
  // A failed conversion returns an empty string rather than an error.
  if (::getnameinfo(socketAddress(), length_, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "";
  return host;
}

bool ServiceAddress::operator==(const ServiceAddress& other) const {
  // Compares the first length_ bytes, port included, so the same host on two ports is unequal.
  return length_ == other.length_ && std::memcmp(&storage_, &other.storage_, length_) == 0;
}

}  // namespace loomkit
