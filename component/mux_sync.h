/* Durability in the background for the plain storage set: a sync hands a
 * duplicate of the file's descriptor to one worker thread, which puts the
 * file's data on the medium (fdatasync) while the recording goes on, so
 * that a recording faster than the medium is not held up at every
 * checkpoint. A failure is reported by the next sync or the close of that
 * file, when it has come by then. */
#ifndef MP4MUX_COMPONENT_MUX_SYNC_H
#define MP4MUX_COMPONENT_MUX_SYNC_H

#include <stdint.h>

/* Queues a sync of s32Fd (one queued sync covers later requests too).
 * 0, or -1 when an earlier sync of s32Fd failed. */
int32_t mux_sync_request(int s32Fd);
/* -1 when a sync of s32Fd failed since the last report, else 0; does not wait. */
int32_t mux_sync_failed(int s32Fd);

#endif
