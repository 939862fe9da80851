/* Spill files of the storage callback sets. A spill file (a name ending in
 * "tmp", any case) is created in a directory of its recording's own, made
 * with mkdtemp (mode 0700) under $TMPDIR, else /tmp, and removed with the
 * recording's last spill file: nobody else can plant a file or a link at its
 * path, predict it, read the tables or share them with another recording of
 * the same name. Files are created exclusively (O_EXCL, O_NOFOLLOW, 0600); an
 * existing file is an error, never reused.
 *
 * The recording a spill file belongs to is the stream's callback block: the
 * buffered stream names it for the duration of each open and remove it makes
 * through a callback set (SpillOwnerScope). Calls made outside any stream
 * share one directory of their own. */
#ifndef MP4MUX_BITSTREAM_BS_SPILL_H
#define MP4MUX_BITSTREAM_BS_SPILL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* Size of the path buffers of both storage sets. */
inline constexpr size_t kSpillPathSize = 1024;

/* True for the names the storage sets treat as spill files: at least 4
 * characters, the last three "tmp" in any case. */
bool mp4mux_spill_is_name(const char* pszName);

/* Creates the spill file pszName of the current recording and returns its
 * descriptor (read-write, close-on-exec, plus s32ExtraFlags), or -1 with
 * errno set. Leading '/' of the name are dropped; a name with another '/',
 * or one that is "." or "..", is refused (EINVAL), and so is a path that
 * would not fit kSpillPathSize (ENAMETOOLONG). */
int mp4mux_spill_create(const char* pszName, int s32ExtraFlags);
/* The same wrapped as a stdio stream with the given mode, or NULL. */
FILE* mp4mux_spill_fopen(const char* pszName, const char* pszMode);
/* Removes the current recording's spill file pszName: 0, or -1 (ENOENT for a
 * name it did not create, which is never looked for anywhere else). The
 * directory goes with the last file. */
int32_t mp4mux_spill_remove(const char* pszName);
/* The remove rule of both storage sets: a spill name as above, any other
 * name as it is (refused when it does not fit kSpillPathSize). */
int32_t mp4mux_storage_remove(const char* pszName);
/* Path of the current recording's live spill file pszName; false when there
 * is none. */
bool mp4mux_spill_locate(const char* pszName, char (&aszPath)[kSpillPathSize]);

/* Names the recording (any stable address, the stream's callback block) that
 * spill calls of this thread belong to, until the end of the scope. */
class SpillOwnerScope {
 public:
  explicit SpillOwnerScope(const void* pvOwner);
  ~SpillOwnerScope();
  SpillOwnerScope(const SpillOwnerScope&) = delete;
  SpillOwnerScope& operator=(const SpillOwnerScope&) = delete;

 private:
  const void* m_pvPrevious;
};

#endif
