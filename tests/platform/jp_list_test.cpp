/*
 * Exercises an ordered list of keyed data items through the function pointers held in the list
 * object. The fixture gives each test a new list and destroys it afterwards. Tests fill it with
 * small records, then check single items or the sequence of ids that a full walk collects. An item
 * pointer has meaning only together with its own list, so the calls pass both, and the last test
 * mixes two lists to check that rule.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/jp/jp_list.h"

namespace {

struct Rec {
  uint64_t u64Id;
  char szName[16];
};

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list = JP_CreateList();
    ASSERT_NE(list, nullptr);
  }
  void TearDown() override { JP_DestroyList(list); }

  std::vector<uint64_t> Ids() {
    std::vector<uint64_t> ids;
    for (JP_ListItem* it = list->first(list); it; it = list->next(list, it))
      ids.push_back(static_cast<Rec*>(list->data(list, it))->u64Id);
    return ids;
  }

  // The record is a local that ends with this call, so the helper relies on add() copying it. The
  // name is the same for all, and tests tell records apart by id.
  JP_ListItem* AddRec(const char* key, uint64_t id) {
    Rec rec{id, "x"};
    return list->add(list, key, &rec, sizeof(rec));
  }

  JP_List* list = nullptr;
};

TEST_F(ListTest, AddKeepsAPrivateCopyOfTheData) {
  Rec rec{7, "seven"};
  JP_ListItem* item = list->add(list, "7", &rec, sizeof(rec));
  ASSERT_NE(item, nullptr);
  rec.u64Id = 99;
  strcpy(rec.szName, "changed");
  Rec* copy = static_cast<Rec*>(list->data(list, item));
  ASSERT_NE(copy, &rec);
  EXPECT_EQ(copy->u64Id, 7u);
  EXPECT_STREQ(copy->szName, "seven");
  EXPECT_EQ(list->size(list, item), sizeof(Rec));
  EXPECT_STREQ(list->key(list, item), "7");
}

TEST_F(ListTest, WalkFollowsInsertionOrderAndSurvivesRemovals) {
  for (uint64_t id = 1; id <= 5; id++) ASSERT_NE(AddRec(nullptr, id), nullptr);
  EXPECT_EQ(Ids(), (std::vector<uint64_t>{1, 2, 3, 4, 5}));

  // Remove the first, a middle and the last item while walking.
  for (JP_ListItem* it = list->first(list); it;) {
    // The successor has to be read before the removal, because a removed item can no longer be
    // asked for it.
    JP_ListItem* next = list->next(list, it);
    uint64_t id = static_cast<Rec*>(list->data(list, it))->u64Id;
    if (id == 1 || id == 3 || id == 5) {
      EXPECT_EQ(list->remove(list, it), 0);
    }
    it = next;
  }
  EXPECT_EQ(Ids(), (std::vector<uint64_t>{2, 4}));
  EXPECT_EQ(list->count(list), 2u);
  // The former tail, 5, is gone. This append shows that the end of the list moved back to 4, as a
  // stale tail would lose 6.
  ASSERT_NE(AddRec(nullptr, 6), nullptr);
  EXPECT_EQ(Ids(), (std::vector<uint64_t>{2, 4, 6}));
}

TEST_F(ListTest, FindGivesTheFirstItemWithTheKey) {
  AddRec(nullptr, 1);
  JP_ListItem* first = AddRec("10", 2);
  AddRec("10", 3);
  AddRec("1", 4);
  EXPECT_EQ(list->find(list, "10"), first);
  // Keys match as whole strings: "1" must pass over both "10" items and reach id 4, and "100"
  // matches nothing.
  EXPECT_EQ(static_cast<Rec*>(list->data(list, list->find(list, "1")))->u64Id, 4u);
  EXPECT_EQ(list->find(list, "100"), nullptr);
  // A null key finds nothing, although item 1 was added without a key.
  EXPECT_EQ(list->find(list, nullptr), nullptr);
  list->remove(list, first);
  EXPECT_EQ(static_cast<Rec*>(list->data(list, list->find(list, "10")))->u64Id, 3u);
}

TEST_F(ListTest, SubKeysBelongToTheirItem) {
  JP_ListItem* a = AddRec("a", 1);
  JP_ListItem* b = AddRec("b", 2);
  EXPECT_EQ(list->has(list, a, "0"), 0);
  EXPECT_EQ(list->attach(list, a, "0"), 0);
  EXPECT_EQ(list->attach(list, a, "1"), 0);
  EXPECT_EQ(list->attach(list, a, "0"), 0);  // again: no change
  EXPECT_NE(list->has(list, a, "0"), 0);
  EXPECT_NE(list->has(list, a, "1"), 0);
  // "0" and "1" are attached, yet "10" is a different sub-key and must not match on a part.
  EXPECT_EQ(list->has(list, a, "10"), 0);
  EXPECT_EQ(list->has(list, b, "0"), 0);
  EXPECT_EQ(list->attach(list, a, nullptr), -1);
  EXPECT_EQ(list->has(list, a, nullptr), 0);
}

TEST_F(ListTest, ItemsWithoutOrWithZeroedData) {
  JP_ListItem* empty = list->add(list, "e", nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(list->data(list, empty), nullptr);
  EXPECT_EQ(list->size(list, empty), 0u);

  // Null data with a size asks for a zero-filled block of that size, whereas size 0 above gives no
  // block.
  JP_ListItem* zeroed = list->add(list, nullptr, nullptr, 64);
  ASSERT_NE(zeroed, nullptr);
  const unsigned char* bytes = static_cast<unsigned char*>(list->data(list, zeroed));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 64; i++) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(list->key(list, zeroed), nullptr);
}

TEST_F(ListTest, ItemOfAnotherListIsRefused) {
  JP_List* other = JP_CreateList();
  ASSERT_NE(other, nullptr);
  JP_ListItem* foreign = other->add(other, "k", "v", 2);
  EXPECT_EQ(list->remove(list, foreign), -1);
  EXPECT_EQ(list->data(list, foreign), nullptr);
  EXPECT_EQ(list->next(list, foreign), nullptr);
  EXPECT_EQ(list->attach(list, foreign, "s"), -1);
  EXPECT_EQ(other->count(other), 1u);
  JP_DestroyList(other);
  JP_DestroyList(nullptr);
}

}  // namespace
