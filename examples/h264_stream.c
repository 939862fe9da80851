/* Reading an H.264 elementary stream for the examples (see h264_stream.h). */
#include "h264_stream.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Loads a whole Annex B file into memory and describes it without copying the pictures. The loader
   zeroes the record, readFile fills the buffer, and cut then walks it from start code to start
   code, grouping NAL units into access units. On the way the first SPS and the first PPS after it
   are copied out as configuration, and spsSize unpacks that SPS bit by bit for the picture size.
   Units are offsets into the file buffer, so they are usable only until h264StreamFree. */
enum { NAL_SLICE = 1, NAL_IDR = 5, NAL_SEI = 6, NAL_SPS = 7, NAL_PPS = 8, NAL_AUD = 9 };

static int readFile(const char* pszPath, H264Stream* s) {
  FILE* f = fopen(pszPath, "rb");
  if (f == NULL) return -1;
  size_t cap = 1 << 16;
  s->pbyFile = malloc(cap);
  size_t n;
  while (s->pbyFile != NULL && (n = fread(s->pbyFile + s->uFileSize, 1, cap - s->uFileSize, f)) > 0) {
    s->uFileSize += n;
    /* Growing as soon as the buffer is full keeps the next fread request above zero bytes; a
       zero-byte request would return 0 and look like the end of the file. */
    if (s->uFileSize == cap) {
      uint8_t* p = realloc(s->pbyFile, cap *= 2);
      if (p == NULL) free(s->pbyFile);
      s->pbyFile = p;
    }
  }
  int bFailed = ferror(f) || s->pbyFile == NULL;
  fclose(f);
  return bFailed ? -1 : 0;
}

/* The next start code 00 00 01 at or after *pPos: the NAL unit begins after
 * it; *pCode is where the start code begins (with a leading zero byte of a
 * 4-byte start code). 0 when there is none. */
static int nextStart(const H264Stream* s, size_t* pPos, size_t* pCode) {
  /* With 00 00 00 01 67 the match is at i = 1, so *pCode becomes 0 and *pPos becomes 4, the index
     of 67. */
  for (size_t i = *pPos; i + 3 <= s->uFileSize; ++i) {
    if (s->pbyFile[i] == 0 && s->pbyFile[i + 1] == 0 && s->pbyFile[i + 2] == 1) {
      *pCode = (i > 0 && s->pbyFile[i - 1] == 0) ? i - 1 : i;
      *pPos = i + 3;
      return 1;
    }
  }
  return 0;
}

/* ---- the picture size in the SPS: Exp-Golomb fields after removing the
 * emulation prevention bytes ---- */

typedef struct Bits {
  uint8_t aby[256];
  size_t uSize;
  size_t uBit;
} Bits;

static uint32_t bit(Bits* b) {
  /* Past the end the reader yields zeros and stays put; ue still ends, because it stops counting
     at 32 zeros. */
  if (b->uBit >= b->uSize * 8) return 0;
  uint32_t v = (b->aby[b->uBit / 8] >> (7 - b->uBit % 8)) & 1;
  b->uBit++;
  return v;
}
static uint32_t bits(Bits* b, int n) {
  uint32_t v = 0;
  while (n-- > 0) v = (v << 1) | bit(b);
  return v;
}
/* Counts leading zeros, then reads as many bits after the 1: 00101 gives two zeros, so 3 + 1 = 4. */
static uint32_t ue(Bits* b) {
  int zeros = 0;
  while (bit(b) == 0 && zeros < 32) ++zeros;
  return zeros >= 32 ? 0 : ((1u << zeros) - 1) + bits(b, zeros);
}
/* Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2. */
static int32_t se(Bits* b) {
  uint32_t v = ue(b);
  return (v & 1) ? (int32_t)((v + 1) / 2) : -(int32_t)(v / 2);
}

/* The values are dropped; the list is parsed only to move the bit position past it. Once next is 0
   the remaining entries have no bits in the stream. */
static void skipScalingList(Bits* b, int size) {
  int32_t last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) next = (last + se(b) + 256) % 256;
    last = next == 0 ? last : next;
  }
}

static int spsSize(const uint8_t* pby, size_t size, uint32_t* pW, uint32_t* pH) {
  Bits b = {{0}, 0, 0};
  for (size_t i = 1; i < size && b.uSize < sizeof b.aby; ++i) { /* after the NAL header */
    /* Compares the raw input, not the output, so 00 00 03 01 is stored as 00 00 01. */
    if (i >= 3 && pby[i] == 3 && pby[i - 1] == 0 && pby[i - 2] == 0) continue;
    b.aby[b.uSize++] = pby[i];
  }
  uint32_t profile = bits(&b, 8);
  bits(&b, 16); /* constraint flags, level */
  ue(&b);       /* seq_parameter_set_id */
  /* Profiles outside the list below carry no chroma field and mean 4:2:0, which is 1. */
  uint32_t chroma = 1, separate = 0;
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
      profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
      profile == 135) {
    chroma = ue(&b);
    if (chroma == 3) separate = bit(&b);
    ue(&b); /* bit depths */
    ue(&b);
    bit(&b); /* qpprime_y_zero_transform_bypass */
    if (bit(&b)) {
      for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i) {
        if (bit(&b)) skipScalingList(&b, i < 6 ? 16 : 64);
      }
    }
  }
  ue(&b); /* log2_max_frame_num */
  uint32_t poc = ue(&b);
  if (poc == 0) {
    ue(&b);
  } else if (poc == 1) {
    bit(&b);
    se(&b);
    se(&b);
    for (uint32_t n = ue(&b); n > 0 && n < 256; --n) se(&b);
  }
  ue(&b);  /* max_num_ref_frames */
  bit(&b); /* gaps */
  /* The two reads happen left to right, width first, as the stream has them. */
  uint32_t mbsWide = ue(&b) + 1, mapUnitsHigh = ue(&b) + 1;
  uint32_t frameOnly = bit(&b);
  if (!frameOnly) bit(&b);
  bit(&b); /* direct_8x8_inference */
  uint32_t cl = 0, cr = 0, ct = 0, cb = 0;
  if (bit(&b)) {
    cl = ue(&b);
    cr = ue(&b);
    ct = ue(&b);
    cb = ue(&b);
  }
  /* Cropping is counted in chroma units, doubled vertically when fields are allowed. For 1080
     lines: 68 map units give 1088, and a bottom crop of 4 times unitY 2 leaves 1080. */
  uint32_t unitX = (chroma == 0 || separate) ? 1 : (chroma == 3 ? 1 : 2);
  uint32_t unitY = ((chroma == 0 || separate) ? 1 : (chroma == 1 ? 2 : 1)) * (2 - frameOnly);
  *pW = mbsWide * 16 - unitX * (cl + cr);
  *pH = (2 - frameOnly) * mapUnitsHigh * 16 - unitY * (ct + cb);
  return b.uBit <= b.uSize * 8 ? 0 : -1;
}

/* If realloc fails, the old block stays in the stream record and h264StreamFree releases it. */
static int addConfig(H264Stream* s, const uint8_t* pby, size_t size) {
  static const uint8_t kStart[4] = {0, 0, 0, 1};
  uint8_t* p = realloc(s->pbyConfig, s->uConfigSize + 4 + size);
  if (p == NULL) return -1;
  memcpy(p + s->uConfigSize, kStart, 4);
  memcpy(p + s->uConfigSize + 4, pby, size);
  s->pbyConfig = p;
  s->uConfigSize += 4 + size;
  return 0;
}

/* A new access unit starts at an AUD, SPS, PPS or SEI, or at a slice whose
 * first_mb_in_slice is 0 (its ue(v) code is the single bit 1), once the
 * current unit holds a picture. */
static int cut(H264Stream* s) {
  size_t pos = 0, code = 0, cap = 0;
  int bHasPicture = 0, bHaveSps = 0, bHavePps = 0;
  while (nextStart(s, &pos, &code)) {
    size_t nal = pos, end = pos, nextCode = s->uFileSize;
    /* Searches ahead with a separate position, since this NAL unit ends where the next start code
       begins, or at the end of the file. */
    if (nextStart(s, &end, &nextCode))
      end = nextCode;
    else
      end = s->uFileSize;
    pos = nal;
    if (nal >= s->uFileSize) break;
    uint32_t type = s->pbyFile[nal] & 0x1f;
    int bVcl = type == NAL_SLICE || type == NAL_IDR;
    int bStartsUnit = (type == NAL_AUD || type == NAL_SPS || type == NAL_PPS || type == NAL_SEI) ||
                      (bVcl && nal + 1 < end && (s->pbyFile[nal + 1] & 0x80) != 0);
    /* An SPS opens a unit, and the PPS and IDR slice after it join, because no picture is held
       yet. Further slices of that picture have a nonzero first macroblock and join too. */
    if (s->uUnitCount == 0 || (bHasPicture && bStartsUnit)) {
      if (s->uUnitCount == cap) {
        H264AccessUnit* p = realloc(s->pstUnits, (cap = cap ? cap * 2 : 256) * sizeof *p);
        if (p == NULL) return -1;
        s->pstUnits = p;
      }
      s->pstUnits[s->uUnitCount++] = (H264AccessUnit){code, 0, 0};
      bHasPicture = 0;
    }
    H264AccessUnit* u = &s->pstUnits[s->uUnitCount - 1];
    /* Recomputed for each NAL unit, so the access unit stretches to the end of its latest one. */
    u->uSize = end - u->uOffset;
    u->bKey |= type == NAL_IDR;
    bHasPicture |= bVcl;
    if (type == NAL_SPS && !bHaveSps) {
      if (addConfig(s, s->pbyFile + nal, end - nal) != 0 ||
          spsSize(s->pbyFile + nal, end - nal, &s->u32Width, &s->u32Height) != 0)
        return -1;
      bHaveSps = 1;
    } else if (type == NAL_PPS && bHaveSps && !bHavePps) {
      if (addConfig(s, s->pbyFile + nal, end - nal) != 0) return -1;
      bHavePps = 1;
    }
  }
  return bHaveSps && bHavePps && s->uUnitCount > 0 && bHasPicture ? 0 : -1;
}

int h264StreamLoad(const char* pszPath, H264Stream* pstStream) {
  /* The helpers append to and realloc these fields, so they must start as zero and NULL. */
  memset(pstStream, 0, sizeof *pstStream);
  if (readFile(pszPath, pstStream) != 0) {
    fprintf(stderr, "%s: cannot read the file\n", pszPath);
    return -1;
  }
  if (cut(pstStream) != 0) {
    fprintf(stderr, "%s: not an H.264 Annex B stream with SPS, PPS and pictures\n", pszPath);
    h264StreamFree(pstStream);
    return -1;
  }
  return 0;
}

void h264StreamFree(H264Stream* pstStream) {
  free(pstStream->pbyFile);
  free(pstStream->pbyConfig);
  free(pstStream->pstUnits);
  memset(pstStream, 0, sizeof *pstStream);
}

/* Computed from the index, so rounding does not build up: units 1, 2, 3 give 33, 66, 100. */
uint32_t h264UnitTimeMs(size_t u) { return (uint32_t)(u * 1000u / H264_EXAMPLE_FPS); }
