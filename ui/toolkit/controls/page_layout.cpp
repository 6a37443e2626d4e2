/*
 * Fills the fixed option slots by one of four cases: all pages fit, the current page is near the
 * start, near the end, or in between. Slots not filled keep 0 and stay hidden.
 */
#include "ui/toolkit/controls/page_layout.h"

namespace zelvo::ui {

std::optional<PageLayout> LayoutPages(int pageCount, int currentPage) {
  if (currentPage > pageCount) return std::nullopt;
  constexpr int half = (kPageOptions - 1) / 2;
  PageLayout layout;
  layout.prevEnabled = currentPage > 1;
  layout.nextEnabled = currentPage < pageCount;
  auto fill = [&](int first, int from, int count) {
    for (int i = 0; i < count; ++i) layout.pages[first + i] = from + i;
  };
  constexpr int middle = kHeadOptions;
  constexpr int tail = kHeadOptions + kMiddleOptions;
  if (pageCount <= kPageOptions) {
    fill(0, 1, pageCount);
  } else if (currentPage <= half + 1) {
    fill(0, 1, kHeadOptions + kMiddleOptions);
    layout.secondEllipsis = true;
    fill(tail, pageCount - 1, kTailOptions);
  } else if (currentPage >= pageCount - half) {
    fill(0, 1, kHeadOptions);
    layout.firstEllipsis = true;
    // Nine consecutive pages run through the middle and tail slots: with 20 pages, 12 to 20.
    fill(middle, pageCount - (kMiddleOptions + kTailOptions) + 1, kMiddleOptions + kTailOptions);
  } else {
    fill(0, 1, kHeadOptions);
    layout.firstEllipsis = layout.secondEllipsis = true;
    // Page 10 of 20 puts 7 to 13 here, with the current page in the centre.
    fill(middle, currentPage - kMiddleOptions / 2, kMiddleOptions);
    fill(tail, pageCount - 1, kTailOptions);
  }
  return layout;
}

}  // namespace zelvo::ui
