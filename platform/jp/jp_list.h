/* Keyed list of the message and list utility library.
 *
 * A list object carries its operations as function pointers:
 *   JP_List* pstList = JP_CreateList();
 *   JP_ListItem* pstItem = pstList->add(pstList, "7", &stRec, sizeof(stRec));
 *   Rec* pstRec = (Rec*)pstList->data(pstList, pstItem);
 * Items keep insertion order. Each item owns a copy of the data it was added
 * with and a set of sub-key texts. Operations are safe to call from several
 * threads one at a time each (an internal mutex), but a walk with first/next
 * must not race with removals: take next before removing the current item. */
#ifndef PLATFORM_JP_JP_LIST_H
#define PLATFORM_JP_JP_LIST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JP_ListItem JP_ListItem; /* opaque */
typedef struct JP_List JP_List;

struct JP_List {
  /* New item at the end with key pszKey (copied; NULL: no key) and a copy of
   * size bytes of pData (pData NULL: size zero bytes; size 0: no data).
   * Keys need not be unique. NULL on allocation failure. */
  JP_ListItem* (*add)(JP_List* pstList, const char* pszKey, const void* pData, size_t size);
  /* First item (insertion order) whose key equals pszKey; NULL if none or
   * pszKey is NULL. */
  JP_ListItem* (*find)(JP_List* pstList, const char* pszKey);
  JP_ListItem* (*first)(JP_List* pstList);
  JP_ListItem* (*next)(JP_List* pstList, JP_ListItem* pstItem);
  /* The item's copy of the data; NULL for an item without data. */
  void* (*data)(JP_List* pstList, JP_ListItem* pstItem);
  /* Unlinks and frees the item with its data copy and sub-keys. 0, or -1 if
   * the item is not in this list. */
  int32_t (*remove)(JP_List* pstList, JP_ListItem* pstItem);
  uint64_t (*count)(JP_List* pstList);
  /* Adds sub-key pszSubKey (copied) to the item; attaching an attached
   * sub-key again changes nothing. 0, or -1 on bad arguments or allocation
   * failure. */
  int32_t (*attach)(JP_List* pstList, JP_ListItem* pstItem, const char* pszSubKey);
  /* 1 when the sub-key is attached to the item, else 0. */
  int32_t (*has)(JP_List* pstList, JP_ListItem* pstItem, const char* pszSubKey);
  /* The item's key (NULL if none) and data size. */
  const char* (*key)(JP_List* pstList, JP_ListItem* pstItem);
  size_t (*size)(JP_List* pstList, JP_ListItem* pstItem);
  void* pPrivate; /* library-internal */
};

/* A new empty list, or NULL. */
JP_List* JP_CreateList(void);
/* Frees every item and the list; NULL is ignored. */
void JP_DestroyList(JP_List* pstList);

#ifdef __cplusplus
}
#endif

#endif
