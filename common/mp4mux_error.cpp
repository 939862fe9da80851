/*
 * Keeps a failure record that grows as the failure passes up the callers, and prints diagnostic
 * text. A failing function stores code and message with mp4mux_set_last_error, and its callers
 * append marks with mp4mux_add_err_string; both return the code so it can be passed on. The
 * records belong to the callers and are not locked here. Printed lines go through mp4mux_print,
 * which picks standard output or the process-wide hook under a mutex.
 */
#include "common/mp4mux_error.h"

#include <glib.h>
#include <glib/gprintf.h>

#include <array>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "common/mp4mux_log.h"

namespace {

// Indexed by the log level, so the order must follow the DPRINT_LEVEL values; entry 0 serves
// levels outside 1 to 6.
constexpr std::array<const char*, 7> kLevelColour = {
    "\x1b[0m",   // unknown level
    "\x1b[39m",  // trace
    "\x1b[34m",  // duration report
    "\x1b[32m",  // box layout
    "\x1b[35m",  // time-to-sample report
    "\x1b[31m",  // error
    "\x1b[36m",  // spare
};
constexpr const char* kColourReset = "\x1b[0m";
constexpr size_t kLogLineSize = 1024;

}  // namespace

extern "C" {

int32_t mp4mux_set_last_error(int32_t s32Code, uint64_t u64Info, const char* pszText, LastError* pstErr) {
  if (pszText == nullptr || pstErr == nullptr) {
    return s32Code;
  }
  // The bounded length never reads past 1024 characters of the message. The copy needs pszText to
  // lie outside the record's own text.
  size_t len = strnlen(pszText, LAST_ERROR_TEXT_SIZE);
  bool full = len >= LAST_ERROR_TEXT_SIZE;
  size_t copied = full ? LAST_ERROR_TEXT_SIZE - 1 : len;
  memcpy(pstErr->szText, pszText, copied);
  pstErr->szText[copied] = '\0';
  // A text of 1024 characters or more fills the record: no mark fits behind it.
  pstErr->s32TextLen = full ? LAST_ERROR_TEXT_SIZE : static_cast<int32_t>(copied);
  pstErr->s32Code = s32Code;
  pstErr->s64Info = static_cast<int64_t>(u64Info);
  return s32Code;
}

void mp4mux_clear_last_error(LastError* pstErr) {
  if (pstErr == nullptr) {
    return;
  }
  pstErr->s32Code = 0;
  memset(pstErr->szText, 0, sizeof(pstErr->szText));
  pstErr->s32TextLen = 0;
  pstErr->s64Info = 0;
}

void mp4mux_get_last_error(LastError* pstErr, uint32_t* pu32Code, const char** ppszText, int64_t* ps64Info) {
  if (pstErr == nullptr) {
    return;
  }
  if (pu32Code != nullptr) {
    *pu32Code = static_cast<uint32_t>(pstErr->s32Code);
  }
  if (ppszText != nullptr) {
    *ppszText = pstErr->szText;
  }
  if (ps64Info != nullptr) {
    *ps64Info = pstErr->s64Info;
  }
}

int32_t mp4mux_add_err_string(const char* pszMark, LastError* pstErr) {
  if (pszMark == nullptr || pstErr == nullptr) {
    return 0;
  }
  // Once the text is full, later marks are dropped but the code is still returned; this also keeps
  // the subtraction for the room from going below zero.
  if (pstErr->s32TextLen >= LAST_ERROR_TEXT_SIZE || pstErr->s32TextLen < 0) {
    return pstErr->s32Code;
  }
  size_t pos = static_cast<size_t>(pstErr->s32TextLen);
  // One byte is held back for the zero: at length 1020 there is room for 3 characters, so "<open"
  // is stored as "<op" and the record becomes full.
  size_t room = LAST_ERROR_TEXT_SIZE - 1 - pos;
  size_t len = strlen(pszMark);
  if (len <= room) {
    memcpy(pstErr->szText + pos, pszMark, len);
    pstErr->szText[pos + len] = '\0';
    pstErr->s32TextLen = static_cast<int32_t>(pos + len);
  } else {
    memcpy(pstErr->szText + pos, pszMark, room);
    pstErr->szText[LAST_ERROR_TEXT_SIZE - 1] = '\0';
    pstErr->s32TextLen = LAST_ERROR_TEXT_SIZE;
  }
  return pstErr->s32Code;
}

}  // extern "C"

namespace {

// The mutex guards function and context as a pair, so a hook is not called with the context of
// another.
struct PrintHook {
  std::mutex mutex;
  MuxPrintHook pfnHook = nullptr;
  void* pvContext = nullptr;
};

// Built on first use, so printing works even during the start-up of other static objects.
PrintHook& printHook() {
  static PrintHook stHook;
  return stHook;
}

}  // namespace

extern "C" {

void mp4mux_set_print_hook(MuxPrintHook pfnHook, void* pvContext) {
  PrintHook& stHook = printHook();
  // Waits for a hook call in progress, so once this returns the previous context is no longer in
  // use by it.
  std::lock_guard<std::mutex> lock(stHook.mutex);
  stHook.pfnHook = pfnHook;
  stHook.pvContext = pvContext;
}

int mp4mux_print(const char* pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  PrintHook& stHook = printHook();
  std::unique_lock<std::mutex> lock(stHook.mutex);
  int s32Count = 0;
  if (stHook.pfnHook == nullptr) {
    // Standard output needs no hook state, so the lock is released before a possibly slow write.
    lock.unlock();
    s32Count = g_vprintf(pszFormat, args);
  } else if (gchar* pszText = g_strdup_vprintf(pszFormat, args)) {
    // The hook runs with the mutex held, which keeps calls one at a time; a hook that printed
    // through here would block on itself.
    stHook.pfnHook(stHook.pvContext, pszText);
    s32Count = static_cast<int>(strlen(pszText));
    g_free(pszText);
  }
  va_end(args);
  return s32Count;
}

void dprint_log(int32_t s32Level, const char* pszModule, int32_t s32Line, const char* pszFormat, ...) {
  char szLine[kLogLineSize];
  szLine[0] = '\0';
  if (pszFormat != nullptr) {
    va_list args;
    va_start(args, pszFormat);
    // Only the message is cut to the buffer. The prefix and colour codes are added afterwards, so
    // a long message cannot lose the colour reset.
    g_vsnprintf(szLine, sizeof(szLine), pszFormat, args);
    va_end(args);
  }
  size_t colour = s32Level >= 1 && s32Level <= 6 ? static_cast<size_t>(s32Level) : 0;
  // The composed message is passed as an argument, so percent signs in it are not read as formats.
  // No newline is added.
  mp4mux_print("%s[%s %5d]%s%s", kLevelColour[colour], pszModule != nullptr ? pszModule : "", s32Line, szLine,
               kColourReset);
}

}  // extern "C"
