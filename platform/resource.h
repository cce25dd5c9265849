// Resources embedded in the executable.
#pragma once

#include <cstdint>

// Finds the resource of the named type and integer id. On success gives its
// bytes (valid for the life of the process) and size, and returns 1;
// returns 0 when the executable carries no such resource.
int PlatFindResource(const char* typeName, int id, const unsigned char** bytes,
                     uint32_t* size);

// A resource that the program supplies itself, in place of the
// executable's: bytes and size in bytes.
struct PlatResource {
  const char* typeName;  // nullptr ends a table
  int id;
  const unsigned char* bytes;
  uint32_t size;
};

// From now on PlatFindResource looks only in `table` (ended by an entry
// whose typeName is nullptr), not in the executable. Call it before any
// thread starts; the table, its names and its bytes stay owned by the
// caller and must live until the process ends. Does not block.
// For the batch program, which sends image files in place of its own.
void PlatReplaceResources(const PlatResource* table);
