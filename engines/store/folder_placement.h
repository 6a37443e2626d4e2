// Where the deep engines file a folder found in a sweep: walked up from the
// folder through its parents, each folder's place (the depth of its
// children's key and the folder it is filed under) is decided once, by the
// first walk that meets it. A chain that breaks, closes a loop or grows past
// `maxChain` is cut there and its topmost folder sits at the root, so every
// folder stays reachable and none lies inside itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zelvo {

struct FolderPlacement {
  uint32_t depth = 0;   // depth of the folder's children
  uint32_t parent = 0;  // folder number the folder itself is filed under
};

// `parentOf(n)`: the parent folder of n, nothing when the link is broken.
// `placed(n)`: the placement already decided for n, or nullptr.
// `place(n, placement)`: records a decision. Returns the depth of the
// children of `folder`, which is not the root.
template <typename ParentOf, typename Placed, typename Place>
uint32_t PlaceFolderChain(uint32_t folder, uint32_t root, size_t maxChain, ParentOf&& parentOf, Placed&& placed,
                          Place&& place) {
  if (const FolderPlacement* known = placed(folder)) return known->depth;
  std::vector<uint32_t> chain{folder};
  std::vector<uint32_t> parents;
  uint32_t base = 0;
  for (;;) {
    const std::optional<uint32_t> parent = parentOf(chain.back());
    if (!parent || *parent == root || chain.size() >= maxChain ||
        std::find(chain.begin(), chain.end(), *parent) != chain.end()) {
      parents.push_back(root);
      break;
    }
    if (const FolderPlacement* known = placed(*parent)) {
      parents.push_back(*parent);
      base = known->depth;
      break;
    }
    parents.push_back(*parent);
    chain.push_back(*parent);
  }
  uint32_t depth = base;
  for (size_t i = chain.size(); i-- > 0;) place(chain[i], FolderPlacement{++depth, parents[i]});
  return depth;
}

}  // namespace zelvo
