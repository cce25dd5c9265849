// dux-image-info: names the product and the version of a firmware image, as
// the wizard identifies them from the image's header. The build runs it at
// configure time to name the program and its Debian package.
//
//   dux-image-info IMAGE        two lines: the product's display name, then
//                               the version text at header offset 92
//   dux-image-info --tag TAG    one line: the display name for a header that
//                               begins with TAG
#include <cstdio>
#include <cstring>

#include "firmware/product.h"

namespace {

constexpr int kHeaderSize = 128;
constexpr int kVersionOffset = 92;

int Usage(void) {
  fprintf(stderr, "usage: dux-image-info IMAGE | dux-image-info --tag TAG\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned char header[kHeaderSize + 1] = {};
  if (argc == 3 && !strcmp(argv[1], "--tag")) {
    size_t n = strlen(argv[2]);
    memcpy(header, argv[2], n < kHeaderSize ? n : kHeaderSize);
  } else if (argc == 2) {
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
      fprintf(stderr, "dux-image-info: cannot open %s\n", argv[1]);
      return 1;
    }
    size_t got = fread(header, 1, kHeaderSize, f);
    fclose(f);
    if (got != kHeaderSize) {
      fprintf(stderr, "dux-image-info: %s is shorter than its header\n",
              argv[1]);
      return 1;
    }
  } else {
    return Usage();
  }
  ProductProfile profile;
  IdentifyProduct(header, &profile);
  printf("%s\n", profile.displayName);
  if (argc == 2)
    printf("%s\n", reinterpret_cast<const char*>(header + kVersionOffset));
  return 0;
}
