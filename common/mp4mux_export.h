/** @file common/mp4mux_export.h
 * @brief Marks the functions that libomx_mp4mux.so exports.
 *
 * @code
 * #include "common/mp4mux_export.h"   // included by every other header that needs it
 * @endcode
 *
 * The library is built with hidden symbol visibility; only functions whose
 * declaration carries #MP4MUX_API are visible to applications. Every such
 * function is declared and documented in one of the installed headers. */
#ifndef MP4MUX_COMMON_EXPORT_H
#define MP4MUX_COMMON_EXPORT_H

/** Gives a declared function default (exported) visibility. */
#if defined(__GNUC__)
#define MP4MUX_API __attribute__((visibility("default")))
#else
#define MP4MUX_API
#endif

#endif
