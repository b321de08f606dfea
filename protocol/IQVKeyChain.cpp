/*
 * Keeps passwords in a replaceable PasswordStore by label: the local computer's under a fixed
 * label, and each peer's under "Fotello: " followed by its identifier. Every operation goes
 * through store(), which hands out the installed store or, when none is installed, a new default
 * file store.
 */
#include "protocol/IQVKeyChain.h"

#include "loomkit/shared/Format.h"
#include "loomkit/shared/Mutex.h"
#include "loomkit/shared/MutexLock.h"
#include "protocol/FilePasswordStore.h"

namespace fotello {

namespace {

loomkit::Mutex gStoreMutex;
std::shared_ptr<PasswordStore> gStore GUARDED_BY(gStoreMutex);

}  // namespace

void IQVKeyChain::setPasswordStore(std::shared_ptr<PasswordStore> store) {
  loomkit::MutexLock lock(gStoreMutex);
  gStore = std::move(store);
}

std::shared_ptr<PasswordStore> IQVKeyChain::store() {
  {
    loomkit::MutexLock lock(gStoreMutex);
    // The copy is taken while the lock is held, so a store replaced concurrently stays alive for
    // the operation that got it.
    if (gStore) return gStore;
  }
  // Made outside the lock and anew on each call, so the default follows the data directory of the
  // moment.
  return FilePasswordStore::newDefaultStore();
}

std::string IQVKeyChain::labelForComputerName(const std::string& uuid) {
  // For example, uuid "ABC" gives "Fotello: ABC".
  return loomkit::strprintf("%s: %s", "Fotello", uuid.c_str());
}

bool IQVKeyChain::addLabel(const std::string& label, const std::string& password, loomkit::Error* error) {
  return store()->addLabel(label, password, error);
}

std::optional<std::string> IQVKeyChain::passwordForLabel(const std::string& label, loomkit::Error* error) {
  return store()->passwordForLabel(label, error);
}

bool IQVKeyChain::deleteLabel(const std::string& label, loomkit::Error* error) {
  return store()->deleteLabel(label, error);
}

bool IQVKeyChain::setLocalPassword(const std::string& password, loomkit::Error* error) {
  return addLabel(kLocalPasswordLabel, password, error);
}

std::optional<std::string> IQVKeyChain::localPassword(loomkit::Error* error) {
  return passwordForLabel(kLocalPasswordLabel, error);
}

bool IQVKeyChain::deleteLocalPassword(loomkit::Error* error) { return deleteLabel(kLocalPasswordLabel, error); }

bool IQVKeyChain::setPasswordForUUID(const std::string& password, const std::string& uuid, loomkit::Error* error) {
  return addLabel(labelForComputerName(uuid), password, error);
}

std::optional<std::string> IQVKeyChain::passwordForUUID(const std::string& uuid, loomkit::Error* error) {
  return passwordForLabel(labelForComputerName(uuid), error);
}

}  // namespace fotello
