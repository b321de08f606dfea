/*
 * Posts each registration event through events_, so the delegate hears it later on the main loop.
 * deliverPublished always reports name_, the name the registration was made with.
 */
#include "loomkit/dnssd/ServiceRegistration.h"

namespace loomkit {

void ServiceRegistration::deliverPublished() {
  events_.post([this] { delegate_->netServiceDidPublish(name_); });
}

void ServiceRegistration::deliverNotPublished(Error error) {
  events_.post([this, error = std::move(error)] { delegate_->netServiceDidNotPublish(error); });
}

void ServiceRegistration::deliverStopped() {
  events_.post([this] { delegate_->netServiceDidStop(); });
}

}  // namespace loomkit
