#include "desktop/Sheet.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "tests/support/OffscreenApplication.h"

namespace {

class SheetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fotello::test::OffscreenApplication::start(); }
  static void TearDownTestSuite() { fotello::test::OffscreenApplication::stop(); }
};

// The widths of the sheet's labels as shown.
std::vector<int> labelWidths(const std::string& message, const std::string& informative) {
  fotello::Sheet::Options options;
  options.message = message;
  options.informative = informative;
  options.buttons = {"OK"};
  fotello::Sheet* sheet = fotello::Sheet::show(nullptr, options, nullptr);
  std::vector<int> widths;
  for (QLabel* label : sheet->findChildren<QLabel*>()) {
    widths.push_back(label->fontMetrics().horizontalAdvance(label->text()) > 0 ? label->minimumSizeHint().width() : 0);
  }
  delete sheet;
  return widths;
}

}  // namespace

// A peer's name or error text in a sheet is shown as it is: markup in it is never laid out (an
// image reference would be loaded, a table laid out), so its tags take room as text.
TEST_F(SheetTest, MarkupFromAPeerIsShownAsText) {
  const std::vector<int> plain = labelWidths("x", "y");
  const std::vector<int> marked = labelWidths("<b>x</b>", "<img src=\"/nowhere.png\">y");
  ASSERT_EQ(plain.size(), marked.size());
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_GT(marked[i], plain[i] * 3) << i;
}
