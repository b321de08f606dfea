/*
 * Reads and writes single booleans in the QSettings store named Fotello/Fotello, opening a fresh
 * store for each call; every write is synced before returning.
 */
#include "desktop/UserDefaults.h"

#include <QSettings>

namespace fotello {

namespace {

QSettings settings() { return QSettings(QStringLiteral("Fotello"), QStringLiteral("Fotello")); }

}  // namespace

bool UserDefaults::boolValue(const char* key) { return settings().value(QLatin1String(key), false).toBool(); }

void UserDefaults::setBoolValue(const char* key, bool value) {
  QSettings store = settings();
  store.setValue(QLatin1String(key), value);
  store.sync();
}

}  // namespace fotello
