// Finding and answering the desktop application's sheets in offscreen tests, by their texts, as a
// user reading the screen would.
#pragma once

#include <QApplication>
#include <QThread>

#include <chrono>
#include <functional>

#include "desktop/Sheet.h"

namespace fotello::test {

// Runs Qt's events until pred holds or timeout passes.
inline bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// The visible sheets, oldest first.
inline std::vector<Sheet*> visibleSheets() {
  std::vector<Sheet*> sheets;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* sheet = qobject_cast<Sheet*>(widget); sheet && sheet->isVisible()) sheets.push_back(sheet);
  }
  return sheets;
}

// The visible sheet with this message, else nullptr.
inline Sheet* sheetWithMessage(const QString& message) {
  for (Sheet* sheet : visibleSheets()) {
    if (sheet->message() == message) return sheet;
  }
  return nullptr;
}

// Waits for the sheet and presses the button; false when either is not there.
inline bool answerSheet(const QString& message, const QString& button,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  if (!waitUntil([&] { return sheetWithMessage(message) != nullptr; }, timeout)) return false;
  return sheetWithMessage(message)->press(button);
}

}  // namespace fotello::test
