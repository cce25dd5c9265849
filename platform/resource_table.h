// A table of resources (platform/resource.h) searched as the backends
// search the one that replaces the executable's own. Header only: shared by
// the POSIX and Windows backends, which link no common library.
#pragma once

#include <cstring>

#include "platform/resource.h"

// Finds resource `id` of type `typeName` in `table` (ended by a null type
// name): 1 with its bytes and size (either pointer may be null), 0 when the
// table has none. Never blocks; the bytes stay the table's.
inline int PlatFindInResourceTable(const PlatResource* table,
                                   const char* typeName, int id,
                                   const unsigned char** bytes,
                                   uint32_t* size) {
  for (const PlatResource* r = table; r->typeName; ++r) {
    if (r->id == id && strcmp(r->typeName, typeName) == 0) {
      if (bytes) *bytes = r->bytes;
      if (size) *size = r->size;
      return 1;
    }
  }
  return 0;
}
