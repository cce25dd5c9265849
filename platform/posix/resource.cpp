// Resources that the build embedded into the executable's read-only data.
#include "platform/resource.h"

#include <atomic>
#include <cstring>

#include "platform/posix/embedded.h"
#include "platform/resource_table.h"
#include "platform/testing.h"

namespace {
constexpr int kTrackedIds = 1024;
// Lookup counts for ids 0 to 1023, read by PlatTestResourceLookups; other ids go uncounted.
std::atomic<int> gLookups[kTrackedIds];
// Written once before any thread starts, read afterwards.
const PlatResource* gReplacement = nullptr;
}  // namespace

// A replacement table takes over every later lookup; the embedded table is no longer searched.
void PlatReplaceResources(const PlatResource* table) { gReplacement = table; }

int PlatFindResource(const char* typeName, int id, const unsigned char** bytes,
                     uint32_t* size) {
  // Counted before the search, so failed lookups count too.
  if (id >= 0 && id < kTrackedIds) gLookups[id].fetch_add(1);
  if (gReplacement)
    return PlatFindInResourceTable(gReplacement, typeName, id, bytes, size);
  // The embedded table ends at an entry with a null typeName.
  for (const PlatEmbeddedResource* r = kPlatEmbeddedResources; r->typeName;
       ++r) {
    if (r->id == id && strcmp(r->typeName, typeName) == 0) {
      if (bytes) *bytes = r->begin;
      // The size is the span between the resource's begin and end pointers.
      if (size) *size = static_cast<uint32_t>(r->end - r->begin);
      return 1;
    }
  }
  return 0;
}

int PlatTestResourceLookups(int id) {
  return (id >= 0 && id < kTrackedIds) ? gLookups[id].load() : 0;
}
