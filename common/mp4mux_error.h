/** @file common/mp4mux_error.h
 * @brief Error codes, the per-instance last-error record with its trail of
 * function marks, and the coloured diagnostic log line.
 *
 * @code
 * #include "common/mp4mux_error.h"   // also included by engine/mp4mux.h
 * @endcode */
#ifndef MP4MUX_COMMON_ERROR_H
#define MP4MUX_COMMON_ERROR_H

#include <stdint.h>

#include "common/mp4mux_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Results of the engine (#MP4MUX): 0 is success, every code below 0 a failure. */
enum {
  AV_ERR_NONE = 0,                      /**< success */
  AV_ERR_FAIL = -1,                     /**< general failure (also: instance creation failed) */
  AV_ERR_END_OF_FILE = -2,              /**< a read reached the end of its file */
  AV_ERR_INVALID_HANDLE = -3,           /**< no instance (NULL handle), or a missing version pointer */
  AV_ERR_FILE_OPEN = -4,                /**< a file (output or spill file) cannot be created */
  AV_ERR_NULL_POINTER = -270532,        /**< a required record is missing, or a stream position is unusable */
  AV_ERR_INVALID_PARAMETER = -270531,   /**< a bad parameter or operation code */
  AV_ERR_INSUFFICIENT_MEMORY = -270520, /**< the allocate function failed */
  AV_ERR_FILE_CLOSE = -270513,          /**< closing a file failed */
  AV_ERR_FILE_SEEK = -270512,           /**< seeking in a file failed */
  AV_ERR_FILE_WRITE = -270511,          /**< writing to a file failed (for example a full medium) */
  MP4M_ERR_NO_STREAM = -270601,         /**< the open record declares neither video nor audio */
  MP4M_ERR_INVALID_STREAM = -270606,    /**< a frame names a stream type and track id of no track */
  MP4M_ERR_NOT_RECORDING = -270620,     /**< repair: the file is not a recording of this engine */
  MP4M_ERR_NO_CHECKPOINT = -270621      /**< repair: no recovery checkpoint of the file holds */
};

/** Bytes of LastError::szText, terminating zero included. */
#define LAST_ERROR_TEXT_SIZE 1024

/** The last failure of an instance: code, message with the trail of
 * function marks ("message<inner<outer"), and a detail value. Read it
 * through #MP4MUXOP_GET_LAST_ERROR. */
typedef struct LastError {
  int32_t s32Code;                   /**< negative code, or 0 */
  char szText[LAST_ERROR_TEXT_SIZE]; /**< message and marks, zero-terminated */
  int32_t s32TextLen;                /**< characters in szText; LAST_ERROR_TEXT_SIZE once full */
  int64_t s64Info;                   /**< detail value, or 0 */
} LastError;

/** Levels of #dprint_log, named by what they are used for; each has its colour. */
enum {
  DPRINT_LEVEL_TRACE = 1,    /**< call trace (default colour) */
  DPRINT_LEVEL_DURATION = 2, /**< duration report (blue) */
  DPRINT_LEVEL_BOX = 3,      /**< box layout (green) */
  DPRINT_LEVEL_STTS = 4,     /**< time-to-sample report (magenta) */
  DPRINT_LEVEL_ERROR = 5,    /**< error (red) */
  DPRINT_LEVEL_SPARE = 6     /**< anything else (cyan) */
};

/** Records a failure in pstErr: code, message (cut to 1023 characters) and
 * detail value, replacing what was there.
 * @return s32Code, so that `return mp4mux_set_last_error(...)` passes it on;
 *         nothing is recorded when pszText or pstErr is NULL. */
MP4MUX_API int32_t mp4mux_set_last_error(int32_t s32Code, uint64_t u64Info, const char* pszText, LastError* pstErr);

/** Empties pstErr: code 0, empty text, detail 0. NULL is ignored. */
MP4MUX_API void mp4mux_clear_last_error(LastError* pstErr);

/** Reads pstErr: code (as unsigned bits), a pointer to its text (valid while
 * the record lives) and the detail value; each output pointer may be NULL,
 * and a NULL pstErr leaves them untouched. */
MP4MUX_API void mp4mux_get_last_error(LastError* pstErr, uint32_t* pu32Code, const char** ppszText, int64_t* ps64Info);

/** Appends a mark (conventionally "<" and a function name) to the text of
 * pstErr, cut where the text is full.
 * @return the recorded code (0 when pszMark or pstErr is NULL), so that a
 *         caller can pass the failure on. */
MP4MUX_API int32_t mp4mux_add_err_string(const char* pszMark, LastError* pstErr);

/** Receives the library's own printed text, for #mp4mux_set_print_hook:
 * pvContext as given there, and one piece of text, zero-terminated. A piece
 * is what one print call made (a line, or part of one: a line may come in
 * several pieces, and only the last ends with a newline). The text is valid
 * during the call only. */
typedef void (*MuxPrintHook)(void* pvContext, const char* pszText);

/** Sets where the library's own lines go: those of the component (file
 * opened and closed, first frame written, failures) and those of the engine
 * (#dprint_log and its error lines). By default, and again after a call
 * with pfnHook NULL, they go to standard output. The setting is
 * process-wide; the hook is called from whichever thread prints (the
 * caller's, the component's event thread), one call at a time, and must not
 * call into the library. Set it before creating components and clear it
 * after the last is gone, or make pvContext outlive them. */
MP4MUX_API void mp4mux_set_print_hook(MuxPrintHook pfnHook, void* pvContext);

/** Prints one diagnostic line to standard output (or the print hook):
 * "[MODULE LINE]text" in the colour of s32Level, composed into at most
 * 1023 characters (printf-style pszFormat). The engine prints only while
 * the module's log switch is set (#MP4MUX_EXT). */
MP4MUX_API void dprint_log(int32_t s32Level, const char* pszModule, int32_t s32Line, const char* pszFormat, ...)
    __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif

#endif
