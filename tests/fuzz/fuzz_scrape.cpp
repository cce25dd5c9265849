// The status-page scraper on whole responses, for each of the five labels,
// judged by a reading of its own: one walk over the characters with a small
// state machine.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "web/http.h"

namespace {

constexpr size_t kLimit = 127;
const char* const kLabels[] = {
    "Product Name:", "MAC Address:", "Software Version:", "Hardware Version:",
    "Serial Number:"};

// Where the label first starts in the text, or the text's length when it
// never does: every start is tried, character by character.
size_t FirstStart(const std::string& text, const std::string& label) {
  for (size_t at = 0; at + label.size() <= text.size(); ++at) {
    size_t k = 0;
    while (k < label.size() && text[at + k] == label[k]) ++k;
    if (k == label.size()) return at;
  }
  return text.size();
}

// The value a reader sees behind the label: look for the end of the tag the
// label stands in; then, while a tag opens, skip to its end; then take the
// text up to the next tag, at most 127 characters. False when the text ends
// before the tags do (or has no label): the field is not to be touched.
bool ReadValue(const std::string& text, const std::string& label,
               std::string* value) {
  enum State { kToTagEnd, kBetweenTags, kInTag, kValue } state = kToTagEnd;
  value->clear();
  for (size_t i = FirstStart(text, label); i < text.size(); ++i) {
    char c = text[i];
    switch (state) {
      case kToTagEnd:
      case kInTag:
        if (c == '>') state = kBetweenTags;
        break;
      case kBetweenTags:
        if (c == '<') {
          state = kInTag;
          break;
        }
        state = kValue;
        [[fallthrough]];
      case kValue:
        if (c == '<' || value->size() == kLimit) return true;
        value->push_back(c);
        break;
    }
  }
  return state == kBetweenTags || state == kValue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  // The scraper sees the text up to its first NUL; so does the reading.
  const std::string seen(text.data());
  for (const char* label : kLabels) {
    // A field full of a filler byte and no NUL: every byte must stay when
    // the label is missing, and a NUL must end the field otherwise.
    char field[kDeviceTextSize];
    memset(field, 'Z', sizeof field);
    ScrapeLabelValue(text.data(), label, field, static_cast<int32_t>(kLimit));
    std::string expected;
    if (!ReadValue(seen, label, &expected)) {
      for (char c : field) {
        if (c != 'Z') {
          fprintf(stderr, "%s: field changed without a value\n", label);
          abort();
        }
      }
      continue;
    }
    if (!memchr(field, 0, kLimit + 1) || expected != field) {
      fprintf(stderr, "%s: got '%.128s', expected '%s'\n", label, field,
              expected.c_str());
      abort();
    }
  }
  return 0;
}
