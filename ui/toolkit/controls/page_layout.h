#pragma once
// Which page numbers a page selector shows: at most 11 page options, two at
// the head, a middle window of seven and two at the tail, with an ellipsis
// after the head and one before the tail.
#include <array>
#include <optional>

namespace zelvo::ui {

inline constexpr int kPageOptions = 11;
inline constexpr int kHeadOptions = 2;
inline constexpr int kTailOptions = 2;
inline constexpr int kMiddleOptions = 7;

struct PageLayout {
  std::array<int, kPageOptions> pages{};  // page shown by each option; 0 = hidden
  bool firstEllipsis = false;             // between the head and the middle
  bool secondEllipsis = false;            // between the middle and the tail
  bool prevEnabled = false;
  bool nextEnabled = false;
};

// The layout for `currentPage` (1-based) of `pageCount`; none when the
// current page lies past the last.
std::optional<PageLayout> LayoutPages(int pageCount, int currentPage);

}  // namespace zelvo::ui
