/*
 * Implements a doubly linked list whose operations are called through function pointers that
 * JP_CreateList fills in. The real state, a ListState with its mutex, sits behind pPrivate and is
 * fetched by StateOf. Each item names its owning list, and Owns checks that before an operation
 * uses the item. Links, count and sub-keys are accessed under the mutex, while an item's key, data
 * pointer and size are fixed before it is linked and are read without it. JP_DestroyList takes no
 * lock, so no other call may be running or follow.
 */
#include "platform/jp/jp_list.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Singly linked with the newest first; node and text are separate allocations.
struct SubKey {
  SubKey* pstNext;
  char* pszText;
};

}  // namespace

struct JP_ListItem {
  JP_List* pstOwner;
  JP_ListItem* pstPrev;
  JP_ListItem* pstNext;
  char* pszKey;
  void* pData;
  size_t size;
  SubKey* pstSubKeys;
};

namespace {

struct ListState {
  std::mutex mutex;
  JP_ListItem* pstHead = nullptr;
  JP_ListItem* pstTail = nullptr;
  uint64_t u64Count = 0;
};

ListState* StateOf(JP_List* pstList) { return pstList ? static_cast<ListState*>(pstList->pPrivate) : nullptr; }

// Reads the item itself, so the pointer must be null or a live item; one that was already removed
// must not be passed.
bool Owns(JP_List* pstList, const JP_ListItem* pstItem) { return pstItem && pstItem->pstOwner == pstList; }

char* CopyText(const char* pszText) {
  size_t len = strlen(pszText);
  // The extra byte is for the terminator: "7" takes 2 bytes.
  char* pszCopy = static_cast<char*>(malloc(len + 1));
  if (pszCopy) memcpy(pszCopy, pszText, len + 1);
  return pszCopy;
}

// Touches neither links nor count, so it serves half-built items as well as unlinked ones. Fields
// still null are fine, as free ignores null.
void FreeItem(JP_ListItem* pstItem) {
  for (SubKey* pstSub = pstItem->pstSubKeys; pstSub;) {
    SubKey* pstNext = pstSub->pstNext;
    free(pstSub->pszText);
    free(pstSub);
    pstSub = pstNext;
  }
  free(pstItem->pszKey);
  free(pstItem->pData);
  free(pstItem);
}

JP_ListItem* NewItem(JP_List* pstList, const char* pszKey, const void* pData, size_t size) {
  // Zero-filled, so FreeItem can clean up after a failure at any later step.
  JP_ListItem* pstItem = static_cast<JP_ListItem*>(calloc(1, sizeof(JP_ListItem)));
  if (!pstItem) return nullptr;
  pstItem->pstOwner = pstList;
  if (pszKey && !(pstItem->pszKey = CopyText(pszKey))) {
    FreeItem(pstItem);
    return nullptr;
  }
  if (size > 0) {
    // Zeroed memory is what gives a null pData its zero bytes. With size 0 this is skipped and the
    // item has no data, even if pData was given.
    pstItem->pData = calloc(1, size);
    if (!pstItem->pData) {
      FreeItem(pstItem);
      return nullptr;
    }
    if (pData) memcpy(pstItem->pData, pData, size);
    pstItem->size = size;
  }
  return pstItem;
}

JP_ListItem* ListAdd(JP_List* pstList, const char* pszKey, const void* pData, size_t size) {
  ListState* pstState = StateOf(pstList);
  if (!pstState) return nullptr;
  // Built before the lock is taken, so allocation and copying do not hold up other threads.
  JP_ListItem* pstItem = NewItem(pstList, pszKey, pData, size);
  if (!pstItem) return nullptr;
  std::lock_guard<std::mutex> lock(pstState->mutex);
  // Appending B to a list holding only A sets B's previous to A, A's next to B and the tail to B.
  // In an empty list the item becomes the head too.
  pstItem->pstPrev = pstState->pstTail;
  if (pstState->pstTail)
    pstState->pstTail->pstNext = pstItem;
  else
    pstState->pstHead = pstItem;
  pstState->pstTail = pstItem;
  pstState->u64Count++;
  return pstItem;
}

// Linear search that skips items without a key. The lock ends with the call, so the caller must
// see to it that no other thread removes the returned item while it is in use.
JP_ListItem* ListFind(JP_List* pstList, const char* pszKey) {
  ListState* pstState = StateOf(pstList);
  if (!pstState || !pszKey) return nullptr;
  std::lock_guard<std::mutex> lock(pstState->mutex);
  for (JP_ListItem* pstItem = pstState->pstHead; pstItem; pstItem = pstItem->pstNext)
    if (pstItem->pszKey && strcmp(pstItem->pszKey, pszKey) == 0) return pstItem;
  return nullptr;
}

JP_ListItem* ListFirst(JP_List* pstList) {
  ListState* pstState = StateOf(pstList);
  if (!pstState) return nullptr;
  std::lock_guard<std::mutex> lock(pstState->mutex);
  return pstState->pstHead;
}

JP_ListItem* ListNext(JP_List* pstList, JP_ListItem* pstItem) {
  ListState* pstState = StateOf(pstList);
  if (!pstState || !Owns(pstList, pstItem)) return nullptr;
  std::lock_guard<std::mutex> lock(pstState->mutex);
  return pstItem->pstNext;
}

void* ListData(JP_List* pstList, JP_ListItem* pstItem) { return Owns(pstList, pstItem) ? pstItem->pData : nullptr; }

int32_t ListRemove(JP_List* pstList, JP_ListItem* pstItem) {
  ListState* pstState = StateOf(pstList);
  if (!pstState || !Owns(pstList, pstItem)) return -1;
  {
    std::lock_guard<std::mutex> lock(pstState->mutex);
    // A missing neighbour means the item is at that end, so head or tail moves instead. Removing
    // the sole item leaves both null.
    if (pstItem->pstPrev)
      pstItem->pstPrev->pstNext = pstItem->pstNext;
    else
      pstState->pstHead = pstItem->pstNext;
    if (pstItem->pstNext)
      pstItem->pstNext->pstPrev = pstItem->pstPrev;
    else
      pstState->pstTail = pstItem->pstPrev;
    pstState->u64Count--;
  }
  pstItem->pstOwner = nullptr;
  // Freed outside the lock, since the list no longer leads to it. Pointers obtained earlier from
  // data or key become invalid here.
  FreeItem(pstItem);
  return 0;
}

uint64_t ListCount(JP_List* pstList) {
  ListState* pstState = StateOf(pstList);
  if (!pstState) return 0;
  std::lock_guard<std::mutex> lock(pstState->mutex);
  return pstState->u64Count;
}

// The caller must hold the list's mutex.
bool HasSubKey(const JP_ListItem* pstItem, const char* pszSubKey) {
  for (const SubKey* pstSub = pstItem->pstSubKeys; pstSub; pstSub = pstSub->pstNext)
    if (strcmp(pstSub->pszText, pszSubKey) == 0) return true;
  return false;
}

int32_t ListAttach(JP_List* pstList, JP_ListItem* pstItem, const char* pszSubKey) {
  ListState* pstState = StateOf(pstList);
  if (!pstState || !Owns(pstList, pstItem) || !pszSubKey) return -1;
  std::lock_guard<std::mutex> lock(pstState->mutex);
  // Test and insertion share one lock, so two threads attaching the same text cannot both add it.
  if (HasSubKey(pstItem, pszSubKey)) return 0;
  SubKey* pstSub = static_cast<SubKey*>(calloc(1, sizeof(SubKey)));
  if (!pstSub) return -1;
  pstSub->pszText = CopyText(pszSubKey);
  if (!pstSub->pszText) {
    free(pstSub);
    return -1;
  }
  pstSub->pstNext = pstItem->pstSubKeys;
  pstItem->pstSubKeys = pstSub;
  return 0;
}

int32_t ListHas(JP_List* pstList, JP_ListItem* pstItem, const char* pszSubKey) {
  ListState* pstState = StateOf(pstList);
  if (!pstState || !Owns(pstList, pstItem) || !pszSubKey) return 0;
  std::lock_guard<std::mutex> lock(pstState->mutex);
  return HasSubKey(pstItem, pszSubKey) ? 1 : 0;
}

const char* ListKey(JP_List* pstList, JP_ListItem* pstItem) {
  return Owns(pstList, pstItem) ? pstItem->pszKey : nullptr;
}

size_t ListSize(JP_List* pstList, JP_ListItem* pstItem) { return Owns(pstList, pstItem) ? pstItem->size : 0; }

}  // namespace

extern "C" JP_List* JP_CreateList(void) {
  JP_List* pstList = static_cast<JP_List*>(calloc(1, sizeof(JP_List)));
  if (!pstList) return nullptr;
  // Created with new because the mutex needs its constructor, while the plain C shell comes from
  // calloc; each is released by its counterpart. The nothrow form keeps an exception from reaching
  // C callers.
  ListState* pstState = new (std::nothrow) ListState;
  if (!pstState) {
    free(pstList);
    return nullptr;
  }
  pstList->add = ListAdd;
  pstList->find = ListFind;
  pstList->first = ListFirst;
  pstList->next = ListNext;
  pstList->data = ListData;
  pstList->remove = ListRemove;
  pstList->count = ListCount;
  pstList->attach = ListAttach;
  pstList->has = ListHas;
  pstList->key = ListKey;
  pstList->size = ListSize;
  pstList->pPrivate = pstState;
  return pstList;
}

extern "C" void JP_DestroyList(JP_List* pstList) {
  ListState* pstState = StateOf(pstList);
  if (!pstState) return;
  for (JP_ListItem* pstItem = pstState->pstHead; pstItem;) {
    // Read before the item is freed, as the link lies in that memory.
    JP_ListItem* pstNext = pstItem->pstNext;
    FreeItem(pstItem);
    pstItem = pstNext;
  }
  delete pstState;
  free(pstList);
}
