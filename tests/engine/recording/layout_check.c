/* Built as C: the public header's own layout checks run in this compiler
 * too. The program reports the sizes a C caller sees. */
#include <stdio.h>

#include "engine/mp4mux.h"

int main(void) {
  printf("MuxCreateParam %zu MuxOpenParam %zu MuxStreamInfo %zu MuxFrame %zu\n", sizeof(MuxCreateParam),
         sizeof(MuxOpenParam), sizeof(MuxStreamInfo), sizeof(MuxFrame));
  return sizeof(MuxOpenParam) == 120 && sizeof(MuxFrame) == 32 ? 0 : 1;
}
