// Layout and numbering that applications compiled elsewhere rely on.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "platform/omx/OMX_Component.h"
#include "platform/omx/OMX_Core.h"

namespace {

// Despite the 32 in their names, these integers are 8 bytes wide, while the enums and OMX_BOOL
// stay at 4. A mismatch stops the build, since every offset checked below depends on these widths.
static_assert(sizeof(OMX_U32) == 8 && sizeof(OMX_S32) == 8);
static_assert(sizeof(OMX_BOOL) == 4 && sizeof(OMX_ERRORTYPE) == 4 && sizeof(OMX_STATETYPE) == 4);
static_assert(sizeof(OMX_INDEXTYPE) == 4 && sizeof(OMX_EVENTTYPE) == 4);
static_assert(sizeof(OMX_PORTDOMAINTYPE) == 4);

TEST(OmxTypes, BufferHeaderCarriesTheExtensionBehindTheStandardFields) {
  EXPECT_EQ(offsetof(OMX_BUFFERHEADERTYPE, nFilledLen), 32u);
  EXPECT_EQ(offsetof(OMX_BUFFERHEADERTYPE, nTimeStamp), 104u);
  EXPECT_EQ(offsetof(OMX_BUFFERHEADERTYPE, nFlags), 112u);
  EXPECT_EQ(offsetof(OMX_BUFFERHEADERTYPE, nInputPortIndex), 128u);
  // The extension begins right after the 8 bytes at offset 128 and takes three steps of 8: 136,
  // 144 and 152, ending at the total size of 160.
  EXPECT_EQ(offsetof(OMX_BUFFERHEADERTYPE, nStreamId), 136u);
  EXPECT_EQ(offsetof(OMX_BUFFERHEADERTYPE, nCaptureTime), 144u);
  EXPECT_EQ(offsetof(OMX_BUFFERHEADERTYPE, pExtraData), 152u);
  EXPECT_EQ(sizeof(OMX_BUFFERHEADERTYPE), 160u);
}

TEST(OmxTypes, PortDefinitionUsesWideWordsAndNarrowEnums) {
  EXPECT_EQ(offsetof(OMX_PARAM_PORTDEFINITIONTYPE, nPortIndex), 16u);
  EXPECT_EQ(offsetof(OMX_PARAM_PORTDEFINITIONTYPE, eDir), 24u);
  // eDir takes only 4 bytes at 24, so 4 bytes of padding bring the next wide word to its 8-byte
  // boundary at 32.
  EXPECT_EQ(offsetof(OMX_PARAM_PORTDEFINITIONTYPE, nBufferCountActual), 32u);
  EXPECT_EQ(offsetof(OMX_PARAM_PORTDEFINITIONTYPE, nBufferSize), 48u);
  EXPECT_EQ(offsetof(OMX_PARAM_PORTDEFINITIONTYPE, bEnabled), 56u);
  EXPECT_EQ(offsetof(OMX_PARAM_PORTDEFINITIONTYPE, eDomain), 64u);
  EXPECT_EQ(offsetof(OMX_COMPONENTTYPE, pComponentPrivate), 16u);
}

TEST(OmxTypes, StandardAndVendorNumbers) {
  struct Case {
    uint32_t u32Actual;
    uint32_t u32Expected;
  };
  const Case cases[] = {
      {static_cast<uint32_t>(OMX_ErrorInsufficientResources), 0x80001000u},
      {static_cast<uint32_t>(OMX_ErrorBadParameter), 0x80001005u},
      {static_cast<uint32_t>(OMX_ErrorHardware), 0x80001009u},
      {static_cast<uint32_t>(OMX_ErrorInvalidState), 0x8000100Au},
      {static_cast<uint32_t>(OMX_ErrorSameState), 0x80001012u},
      {static_cast<uint32_t>(OMX_ErrorIncorrectStateTransition), 0x80001017u},
      {static_cast<uint32_t>(OMX_ErrorIncorrectStateOperation), 0x80001018u},
      {static_cast<uint32_t>(OMX_ErrorUnsupportedIndex), 0x8000101Au},
      {static_cast<uint32_t>(OMX_ErrorBadPortIndex), 0x8000101Bu},
      {OMX_StateLoaded, 1},
      {OMX_StateIdle, 2},
      {OMX_StateExecuting, 3},
      {OMX_StatePause, 4},
      {OMX_CommandStateSet, 0},
      {OMX_CommandPortEnable, 3},
      {OMX_EventCmdComplete, 0},
      {OMX_EventError, 1},
      {OMX_BUFFERFLAG_EOS, 0x1},
      {OMX_BUFFERFLAG_STARTTIME, 0x2},
      {OMX_BUFFERFLAG_SYNCFRAME, 0x20},
      {OMX_BUFFERFLAG_CODECCONFIG, 0x80},
      {OMX_IndexParamPortDefinition, 0x02000001},
      {OMX_IndexMuxName, 0x7f000002},
      {OMX_IndexMuxEndPort, 0x7f000008},
      {OMX_IndexMuxPortCounts, 0x7f00000e},
      {OMX_IndexMuxAllocatePort, 0x7f000011},
      {OMX_IndexMuxVideoCodec, 0x7f00008a},
      {OMX_IndexMuxAudioEnable, 0x7f000096},
      {OMX_EventMuxRecordStart, 0x7f000d00},
      {OMX_EventMuxHardwareError, 0x7f000d04},
  };
  // Values print in hexadecimal on a failure, so the message can be matched with the table.
  for (const Case& c : cases) EXPECT_EQ(c.u32Actual, c.u32Expected) << std::hex << c.u32Expected;
}

TEST(OmxTypes, PayloadRecords) {
  EXPECT_EQ(offsetof(MuxAllocatePortConfig, u64PortIndex), 8u);
  EXPECT_EQ(offsetof(MuxDecoderConfig, u64Size), 8u);
  EXPECT_EQ(offsetof(MuxDecoderConfig, pbyData), 16u);
  EXPECT_EQ(sizeof(MuxAddStreamConfig), 48u);
  EXPECT_EQ(offsetof(MuxFileNamingConfig, bExplicit), 1024u);
  // The flag takes a single byte and the name follows with no padding, so making the flag a 4-byte
  // OMX_BOOL would move the name.
  EXPECT_EQ(offsetof(MuxFileNamingConfig, szNextName), 1025u);
  EXPECT_EQ(offsetof(RecordFileEvent, u64Value1), 512u);
  // 544 - 512 leaves 32 bytes from u64Value1 to the end of the record.
  EXPECT_EQ(sizeof(RecordFileEvent), 544u);

  // Starting from -1 sets every byte of s64Value to 0xFF, so a setter that wrote only the low 32
  // bits would leave the upper half visible.
  FrameEvent ev{1, 2, -1};
  FrameEventSetErrorCode(&ev, static_cast<uint32_t>(OMX_ErrorHardware));
  EXPECT_EQ(FrameEventErrorCode(&ev), 0x80001009u);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&ev.s64Value);
  // On a little-endian machine bytes 4 to 7 are the upper half, which must have been cleared.
  for (int i = 4; i < 8; i++) EXPECT_EQ(bytes[i], 0) << i;
}

}  // namespace
