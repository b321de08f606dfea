/*
 * Checks how ImageAndTextCell::layout splits a cell into an image rect and a text rect, with and
 * without an image.
 */
#include "desktop/ImageAndTextCell.h"

#include <gtest/gtest.h>

using fotello::ImageAndTextCell;

TEST(ImageAndTextCellTest, Geometry) {
  struct Case {
    const char* what;
    QRect cell;
    bool hasImage;
    QRect imageRect, textRect;
  };
  // For the odd height, (21 - 16 + 1) / 2 = 3, less 1, puts the image at y 2; the text is 21 - 4 =
  // 17 high.
  const std::vector<Case> cases = {
      // Slice 19 wide; image 3 from the left, centred ((20 - 16 + 1) / 2 = 2) and 1 up; text from
      // the slice's end, 2 right and down, 4 shorter.
      {"peer, even height", QRect(10, 100, 200, 20), true, QRect(13, 101, 16, 16), QRect(31, 102, 179, 16)},
      {"peer, odd height rounds the offset up", QRect(0, 0, 100, 21), true, QRect(3, 2, 16, 16), QRect(21, 2, 79, 17)},
      {"group: no image, the text alone", QRect(0, 0, 100, 20), false, QRect(), QRect(2, 2, 98, 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImageAndTextCell::Layout layout = ImageAndTextCell::layout(c.cell, c.hasImage);
    EXPECT_EQ(layout.imageRect, c.imageRect);
    EXPECT_EQ(layout.textRect, c.textRect);
    // In every case, including the one with no image, the two rects must not overlap.
    EXPECT_FALSE(layout.imageRect.intersects(layout.textRect));
  }
}
