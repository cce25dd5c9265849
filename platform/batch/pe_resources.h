// Resources of a Windows program (PE32 or PE32+) read from its file: a
// bounded walk of the resource directory, every offset and size checked
// against the file.
#pragma once

#include <cstddef>

enum PeLookup {
  kPeFound = 1,
  kPeMissing = 0,  // a sound program without that resource
  kPeDamaged = -1,
};

// Whether `file` (its first `size` bytes) begins like a Windows program
// ("MZ"); only such a file is handed to PeFindResource.
bool PeLooksLikeProgram(const unsigned char* file, size_t size);

// Finds the data of the resource of type name `typeName` (compared without
// regard to ASCII letter case) and integer id `id`, first language, in the
// program `file` of `size` bytes. kPeFound: *offset and *length give a span
// inside the file. kPeDamaged: *reason says what was wrong (a static text).
PeLookup PeFindResource(const unsigned char* file, size_t size,
                        const char* typeName, unsigned id, size_t* offset,
                        size_t* length, const char** reason);
