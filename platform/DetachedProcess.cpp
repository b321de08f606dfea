/*
 * Builds a QProcess from the program and arguments and starts it detached, returning the pid Qt
 * reports or Qt's error text.
 */
#include "platform/DetachedProcess.h"

#include <QProcess>
#include <QStringList>

namespace fotello {

std::optional<int64_t> DetachedProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                                              std::string* failure) {
  QProcess process;
  process.setProgram(QString::fromStdString(program));
  QStringList list;
  for (const std::string& argument : arguments) list << QString::fromStdString(argument);
  process.setArguments(list);
  // The new process never reads the caller's standard input.
  process.setStandardInputFile(QProcess::nullDevice());
  qint64 pid = -1;
  if (!process.startDetached(&pid)) {
    if (failure) *failure = process.errorString().toStdString();
    return std::nullopt;
  }
  return static_cast<int64_t>(pid);
}

}  // namespace fotello
