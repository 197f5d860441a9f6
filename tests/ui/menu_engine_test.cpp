// The menu engine on small trees: counts, the visible-index mapping, focus
// moves with their Check and Change calls, Confirm and Exec.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/ui/menu.h"
#include "tests/ui/gfx_rig.h"

namespace {

// Builds small menu trees in memory, drives the engine on them and checks both the resulting node
// fields and the callbacks made. The Change and Set stubs append to this one shared log, so call
// order and arguments can be compared as strings. A test that reads the log clears it first, since
// entries would otherwise carry over from an earlier test. The Check stub logs nothing; its effect
// shows only in the focus and in a missing "change" entry.
std::vector<std::string> g_calls;

int check_refuse_0(uint8_t idx) { return idx == 0 ? -1 : 0; }
void change(uint8_t idx) { g_calls.push_back("change " + std::to_string(idx)); }
// Returns 7, distinct from the 0, 1 and -1 the engine itself gives, so a passed-through result can
// be told apart.
int set(uint8_t idx) {
  g_calls.push_back("set " + std::to_string(idx));
  return 7;
}

// The node's Items point into this object's own kids, so a copied Tree would still refer to the
// children of its source. Items past the last attribute stay null and end the list.
struct Tree {
  std::vector<MENU_NODE> kids;
  MENU_NODE node{};
  explicit Tree(const std::vector<uint16_t>& attrs) : kids(attrs.size()) {
    for (size_t i = 0; i < attrs.size(); ++i) {
      kids[i] = MENU_NODE{};
      kids[i].Attr = attrs[i];
      kids[i].StrId = static_cast<uint16_t>(i);
      node.Items[i] = &kids[i];
    }
  }
};

TEST(MenuEngine, CountsStopAtTheFirstEmptySlotAndAtThirty) {
  gfxrig::run([] {
    // Parentheses matter here: braces would make a vector of two values instead of thirty equal
    // ones.
    Tree full(std::vector<uint16_t>(30, MENU_ATTR_OPTION));
    EXPECT_EQ(MENU_Get_ItemCount(&full.node, 0), 30);
    Tree gap({MENU_ATTR_OPTION, MENU_ATTR_HIDDEN | MENU_ATTR_OPTION, MENU_ATTR_OPTION});
    gap.node.Items[1] = &gap.kids[1];
    EXPECT_EQ(MENU_Get_ItemCount(&gap.node, 0), 3);
    // A second argument of 1 leaves hidden children out: three children, one hidden, gives 2.
    EXPECT_EQ(MENU_Get_ItemCount(&gap.node, 1), 2);
    gap.node.Items[1] = nullptr;  // a hole ends the list
    EXPECT_EQ(MENU_Get_ItemCount(&gap.node, 0), 1);
    EXPECT_EQ(MENU_Get_ItemCount(nullptr, 0), 0);
    EXPECT_EQ(MENU_Confirm(nullptr), -1);
  });
}

TEST(MenuEngine, VisibleIndexMapsBothWays) {
  gfxrig::run([] {
    Tree t({MENU_ATTR_OPTION, MENU_ATTR_OPTION | MENU_ATTR_HIDDEN, MENU_ATTR_OPTION});
    // The visible children are 0 and 2, so visible place 1 is child 2.
    EXPECT_EQ(MENU_Get_ItemIdx(&t.node, 1), 2);
    EXPECT_EQ(MENU_Get_UIIdx(&t.node, 2), 1);
    EXPECT_EQ(MENU_Get_UIIdx(&t.node, 1), 0) << "a hidden child counts itself as hidden";
    EXPECT_EQ(MENU_Get_ItemIdx(&t.node, 5), 3) << "no such place: the child count";
    MENU_NODE empty{};
    EXPECT_EQ(MENU_Get_ItemIdx(&empty, 0), 0);
  });
}

TEST(MenuEngine, NextAndPrevWrapOverHiddenChildren) {
  gfxrig::run([] {
    Tree t({MENU_ATTR_OPTION, MENU_ATTR_OPTION | MENU_ATTR_HIDDEN, MENU_ATTR_OPTION});
    t.node.Focused = 2;
    MENU_Set_Next_Item(&t.node);
    EXPECT_EQ(t.node.Focused, 0);
    MENU_Set_Next_Item(&t.node);
    EXPECT_EQ(t.node.Focused, 2) << "the hidden child is skipped";
    MENU_Set_Prev_Item(&t.node);
    EXPECT_EQ(t.node.Focused, 0);
    MENU_Set_Prev_Item(&t.node);
    EXPECT_EQ(t.node.Focused, 2);
    Tree alone({MENU_ATTR_OPTION, MENU_ATTR_OPTION | MENU_ATTR_HIDDEN});
    MENU_Set_Next_Item(&alone.node);
    EXPECT_EQ(alone.node.Focused, 0) << "all others hidden: the focus stays";
  });
}

TEST(MenuEngine, FocusOnAnOptionAsksCheckThenPreviews) {
  gfxrig::run([] {
    g_calls.clear();
    Tree t({MENU_ATTR_OPTION, MENU_ATTR_OPTION});
    t.node.Check = check_refuse_0;
    t.node.Change = change;
    t.node.Focused = 1;
    EXPECT_EQ(MENU_Set_Focused_Item(&t.node, 0), -1);
    EXPECT_EQ(t.node.Focused, 1) << "refused";
    EXPECT_TRUE(g_calls.empty());
    // Child 1 already has the focus, yet Change is still called.
    EXPECT_EQ(MENU_Set_Focused_Item(&t.node, 1), 0);
    EXPECT_EQ(g_calls, std::vector<std::string>{"change 1"});
    EXPECT_EQ(MENU_Set_Focused_Item(&t.node, 2), 0) << "beyond the children: nothing";
    EXPECT_EQ(t.node.Focused, 1);
    // Pages and items: leaving the focused one restores the applied option.
    g_calls.clear();
    Tree items({MENU_ATTR_LIST, MENU_ATTR_LIST});
    items.node.Change = change;
    items.node.Setting = 1;
    MENU_Set_Focused_Item(&items.node, 1);
    EXPECT_EQ(g_calls, std::vector<std::string>{"change 1"});
  });
}

TEST(MenuEngine, ConfirmAndExec) {
  gfxrig::run([] {
    g_calls.clear();
    Tree t({MENU_ATTR_OPTION, MENU_ATTR_OPTION, MENU_ATTR_OPTION});
    t.node.Set = set;
    t.node.Focused = 2;
    // Confirm applies the focused index 2 and returns 0, not the 7 from Set.
    EXPECT_EQ(MENU_Confirm(&t.node), 0);
    EXPECT_EQ(t.node.Setting, 2);
    EXPECT_EQ(MENU_Exec(&t.node, 1), 7) << "Set's result";
    EXPECT_EQ(t.node.Setting, 1);
    EXPECT_EQ(t.node.Focused, 2) << "Exec never moves the focus";
    EXPECT_EQ(MENU_Exec(&t.node, 3), -1);
    EXPECT_EQ(t.node.Setting, 1) << "beyond the last child: nothing";
    EXPECT_EQ(g_calls, (std::vector<std::string>{"set 2", "set 1"}));
    MENU_NODE action{};
    action.Set = set;
    action.Focused = 0;
    EXPECT_EQ(MENU_Confirm(&action), 1) << "an action item";
    // The copy starts with Setting 1, so the 0 below shows that Confirm stores the choice even
    // when a missing Set makes it return -1.
    MENU_NODE no_set = t.node;
    no_set.Set = nullptr;
    no_set.Focused = 0;
    EXPECT_EQ(MENU_Confirm(&no_set), -1);
    EXPECT_EQ(no_set.Setting, 0);
    EXPECT_EQ(MENU_Exec(&no_set, 0), -1);
  });
}

}  // namespace
