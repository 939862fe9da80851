/** @file platform/omx/OMX_Types.h
 * @brief Scalar types of the OpenMAX IL surface.
 *
 * @code
 * #include <OMX_Types.h>   // cflags: pkg-config --cflags omx_mp4mux
 * @endcode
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

typedef uint8_t OMX_U8;   /**< unsigned 8-bit */
typedef int8_t OMX_S8;    /**< signed 8-bit */
typedef uint16_t OMX_U16; /**< unsigned 16-bit */
typedef int16_t OMX_S16;  /**< signed 16-bit */
typedef uint64_t OMX_U32; /**< the standard's 32-bit word, 64 bits wide in this build */
typedef int64_t OMX_S32;  /**< signed word, 64 bits wide in this build */
typedef uint64_t OMX_U64; /**< unsigned 64-bit */
typedef int64_t OMX_S64;  /**< signed 64-bit */

/** Boolean, 32-bit. */
typedef enum OMX_BOOL {
  OMX_FALSE = 0,            /**< false */
  OMX_TRUE = !OMX_FALSE,    /**< true */
  OMX_BOOL_MAX = 0x7FFFFFFF /**< keeps the type 32-bit */
} OMX_BOOL;

typedef void* OMX_PTR;               /**< untyped pointer */
typedef char* OMX_STRING;            /**< zero-terminated text */
typedef unsigned char OMX_BYTE;      /**< byte */
typedef void* OMX_HANDLETYPE;        /**< component handle (an OMX_COMPONENTTYPE*) */
typedef void* OMX_NATIVE_DEVICETYPE; /**< platform device, unused */
typedef void* OMX_NATIVE_WINDOWTYPE; /**< platform window, unused */

/** Timestamps in buffer headers: signed 64-bit ticks (the mux component
 * takes them as milliseconds). */
typedef OMX_S64 OMX_TICKS;

/** Bytes of a component name, terminating zero included. */
#define OMX_MAX_STRINGNAME_SIZE 128
/** Component UUID bytes. */
typedef unsigned char OMX_UUIDTYPE[128];

/** Direction of a port. */
typedef enum OMX_DIRTYPE {
  OMX_DirInput = 0,       /**< input port (all ports of the mux component) */
  OMX_DirOutput = 1,      /**< output port */
  OMX_DirMax = 0x7FFFFFFF /**< keeps the type 32-bit */
} OMX_DIRTYPE;

/** Byte order. */
typedef enum OMX_ENDIANTYPE {
  OMX_EndianBig = 0,         /**< big endian */
  OMX_EndianLittle = 1,      /**< little endian */
  OMX_EndianMax = 0x7FFFFFFF /**< keeps the type 32-bit */
} OMX_ENDIANTYPE;

/** Signedness of samples. */
typedef enum OMX_NUMERICALDATATYPE {
  OMX_NumericalDataSigned = 0,      /**< signed */
  OMX_NumericalDataUnsigned = 1,    /**< unsigned */
  OMX_NumercialDataMax = 0x7FFFFFFF /**< keeps the type 32-bit */
} OMX_NUMERICALDATATYPE;

/** The version word: four bytes in the first half of a (64-bit) OMX_U32. */
typedef union OMX_VERSIONTYPE {
  /** The four version bytes. */
  struct {
    OMX_U8 nVersionMajor; /**< major version */
    OMX_U8 nVersionMinor; /**< minor version */
    OMX_U8 nRevision;     /**< revision */
    OMX_U8 nStep;         /**< step */
  } s;
  OMX_U32 nVersion; /**< the whole word */
} OMX_VERSIONTYPE;

#define OMX_VERSION_MAJOR 1    /**< IL version implemented: major */
#define OMX_VERSION_MINOR 1    /**< IL version implemented: minor */
#define OMX_VERSION_REVISION 2 /**< IL version implemented: revision */
#define OMX_VERSION_STEP 0     /**< IL version implemented: step */

/** Port index meaning "every port" in commands. */
#define OMX_ALL 0xFFFFFFFF

#ifdef __cplusplus
}
#endif

#endif
