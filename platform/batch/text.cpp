/*
 * Converts device bytes read as Latin-1 into UTF-8, and makes UTF-8 safe for one terminal line by
 * turning control characters and invalid bytes into '?'. It also writes and reads one-line JSON
 * objects and pulls string members out of them. DecodeUtf8 and IsControl serve TerminalSafe alone.
 */
#include "platform/batch/text.h"

#include <cstdint>

namespace {

// Decodes one UTF-8 sequence at s[i]; the code point, or -1 for a byte that
// does not begin a valid sequence (overlong forms and surrogates included).
// *length is the number of bytes taken (1 for a bad byte).
int32_t DecodeUtf8(const std::string& s, size_t i, size_t* length) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  *length = 1;
  int extra;
  int32_t cp;
  if (c < 0x80) return c;
  if (c >= 0xc2 && c <= 0xdf) {
    extra = 1;
    cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    extra = 2;
    cp = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    extra = 3;
    cp = c & 0x07;
  } else {
    return -1;
  }
  // All continuation bytes must lie inside the string; a sequence cut short by the end counts as
  // one bad byte.
  if (i + static_cast<size_t>(extra) >= s.size()) return -1;
  for (int k = 1; k <= extra; ++k) {
    const unsigned char n = static_cast<unsigned char>(s[i + k]);
    if ((n & 0xc0) != 0x80) return -1;
    cp = (cp << 6) | (n & 0x3f);
  }
  // Rejects overlong forms by their smallest legal value per length: 0xe0 0x80 0x80 decodes to 0,
  // below 0x800, so it gives -1.
  static const int32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
    return -1;
  *length = static_cast<size_t>(extra) + 1;
  return cp;
}

bool IsControl(int32_t cp) {
  return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x200e || cp == 0x200f || cp == 0x061c ||
         (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string Latin1ToUtf8(const char* bytes) {
  std::string out;
  if (!bytes) return out;
  for (const char* p = bytes; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // A byte at 0x80 or above becomes two bytes: 0xe9 gives 0xc3 0xa9.
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

std::string Latin1ToUtf8(const std::string& bytes) {
  // Up to the first NUL, as the device's fields are kept.
  return Latin1ToUtf8(bytes.c_str());
}

std::string TerminalSafe(const std::string& utf8, size_t columns) {
  std::string out;
  size_t kept = 0;
  for (size_t i = 0; i < utf8.size();) {
    // Columns count code points, and a bad byte counts as one, so a wide character still takes
    // one.
    if (columns && kept == columns) break;
    size_t length = 1;
    const int32_t cp = DecodeUtf8(utf8, i, &length);
    if (cp < 0 || IsControl(cp))
      out += '?';
    else
      out.append(utf8, i, length);
    i += length;
    ++kept;
  }
  return out;
}

std::string JsonLine(const Json& value) {
  // Compact output, no ASCII escaping, and invalid UTF-8 replaced rather than thrown.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool ParseJsonObject(const std::string& line, Json* out) {
  // Exceptions off: a parse error gives a discarded value instead of throwing.
  Json parsed = Json::parse(line, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  *out = std::move(parsed);
  return true;
}

std::string Str(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>()
                                               : std::string();
}
