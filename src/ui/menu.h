// The menu engine: operations over one menu node and its children.
//
// The camera's settings menu is one tree of MENU_NODE records: pages,
// items and options are nodes of the same kind. An item carries the
// handlers that read its preference into the node (Init), apply an option
// (Set), preview an option while the focus moves (Change) and veto a
// focus (Check). The engine counts children, maps between a child's index
// and its place among the visible children, moves the focus and applies
// options through Set. Every refusal is a log line and an unchanged tree.
//
// Each operation logs its name and arguments in APP_DBG_MENU; a null node
// logs "pMenuTree is NULL" in APP_DBG_ERR and gives 0 (-1 for
// MENU_Confirm).
//
// Contexts: the application task (the tree has no lock of its own).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MENU_MAX_ITEMS 30

#define MENU_ATTR_HIDDEN 0x01u /* not shown; skipped by the visible mapping and by prev/next */
#define MENU_ATTR_TOGGLE 0x04u /* two toggle buttons on its page instead of a list */
#define MENU_ATTR_OPTION 0x08u /* an option, or an action item without children */
#define MENU_ATTR_ROOT 0x10u
#define MENU_ATTR_PAGE 0x20u
#define MENU_ATTR_LIST 0x40u /* its children are options */

typedef struct MENU_NODE {
  uint16_t IconId; /* bitmaps.bin id, 0 none */
  uint16_t StrId;  /* strings.bin id */
  uint16_t Attr;
  uint8_t Setting; /* the applied child */
  uint8_t Focused; /* the child with the focus */
  uint8_t (*Init)(void);
  int (*Set)(uint8_t idx);
  void (*Change)(uint8_t idx);
  int (*Check)(uint8_t idx); /* 0 allows the focus onto option idx */
  struct MENU_NODE* Items[MENU_MAX_ITEMS];
} MENU_NODE;

/* Children up to the first empty slot (at most 30); bOnlyEnabled 1 counts
 * only those without MENU_ATTR_HIDDEN. */
uint8_t MENU_Get_ItemCount(const MENU_NODE* node, int bOnlyEnabled);
/* The place of child ItemIdx among the visible children. */
uint8_t MENU_Get_UIIdx(const MENU_NODE* node, uint8_t ItemIdx);
/* The child index of visible place UIIdx (the child count when none). */
uint8_t MENU_Get_ItemIdx(const MENU_NODE* node, uint8_t UIIdx);
uint8_t MENU_Get_FocusedIdx(const MENU_NODE* node);
/* Moves the focus: an option's Check may refuse (its result is returned,
 * the focus stays); an option's Change previews it; leaving a page or item
 * calls Change with Setting. 0 otherwise. */
int MENU_Set_Focused_Item(MENU_NODE* node, uint8_t idx);
/* Focus to the previous / next visible child, wrapping at both ends. */
int MENU_Set_Prev_Item(MENU_NODE* node);
int MENU_Set_Next_Item(MENU_NODE* node);
/* Applies the focused child through Set and makes it the Setting: 0; an
 * action item (no children) calls Set with its own Focused: 1; an empty
 * focused slot or no Set: -1. */
int MENU_Confirm(MENU_NODE* node);
/* Applies option Idx through Set (never Check, never the focus) and makes
 * it the Setting; Set's result. An empty slot Idx, a node without Set or
 * without children: logged, nothing done, -1. */
int MENU_Exec(MENU_NODE* node, uint8_t Idx);

#ifdef __cplusplus
}
#endif
