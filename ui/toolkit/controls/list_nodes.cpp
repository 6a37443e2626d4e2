/*
 * Answers questions of place by walking the tree; no positions are stored, so adding or removing
 * rows leaves none to update.
 */
#include "ui/toolkit/controls/list_nodes.h"

namespace zelvo::ui {

int ListNode::IndexInParent() const {
  if (parent == nullptr) return 0;
  for (size_t i = 0; i < parent->children.size(); ++i)
    if (parent->children[i].get() == this) return int(i);
  return -1;
}

const ListNode* ListNode::LastDescendant() const {
  const ListNode* node = this;
  while (!node->children.empty()) node = node->children.back().get();
  return node;
}

}  // namespace zelvo::ui
