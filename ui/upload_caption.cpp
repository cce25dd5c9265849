#include "ui/upload_caption.h"

#include <cstdio>
#include <cstring>

#include "process/state.h"

namespace {

constexpr char kTransferWord[] = "Uploading ";
constexpr char kFlashWord[] = "Updating ";
constexpr char kTargetWord[] = "Target";
constexpr char kTransitionWord[] = "Transition";
constexpr char kToDevice[] = " Firmware to DUX@";
constexpr char kBytesWord[] = " Bytes";

const char* StageWord(uint32_t stage) {
  return stage == kStageTarget ? kTargetWord : kTransitionWord;
}

// The characters written of snprintf's count `n` into `capacity` bytes.
int Written(int n, int capacity) {
  if (capacity < 1 || n < 0) return 0;
  return n < capacity ? n : capacity - 1;
}

// `text` with `word` before it skipped, or null when it does not begin so.
const char* After(const char* text, const char* word) {
  size_t n = strlen(word);
  return strncmp(text, word, n) == 0 ? text + n : nullptr;
}

// A count of bytes, decimal digits from `text` up to `end` (not included)
// that fit an int32_t; 0 when the characters are not one.
int ReadInt32(const char* text, const char* end, int32_t* value) {
  if (text == end || end - text > 10) return 0;
  int64_t v = 0;
  for (; text < end; ++text) {
    if (*text < '0' || *text > '9') return 0;
    v = v * 10 + (*text - '0');
  }
  if (v > INT32_MAX) return 0;
  *value = static_cast<int32_t>(v);
  return 1;
}

// "bytes/total" between `start` and `end` into `c`, left as it was when the
// characters are not one.
int ReadCount(const char* start, const char* end, UploadCaption* c) {
  const char* slash = start;
  while (slash < end && *slash != '/') ++slash;
  int32_t bytes = 0, total = 0;
  if (slash == end || !ReadInt32(start, slash, &bytes) ||
      !ReadInt32(slash + 1, end, &total))
    return 0;
  c->bytes = bytes;
  c->total = total;
  return 1;
}

}  // namespace

int FormatTransferCaption(char* out, int capacity, uint32_t stage,
                          const char* address, int32_t bytes, int32_t total) {
  if (capacity < 1) return 0;
  int n =
      snprintf(out, static_cast<size_t>(capacity), "%s%s%s%s %d/%d%s",
               kTransferWord, StageWord(stage), kToDevice, address,
               static_cast<int>(bytes), static_cast<int>(total), kBytesWord);
  return Written(n, capacity);
}

int FormatFlashCaption(char* out, int capacity, uint32_t stage,
                       const char* address) {
  if (capacity < 1) return 0;
  int n = snprintf(out, static_cast<size_t>(capacity), "%s%s%s%s", kFlashWord,
                   StageWord(stage), kToDevice, address);
  return Written(n, capacity);
}

UploadCaption ParseUploadCaption(const char* caption) {
  UploadCaption c = {kCaptionOther, kStageTarget, 0, 0};
  const char* p = After(caption, kTransferWord);
  int kind = kCaptionTransfer;
  if (!p) {
    p = After(caption, kFlashWord);
    kind = kCaptionFlash;
  }
  if (!p) return c;
  uint32_t stage = kStageTarget;
  const char* rest = After(p, kTargetWord);
  if (!rest) {
    rest = After(p, kTransitionWord);
    stage = kStageTransition;
  }
  if (!rest || !(rest = After(rest, kToDevice))) return c;
  if (kind == kCaptionTransfer) {
    // The address as typed may hold a space: the count is the last word
    // before the unit.
    size_t length = strlen(rest);
    size_t unit = sizeof kBytesWord - 1;
    if (length <= unit || strcmp(rest + length - unit, kBytesWord) != 0)
      return c;
    const char* end = rest + length - unit;
    const char* start = end;
    while (start > rest && start[-1] != ' ') --start;
    if (start == rest || !ReadCount(start, end, &c)) return c;
  }
  c.kind = kind;
  c.stage = stage;
  return c;
}
