/* Loads the component library as a framework would and asks the engine for
 * its version through the exported operation entry. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef int32_t (*Mp4MuxFn)(uint32_t op, void* handle, void* param1, void* param2);

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  Mp4MuxFn mux = (Mp4MuxFn)dlsym(lib, "MP4MUX");
  if (mux == NULL) {
    fprintf(stderr, "dlsym: %s\n", dlerror());
    return 1;
  }
  const char* version = NULL;
  const char* date = NULL;
  int32_t ret = mux(0x1000, NULL, &version, &date);
  if (ret != 0 || version == NULL || date == NULL) {
    fprintf(stderr, "version operation failed: %d\n", ret);
    return 1;
  }
  printf("%s %s\n", version, date);
  int ok = strcmp(version, "2.1.2.4") == 0 && strcmp(date, "2022-08-18/17:53") == 0;
  dlclose(lib);
  return ok ? 0 : 1;
}
