#include "platform/batch/pe_resources.h"

#include <cstdint>

namespace {

constexpr size_t kDosHeaderSize = 64;
constexpr size_t kNewHeaderOffset = 0x3c;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kDirectoryHeaderSize = 16;
constexpr size_t kDirectoryEntrySize = 8;
constexpr size_t kDataEntrySize = 16;
constexpr unsigned kResourceDirectoryIndex = 2;
constexpr uint32_t kHighBit = 0x80000000u;

struct PeFile {
  const unsigned char* bytes;
  size_t size;
  size_t sections;  // offset of the section table
  unsigned sectionCount;
  size_t resources;  // file offset of the resource directory
  size_t resourceSize;
};

// Whether [offset, offset + length) lies inside a range of `limit` bytes.
bool Inside(size_t offset, size_t length, size_t limit) {
  return offset <= limit && length <= limit - offset;
}

uint32_t U16(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t U32(const unsigned char* p) { return U16(p) | U16(p + 2) << 16; }

// The file offset of the `length` bytes at virtual address `rva`, which
// must lie in the file data of one section.
bool FileSpan(const PeFile& pe, uint32_t rva, size_t length, size_t* offset) {
  for (unsigned i = 0; i < pe.sectionCount; ++i) {
    const unsigned char* s = pe.bytes + pe.sections + i * kSectionHeaderSize;
    const uint32_t address = U32(s + 12);
    const uint32_t rawSize = U32(s + 16);
    const uint32_t rawOffset = U32(s + 20);
    if (rva < address || rva - address >= rawSize) continue;
    const size_t at = rva - address;
    if (!Inside(at, length, rawSize)) return false;
    if (!Inside(static_cast<size_t>(rawOffset) + at, length, pe.size))
      return false;
    *offset = static_cast<size_t>(rawOffset) + at;
    return true;
  }
  return false;
}

// The headers up to the resource directory's place in the file.
bool ReadHeaders(PeFile* pe, const char** reason) {
  const unsigned char* b = pe->bytes;
  if (!PeLooksLikeProgram(b, pe->size) || pe->size < kDosHeaderSize) {
    *reason = "not a Windows program";
    return false;
  }
  const size_t header = U32(b + kNewHeaderOffset);
  if (!Inside(header, 4 + kFileHeaderSize, pe->size) || b[header] != 'P' ||
      b[header + 1] != 'E' || b[header + 2] != 0 || b[header + 3] != 0) {
    *reason = "no PE header inside the file";
    return false;
  }
  const unsigned char* fileHeader = b + header + 4;
  pe->sectionCount = U16(fileHeader + 2);
  const size_t optionalSize = U16(fileHeader + 16);
  const size_t optional = header + 4 + kFileHeaderSize;
  if (!Inside(optional, optionalSize, pe->size) || optionalSize < 2) {
    *reason = "the optional header lies outside the file";
    return false;
  }
  const uint32_t magic = U16(b + optional);
  size_t countAt;
  if (magic == 0x10b)
    countAt = 92;
  else if (magic == 0x20b)
    countAt = 108;
  else {
    *reason = "neither PE32 nor PE32+";
    return false;
  }
  const size_t directories = countAt + 4;
  const size_t entryAt = directories + kResourceDirectoryIndex * 8;
  if (optionalSize < countAt + 4 || U32(b + optional + countAt) <= 2 ||
      optionalSize < entryAt + 8) {
    *reason = "a Windows program without a resource directory";
    return false;
  }
  pe->sections = optional + optionalSize;
  if (!Inside(pe->sections,
              static_cast<size_t>(pe->sectionCount) * kSectionHeaderSize,
              pe->size)) {
    *reason = "the section table lies outside the file";
    return false;
  }
  const uint32_t rva = U32(b + optional + entryAt);
  const uint32_t size = U32(b + optional + entryAt + 4);
  if (rva == 0 || size == 0) {
    *reason = "a Windows program without a resource directory";
    return false;
  }
  if (!FileSpan(*pe, rva, size, &pe->resources)) {
    *reason = "the resource directory lies outside the file";
    return false;
  }
  pe->resourceSize = size;
  return true;
}

// A table of the resource directory at `at` (from its start): its entries'
// first byte and count, all inside the directory.
bool ReadTable(const PeFile& pe, size_t at, size_t* entries, unsigned* named,
               unsigned* count) {
  if (!Inside(at, kDirectoryHeaderSize, pe.resourceSize)) return false;
  const unsigned char* t = pe.bytes + pe.resources + at;
  *named = U16(t + 12);
  *count = *named + U16(t + 14);
  *entries = at + kDirectoryHeaderSize;
  return Inside(*entries, static_cast<size_t>(*count) * kDirectoryEntrySize,
                pe.resourceSize);
}

// Whether the UTF-16 name at `at` (from the directory's start) is `name`,
// ASCII letters of either case.
bool NameIs(const PeFile& pe, size_t at, const char* name, bool* bad) {
  if (!Inside(at, 2, pe.resourceSize)) {
    *bad = true;
    return false;
  }
  const unsigned char* p = pe.bytes + pe.resources + at;
  const size_t length = U16(p);
  if (!Inside(at + 2, length * 2, pe.resourceSize)) {
    *bad = true;
    return false;
  }
  size_t i = 0;
  for (; i < length && name[i]; ++i) {
    uint32_t c = U16(p + 2 + i * 2);
    uint32_t n = static_cast<unsigned char>(name[i]);
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (n >= 'a' && n <= 'z') n -= 'a' - 'A';
    if (c != n) return false;
  }
  return i == length && name[i] == 0;
}

}  // namespace

bool PeLooksLikeProgram(const unsigned char* file, size_t size) {
  return size >= 2 && file[0] == 'M' && file[1] == 'Z';
}

PeLookup PeFindResource(const unsigned char* file, size_t size,
                        const char* typeName, unsigned id, size_t* offset,
                        size_t* length, const char** reason) {
  PeFile pe = {file, size, 0, 0, 0, 0};
  if (!ReadHeaders(&pe, reason)) return kPeDamaged;
  const char* outside = "a resource table points outside the file";
  // Three levels: the type (by name), the id, the language (the first).
  size_t at = 0;
  for (int level = 0; level < 3; ++level) {
    size_t entries;
    unsigned named, count;
    if (!ReadTable(pe, at, &entries, &named, &count)) {
      *reason = outside;
      return kPeDamaged;
    }
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
      const unsigned char* e =
          pe.bytes + pe.resources + entries + i * kDirectoryEntrySize;
      const uint32_t name = U32(e);
      bool bad = false;
      if (level == 0)
        found =
            (name & kHighBit) && NameIs(pe, name & ~kHighBit, typeName, &bad);
      else if (level == 1)
        found = !(name & kHighBit) && name == id;
      else
        found = true;
      if (bad) {
        *reason = outside;
        return kPeDamaged;
      }
      if (!found) continue;
      const uint32_t target = U32(e + 4);
      // Levels 0 and 1 lead to a table, the language to the data entry.
      if (((target & kHighBit) != 0) != (level < 2)) {
        *reason = "the resource directory is not three tables deep";
        return kPeDamaged;
      }
      at = target & ~kHighBit;
    }
    if (!found) return kPeMissing;
  }
  if (!Inside(at, kDataEntrySize, pe.resourceSize)) {
    *reason = outside;
    return kPeDamaged;
  }
  const unsigned char* data = pe.bytes + pe.resources + at;
  const uint32_t size32 = U32(data + 4);
  if (!FileSpan(pe, U32(data), size32, offset)) {
    *reason = "the resource's data lies outside the file";
    return kPeDamaged;
  }
  *length = size32;
  return kPeFound;
}
