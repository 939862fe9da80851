/* Scalar types of the OpenMAX IL surface.
 *
 * This build is the 64-bit-word build: OMX_U32 and OMX_S32 are as wide as a
 * pointer (64 bits on AArch64), so every record shared between application,
 * framework and component carries 64-bit words where the standard says
 * OMX_U32. Enumerations and OMX_BOOL stay 32-bit. */
#ifndef PLATFORM_OMX_TYPES_H
#define PLATFORM_OMX_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t OMX_U8;
typedef int8_t OMX_S8;
typedef uint16_t OMX_U16;
typedef int16_t OMX_S16;
typedef uint64_t OMX_U32;
typedef int64_t OMX_S32;
typedef uint64_t OMX_U64;
typedef int64_t OMX_S64;

typedef enum OMX_BOOL {
  OMX_FALSE = 0,
  OMX_TRUE = !OMX_FALSE,
  OMX_BOOL_MAX = 0x7FFFFFFF
} OMX_BOOL;

typedef void* OMX_PTR;
typedef char* OMX_STRING;
typedef unsigned char OMX_BYTE;
typedef void* OMX_HANDLETYPE;
typedef void* OMX_NATIVE_DEVICETYPE;
typedef void* OMX_NATIVE_WINDOWTYPE;

/* Timestamps in buffer headers: signed 64-bit ticks. */
typedef OMX_S64 OMX_TICKS;

#define OMX_MAX_STRINGNAME_SIZE 128
typedef unsigned char OMX_UUIDTYPE[128];

typedef enum OMX_DIRTYPE {
  OMX_DirInput = 0,
  OMX_DirOutput = 1,
  OMX_DirMax = 0x7FFFFFFF
} OMX_DIRTYPE;

typedef enum OMX_ENDIANTYPE {
  OMX_EndianBig = 0,
  OMX_EndianLittle = 1,
  OMX_EndianMax = 0x7FFFFFFF
} OMX_ENDIANTYPE;

typedef enum OMX_NUMERICALDATATYPE {
  OMX_NumericalDataSigned = 0,
  OMX_NumericalDataUnsigned = 1,
  OMX_NumercialDataMax = 0x7FFFFFFF
} OMX_NUMERICALDATATYPE;

/* The version word: four bytes in the first half of a (64-bit) OMX_U32. */
typedef union OMX_VERSIONTYPE {
  struct {
    OMX_U8 nVersionMajor;
    OMX_U8 nVersionMinor;
    OMX_U8 nRevision;
    OMX_U8 nStep;
  } s;
  OMX_U32 nVersion;
} OMX_VERSIONTYPE;

#define OMX_VERSION_MAJOR 1
#define OMX_VERSION_MINOR 1
#define OMX_VERSION_REVISION 2
#define OMX_VERSION_STEP 0

/* Port index meaning "every port" in commands. */
#define OMX_ALL 0xFFFFFFFF

#ifdef __cplusplus
}
#endif

#endif
