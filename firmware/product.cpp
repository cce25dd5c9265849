/*
 * Names the product an image is for by matching the start of its header against an ordered
 * catalogue of tags, and checks a device's reported product name against that result.
 * IdentifyProduct writes the display name and family into a ProductProfile, and ProductNameMatches
 * only reads that name back, so a profile must be identified before names are compared.
 */
#include "firmware/product.h"

#include <cstring>

ProductProfile gProductProfile;

namespace {

// The header must begin with the first `length` characters of `tag`, compared either exactly or
// with ASCII letters folded, as `caseSensitive` says.
struct CatalogueRow {
  const char* tag;
  bool caseSensitive;
  int length;
  const char* displayName;
  int phoneFamily;
};

// The order decides between overlapping tags: "zelvar" catches what rows 4,
// 5 and 8 leave over, and "DuXq900t" must come before "duxq900".
constexpr CatalogueRow kCatalogue[] = {
    {"duxr400", false, 7, "DUX-R400", 0},
    {"duxr200", false, 7, "DUX-R100/R200", 0},
    {"duxr110", false, 7, "DUX-R110", 0},
    {"zelvarh", false, 7, "DUX-P70/P75", 1},
    {"zelvarj", false, 7, "DUX-P80", 1},
    {"XzElVaM", true, 7, "DUX-P72/P77", 1},
    {"zElVp60", false, 7, "DUX-P60", 1},
    {"ZeLvArQ", true, 7, "DUXT4gN", 0},
    {"zelvar", false, 6, "DUX-P50", 1},
    {"quorvel", false, 7, "Quorvel TA2", 0},
    {"QlTaN5W8", false, 8, "Quorvel TA2X", 0},
    {"DuXr620", true, 7, "DUX-R620", 0},
    {"DuXr730", true, 7, "DUX-R730", 0},
    {"DuXr720", true, 7, "DUX-R720", 0},
    {"duxr700", false, 7, "DUX-R700", 0},
    {"DuXq900t", true, 8, "DUXQ900", 0},
    {"duxq900", false, 7, "DUX-Q900", 0},
    {"DuXq800", true, 7, "DUXQ800", 0},
    {"DuXq880", true, 7, "DUXQ880", 0},
    {"XzElVaT", true, 7, "DUXT6eM", 0},
};

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// Compares at most `length` characters; a NUL in either text before that
// is a mismatch, so a tag matches only a header that begins with it.
bool TagMatches(const unsigned char* header, const CatalogueRow& row) {
  for (int i = 0; i < row.length; ++i) {
    char h = static_cast<char>(header[i]);
    char t = row.tag[i];
    if (h == 0 || t == 0) return false;
    if (row.caseSensitive ? h != t : FoldAscii(h) != FoldAscii(t)) return false;
  }
  return true;
}

}  // namespace

// The first matching row wins: a header starting "ZELVARJ" takes "zelvarj" (DUX-P80) before the
// shorter "zelvar" is tried. With no match the name stays "ODM-Product" and the family stays 0.
void IdentifyProduct(const unsigned char* header, ProductProfile* profile) {
  profile->phoneFamily = 0;
  const char* name = "ODM-Product";
  for (const CatalogueRow& row : kCatalogue) {
    if (TagMatches(header, row)) {
      name = row.displayName;
      profile->phoneFamily = row.phoneFamily;
      break;
    }
  }
  // strncpy leaves no NUL when the name fills all 15 characters, so the last byte is set here.
  strncpy(profile->displayName, name, kDisplayNameSize - 1);
  profile->displayName[kDisplayNameSize - 1] = 0;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether `name` (`length` characters, not NUL-terminated) equals
// `candidate`, a NUL-terminated text.
bool SameText(const char* name, size_t length, const char* candidate) {
  return strlen(candidate) == length && memcmp(name, candidate, length) == 0;
}

}  // namespace

int ProductNameMatches(const char* reportedName,
                       const ProductProfile* profile) {
  if (!reportedName || !profile) return 0;
  const char* name = reportedName;
  while (IsBlank(*name)) ++name;
  size_t length = strlen(name);
  while (length > 0 && IsBlank(name[length - 1])) --length;
  if (length == 0) return 0;
  const char* display = profile->displayName;
  size_t displayLength = strnlen(display, kDisplayNameSize);
  if (displayLength == kDisplayNameSize) return 0;  // not a text
  if (length == displayLength && memcmp(name, display, length) == 0) return 1;
  // The first model's name, then each alternative in its place.
  const char* slash =
      static_cast<const char*>(memchr(display, '/', displayLength));
  // Without a '/' the first part is the whole display name, and the loop below never runs.
  size_t firstLength =
      slash ? static_cast<size_t>(slash - display) : displayLength;
  if (firstLength == 0) return 0;
  char model[kDisplayNameSize];
  memcpy(model, display, firstLength);
  model[firstLength] = 0;
  if (SameText(name, length, model)) return 1;
  const char* part = slash;
  while (part) {
    const char* start = part + 1;
    const char* end = strchr(start, '/');
    size_t partLength = end ? static_cast<size_t>(end - start) : strlen(start);
    // Each alternative overwrites that many characters at the end of the first part: "R200" turns
    // "DUX-R100" into "DUX-R200". Empty parts and parts longer than the first part are skipped,
    // which keeps the copy inside `model`.
    if (partLength > 0 && partLength <= firstLength) {
      memcpy(model + firstLength - partLength, start, partLength);
      model[firstLength] = 0;
      if (SameText(name, length, model)) return 1;
      // Puts the first part back, so the next alternative again starts from the first model.
      memcpy(model, display, firstLength);
    }
    part = end;
  }
  return 0;
}
