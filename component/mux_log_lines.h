/* Tags and line numbers printed in the component's log lines ("[%s:%d]").
 * They identify the place of a message for whoever reads the logs, so they
 * stay fixed whatever the layout of the sources. */
#ifndef MP4MUX_COMPONENT_MUX_LOG_LINES_H
#define MP4MUX_COMPONENT_MUX_LOG_LINES_H

#include <stdint.h>

/* Each tag is printed together with one of the kLine numbers below, and the pair names the
   message. Changing either breaks log searches that rely on the pair. */
inline constexpr const char* kTagPostEvent = "SF_PostEvent";
inline constexpr const char* kTagOpenMux = "SF_OpenMux";
/* Shared by the port total, audio, video and userdata messages, which the kLineSource numbers tell
   apart. */
inline constexpr const char* kTagSetSourcePorts = "SF_MuxSetSourcePorts";
inline constexpr const char* kTagWriteMux = "SF_WriteMux";
inline constexpr const char* kTagCloseMux = "SF_CloseMux";
inline constexpr const char* kTagNotifyFirst = "SF_NotifyFirstVideoRec";
inline constexpr const char* kTagNotifyClose = "SF_NotifyCloseFile";
inline constexpr const char* kTagMuxStream = "SF_MuxStream";
/* Also printed by SF_StreamEndTime, whose messages belong to closing a stream. */
inline constexpr const char* kTagCloseStream = "SF_CloseStream";
inline constexpr const char* kTagCheckAndClose = "SF_CheckAndCloseStream";
inline constexpr const char* kTagAllocatePort = "SF_AllocatePort";
inline constexpr const char* kTagMissingStep = "SF_MissingStep";

/* Plain int32_t values, to match the %d of the log format. */
inline constexpr int32_t kLinePostNoThread = 491;
inline constexpr int32_t kLineSourceTotal = 897;
inline constexpr int32_t kLineSourceAudio = 909;
inline constexpr int32_t kLineSourceVideo = 916;
inline constexpr int32_t kLineSourceUserdata = 923;
inline constexpr int32_t kLineCreateInstance = 980;
inline constexpr int32_t kLineOpenFailed = 1023;
inline constexpr int32_t kLineNameTooLong = 960;
inline constexpr int32_t kLineWriteFrame = 1104;
inline constexpr int32_t kLineWriteMeta = 1143;
/* Printed with the same text as kLineCloseMuxState, so the number alone shows whether an argument
   or the component state was missing. */
inline constexpr int32_t kLineCloseMuxArgs = 1160;
/* Finish and destroy failures share one message format; this number and the next tell them apart. */
inline constexpr int32_t kLineCloseMuxFinish = 1180;
inline constexpr int32_t kLineCloseMuxDestroy = 1193;
inline constexpr int32_t kLineCloseMuxState = 1216;
inline constexpr int32_t kLineFirstFrame = 1251;
inline constexpr int32_t kLineNotifyClose = 1300;
inline constexpr int32_t kLineUnknownStream = 1344;
inline constexpr int32_t kLineStreamMeta = 1389;
inline constexpr int32_t kLineClosePlaceholder = 1542;
/* This and kLineEndTooShort go with identical wording; the number shows in which direction the
   planned end missed the last timestamp. */
inline constexpr int32_t kLineEndTooLong = 1551;
inline constexpr int32_t kLineEndTooShort = 1559;
inline constexpr int32_t kLineCheckArgs = 1578;
inline constexpr int32_t kLineCheckPorts = 1590;
inline constexpr int32_t kLineAllocateNoPort = 1610;
inline constexpr int32_t kLineMissingStep = 1620;

#endif
