// A text field that holds a count: decimal digits only, within the range of a 32-bit integer.
#pragma once

#include <QValidator>
#include <cstdint>
#include <optional>

namespace fotello {

// Main thread (a validator of a field). An edit that is not digits alone, or whose value passes
// 2,147,483,647, is refused, so the field keeps the digits it had; an empty field is an edit not
// finished yet. No sign is accepted: a negative value cannot be typed.
class IntegerFormatter final : public QValidator {
  Q_OBJECT
 public:
  explicit IntegerFormatter(QObject* parent = nullptr) : QValidator(parent) {}

  State validate(QString& input, int& pos) const override;
  // The leading run of digits (within range), for a text pasted whole.
  void fixup(QString& input) const override;

  // The value of the text's leading digits; nothing without any, or past the range.
  static std::optional<int32_t> valueOf(const QString& text);
  // "%d".
  static QString textOf(int32_t value) { return QString::number(value); }
};

}  // namespace fotello
