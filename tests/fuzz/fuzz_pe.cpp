// The PE resource reader of the batch program's --image against any bytes:
// no read outside the input (the address checker), a span found lies inside
// the input, and the answer agrees with a reference walk written here
// another way (every read through one bounds-checked accessor, the three
// levels by recursion) wherever the reference comes to a verdict.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/batch/pe_resources.h"

namespace {

// The bytes under test; every read the reference makes is checked against `size` in Get.
struct Input {
  const uint8_t* data;
  size_t size;
};

// Little-endian value of `width` bytes at `at` within [base, base + limit)
// of the input; false when any byte lies outside either bound.
bool Get(const Input& in, uint64_t base, uint64_t limit, uint64_t at, int width,
         uint64_t* value) {
  // The check against `limit` keeps a read inside one region, such as the optional header or the
  // resource span, even where the input goes on: with limit 16, at 14 and width 4, the read fails.
  if (at + static_cast<uint64_t>(width) > limit) return false;
  uint64_t p = base + at;
  if (p + static_cast<uint64_t>(width) > in.size) return false;
  uint64_t v = 0;
  // Bytes are taken from the highest down, so the bytes 0x4D 0x5A give 0x5A4D.
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | in.data[p + i];
  *value = v;
  return true;
}

// kUnsure means the reference could not read or place something, so it has no verdict of its own.
enum Verdict { kFound, kMissing, kUnsure };

// Lookup sets sectionTable and sections before Place is used; root and rootSize, the resource
// span's file offset and length, bound every read in Walk and NameEquals.
struct Reference {
  Input in;
  uint64_t sectionTable = 0, sections = 0;
  uint64_t root = 0, rootSize = 0;
};

// The file offset of [rva, rva + length) in the first section whose file
// data holds rva.
bool Place(const Reference& r, uint64_t rva, uint64_t length, uint64_t* at) {
  for (uint64_t i = 0; i < r.sections; ++i) {
    uint64_t va = 0, raw = 0, pointer = 0;
    // Each section header is 40 bytes, with its virtual address, raw size and raw-data pointer at
    // 12, 16 and 20.
    const uint64_t h = r.sectionTable + i * 40;
    if (!Get(r.in, 0, r.in.size, h + 12, 4, &va) ||
        !Get(r.in, 0, r.in.size, h + 16, 4, &raw) ||
        !Get(r.in, 0, r.in.size, h + 20, 4, &pointer))
      return false;
    if (rva >= va && rva < va + raw) {
      // A span that starts in a section but runs past its raw data gets no offset, and later
      // sections are not searched.
      if (rva + length > va + raw) return false;
      *at = pointer + (rva - va);
      return *at + length <= r.in.size;
    }
  }
  return false;
}

uint64_t Upper(uint64_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

bool NameEquals(const Reference& r, uint64_t at, const char* name,
                bool* readable) {
  uint64_t count = 0;
  *readable = Get(r.in, r.root, r.rootSize, at, 2, &count);
  if (!*readable) return false;
  uint64_t last = 0;
  *readable =
      count == 0 || Get(r.in, r.root, r.rootSize, at + count * 2, 2, &last);
  if (!*readable) return false;
  uint64_t i = 0;
  for (; i < count; ++i) {
    uint64_t c = 0;
    Get(r.in, r.root, r.rootSize, at + 2 + i * 2, 2, &c);
    if (!name[i] || Upper(c) != Upper(static_cast<uint8_t>(name[i])))
      return false;
  }
  // A match needs exactly count characters: "DUX_FIRMWARE" with a count of 12 ends at name[12].
  return name[i] == 0;
}

Verdict Walk(const Reference& r, int level, uint64_t table, uint64_t* offset,
             uint64_t* length) {
  uint64_t named = 0, ids = 0;
  // The named and ID entry counts lie at 12 and 14; the 8-byte entries start at 16.
  if (!Get(r.in, r.root, r.rootSize, table + 12, 2, &named) ||
      !Get(r.in, r.root, r.rootSize, table + 14, 2, &ids))
    return kUnsure;
  const uint64_t count = named + ids;
  uint64_t end = 0;
  // Reading the last byte of the entry array proves every entry readable, so the loop reads them
  // unchecked.
  if (count > 0 &&
      !Get(r.in, r.root, r.rootSize, table + 16 + count * 8 - 1, 1, &end))
    return kUnsure;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t name = 0, target = 0;
    Get(r.in, r.root, r.rootSize, table + 16 + i * 8, 4, &name);
    Get(r.in, r.root, r.rootSize, table + 20 + i * 8, 4, &target);
    const bool byName = name >> 31;
    // Level 0 matches only the name DUX_FIRMWARE in any case, level 1 only the ID 726, and level 2
    // any entry; the first match decides, and its subtree answers for the whole table.
    bool match = level == 2;
    if (level == 1) match = !byName && name == 726;
    if (level == 0 && byName) {
      bool readable = true;
      match = NameEquals(r, name & 0x7fffffff, "DUX_FIRMWARE", &readable);
      if (!readable) return kUnsure;
    }
    if (!match) continue;
    const bool table2 = target >> 31;
    // The high bit of the target marks a subdirectory, which levels 0 and 1 need and level 2
    // forbids.
    if (table2 != (level < 2)) return kUnsure;
    target &= 0x7fffffff;
    if (level < 2) return Walk(r, level + 1, target, offset, length);
    uint64_t rva = 0, size = 0;
    // The read at 12 only proves that the 16-byte data entry lies within the span; size is then
    // taken from offset 4.
    if (!Get(r.in, r.root, r.rootSize, target, 4, &rva) ||
        !Get(r.in, r.root, r.rootSize, target + 12, 4, &size) ||
        !Get(r.in, r.root, r.rootSize, target + 4, 4, &size))
      return kUnsure;
    if (!Place(r, rva, size, offset)) return kUnsure;
    *length = size;
    return kFound;
  }
  return kMissing;
}

Verdict Lookup(const Input& in, uint64_t* offset, uint64_t* length) {
  Reference r;
  r.in = in;
  uint64_t v = 0, pe = 0;
  // Checks the "MZ" mark, then byte 63 so that the 64-byte DOS header is whole, then the PE header
  // offset at 0x3c and the "PE\0\0" signature.
  if (!Get(in, 0, in.size, 0, 2, &v) || v != 0x5a4d) return kUnsure;
  if (!Get(in, 0, in.size, 63, 1, &v)) return kUnsure;
  if (!Get(in, 0, in.size, 0x3c, 4, &pe)) return kUnsure;
  if (!Get(in, 0, in.size, pe, 4, &v) || v != 0x4550) return kUnsure;
  uint64_t sections = 0, optionalSize = 0, magic = 0, rvaCount = 0;
  // Byte 23 past the signature proves the 4-byte signature and the 20-byte file header are whole.
  if (!Get(in, 0, in.size, pe + 23, 1, &v) ||
      !Get(in, 0, in.size, pe + 6, 2, &sections) ||
      !Get(in, 0, in.size, pe + 20, 2, &optionalSize))
    return kUnsure;
  const uint64_t optional = pe + 24;
  if (optional + optionalSize > in.size ||
      !Get(in, optional, optionalSize, 0, 2, &magic))
    return kUnsure;
  // Data directories start 96 bytes into a PE32 optional header and 112 bytes into a PE32+ one.
  const uint64_t directories = magic == 0x10b ? 96 : magic == 0x20b ? 112 : 0;
  if (directories == 0) return kUnsure;
  uint64_t rva = 0, size = 0;
  // The resource directory is entry 2, 16 bytes past the first entry, so at least 3 entries are
  // needed.
  if (!Get(in, optional, optionalSize, directories - 4, 4, &rvaCount) ||
      rvaCount < 3 ||
      !Get(in, optional, optionalSize, directories + 16, 4, &rva) ||
      !Get(in, optional, optionalSize, directories + 20, 4, &size))
    return kUnsure;
  r.sectionTable = optional + optionalSize;
  r.sections = sections;
  if (r.sectionTable + sections * 40 > in.size) return kUnsure;
  if (rva == 0 || size == 0 || !Place(r, rva, size, &r.root)) return kUnsure;
  r.rootSize = size;
  return Walk(r, 0, 0, offset, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t offset = 0, length = 0;
  const char* reason = nullptr;
  // Passing a lowercase name against the stored DUX_FIRMWARE tests whether the reader matches
  // names regardless of case.
  const PeLookup got = PeFindResource(data, size, "dux_firmware", 726, &offset,
                                      &length, &reason);
  uint64_t refOffset = 0, refLength = 0;
  const Verdict want = Lookup(Input{data, size}, &refOffset, &refLength);
  // The span check is written as length > size - offset, with offset checked first, so the sum
  // cannot wrap.
  if (got == kPeFound && (offset > size || length > size - offset)) {
    fprintf(stderr, "span %zu+%zu outside the input of %zu bytes\n", offset,
            length, size);
    abort();
  }
  if (got == kPeDamaged && !reason) {
    fprintf(stderr, "damaged without a reason\n");
    abort();
  }
  // The last two clauses mean that when the reference is unsure, the reader may answer neither
  // found nor missing, which leaves only its other outcomes.
  const bool disagree =
      (want == kFound &&
       (got != kPeFound || offset != refOffset || length != refLength)) ||
      (want == kMissing && got != kPeMissing) ||
      (got == kPeFound) != (want == kFound) ||
      (got == kPeMissing) != (want == kMissing);
  if (disagree) {
    fprintf(stderr,
            "the reader says %d (%zu+%zu, %s), the reference %d "
            "(%llu+%llu)\n",
            static_cast<int>(got), offset, length, reason ? reason : "-",
            static_cast<int>(want), static_cast<unsigned long long>(refOffset),
            static_cast<unsigned long long>(refLength));
    abort();
  }
  return 0;
}
