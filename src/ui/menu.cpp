// The menu engine (see menu.h).
#include "src/ui/menu.h"

#include "src/base/app_log.h"

namespace {

bool null_tree(const MENU_NODE* node) {
  if (node != nullptr) return false;
  app_dbg_printf(APP_DBG_ERR, "pMenuTree is NULL");
  return true;
}

// Children up to the first empty slot, without logging.
uint8_t count_of(const MENU_NODE* node, bool only_enabled) {
  uint8_t n = 0;
  for (uint32_t i = 0; i < MENU_MAX_ITEMS && node->Items[i] != nullptr; ++i)
    if (!only_enabled || (node->Items[i]->Attr & MENU_ATTR_HIDDEN) == 0) ++n;
  return n;
}

bool hidden(const MENU_NODE* child) { return child != nullptr && (child->Attr & MENU_ATTR_HIDDEN) != 0; }

// The next index from `from` in steps of `step` (count - 1 or 1) that holds
// a visible child or an empty slot, or `from` when the walk comes back.
uint8_t step_visible(const MENU_NODE* node, uint8_t from, uint8_t count, uint8_t step) {
  uint8_t i = from;
  do {
    i = static_cast<uint8_t>((i + step) % count);
  } while (i != from && hidden(node->Items[i]));
  return i;
}

}  // namespace

extern "C" {

uint8_t MENU_Get_ItemCount(const MENU_NODE* node, int bOnlyEnabled) {
  app_dbg_printf(APP_DBG_MENU, "MENU_Get_ItemCount(bOnlyEnabled = %d)", bOnlyEnabled);
  if (null_tree(node)) return 0;
  const uint8_t n = count_of(node, bOnlyEnabled == 1);
  app_dbg_printf(APP_DBG_MENU, "menu item count = %d", n);
  return n;
}

uint8_t MENU_Get_UIIdx(const MENU_NODE* node, uint8_t ItemIdx) {
  app_dbg_printf(APP_DBG_MENU, "MENU_Get_UIIdx(ItemIdx = %d)", ItemIdx);
  if (null_tree(node)) return 0;
  const uint8_t count = count_of(node, false);
  if (count == 0) return 0;
  uint8_t hidden_count = 0;
  for (uint32_t i = 0; i <= ItemIdx && i < count; ++i)
    if (hidden(node->Items[i])) ++hidden_count;
  return static_cast<uint8_t>(ItemIdx - hidden_count);
}

uint8_t MENU_Get_ItemIdx(const MENU_NODE* node, uint8_t UIIdx) {
  app_dbg_printf(APP_DBG_MENU, "MENU_Get_ItemIdx(UIIdx = %d)", UIIdx);
  if (null_tree(node)) return 0;
  const uint8_t count = count_of(node, false);
  if (count == 0) return 0;
  uint32_t hidden_count = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (hidden(node->Items[i])) ++hidden_count;
    if (UIIdx + hidden_count == i) return static_cast<uint8_t>(i);
  }
  return count;
}

uint8_t MENU_Get_FocusedIdx(const MENU_NODE* node) {
  if (null_tree(node)) return 0;
  app_dbg_printf(APP_DBG_MENU, "MENU_Get_FocusedIdx() = %d", node->Focused);
  return node->Focused;
}

int MENU_Set_Focused_Item(MENU_NODE* node, uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "MENU_Set_Focused_Item(idx = %d)", idx);
  if (null_tree(node)) return 0;
  if (idx >= count_of(node, false)) {
    app_dbg_printf(APP_DBG_ERR, "idx > item total count");
    return 0;
  }
  const MENU_NODE* child = node->Items[idx];
  if (child->Attr & MENU_ATTR_OPTION) {
    if (node->Check != nullptr) {
      const int r = node->Check(idx);
      if (r != 0) return r;
    }
    if (node->Change != nullptr) node->Change(idx);
  } else if (idx != node->Focused && node->Change != nullptr) {
    node->Change(node->Setting);
  }
  node->Focused = idx;
  return 0;
}

int MENU_Set_Prev_Item(MENU_NODE* node) {
  app_dbg_printf(APP_DBG_MENU, "MENU_Set_Prev_Item()");
  if (null_tree(node)) return 0;
  const uint8_t count = count_of(node, false);
  if (count == 0) return 0;
  return MENU_Set_Focused_Item(node, step_visible(node, node->Focused, count, static_cast<uint8_t>(count - 1)));
}

int MENU_Set_Next_Item(MENU_NODE* node) {
  app_dbg_printf(APP_DBG_MENU, "MENU_Set_Next_Item()");
  if (null_tree(node)) return 0;
  const uint8_t count = count_of(node, false);
  if (count == 0) return 0;
  return MENU_Set_Focused_Item(node, step_visible(node, node->Focused, count, 1));
}

int MENU_Confirm(MENU_NODE* node) {
  app_dbg_printf(APP_DBG_MENU, "MENU_Confirm()");
  if (null_tree(node)) return -1;
  if (count_of(node, false) == 0) {
    app_dbg_printf(APP_DBG_MENU, "item count < 0");
    if (node->Set != nullptr) node->Set(node->Focused);
    return 1;
  }
  if (node->Focused >= MENU_MAX_ITEMS || node->Items[node->Focused] == nullptr) {
    app_dbg_printf(APP_DBG_ERR, "focused item error");
    return -1;
  }
  if (node->Set == nullptr) {
    app_dbg_printf(APP_DBG_ERR, "no setting function");
    node->Setting = node->Focused;
    return -1;
  }
  node->Set(node->Focused);
  node->Setting = node->Focused;
  return 0;
}

int MENU_Exec(MENU_NODE* node, uint8_t Idx) {
  if (null_tree(node)) return 0;
  app_dbg_printf(APP_DBG_MENU, "MENU_Exec(pMenuTree->StrId=%d, Idx = %d)", node->StrId, Idx);
  if (count_of(node, false) == 0) {
    app_dbg_printf(APP_DBG_ERR, "item count = 0");
    return -1;
  }
  if (Idx >= MENU_MAX_ITEMS || node->Items[Idx] == nullptr) {
    app_dbg_printf(APP_DBG_ERR, "Idx(%d) is NULL", Idx);
    return -1;
  }
  if (node->Set == nullptr) {
    app_dbg_printf(APP_DBG_ERR, "no setting function");
    return -1;
  }
  const int r = node->Set(Idx);
  node->Setting = Idx;
  return r;
}

}  // extern "C"
