// Drives random device texts through the batch program's own output code
// and prints what it made, for check_output.py to judge with Python's own
// JSON parser. For each case, tab-separated lines:
//   in       the five fields' bytes in hex (product, mac, serial, software,
//            hardware)
//   status   the status event as the device's process writes it
//   result   a wrong-product result of that device, as it writes it
//   forward  the status event as the program passes it on after parsing
//   term     the program's result line for a terminal
//   raw      hex of random bytes, then the terminal text made of them
//   rawjson  a JSON line whose string holds those bytes unchecked
//
//   dux-batch-output-fuzz SEED CASES
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/batch/events.h"
#include "platform/batch/view.h"

namespace {

std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Bytes 1 to 255 (a device's field ends at its NUL), with the ones that
// break careless output often: quotes, backslashes, control characters, C1
// controls, bytes above 0x7f that are not UTF-8 on their own.
std::string RandomField(std::mt19937& rng, size_t maxLength) {
  static const unsigned char kNasty[] = {'"',  '\\', '\n', '\r', '\t', 0x1b,
                                         0x7f, 0x85, 0x9b, 0xc0, 0xe2, 0xff,
                                         '/',  0x01, 0x08, 0x0c, 0xa0, 0xc3};
  std::uniform_int_distribution<size_t> length(0, maxLength);
  std::uniform_int_distribution<int> kind(0, 3), any(1, 255),
      nasty(0, sizeof kNasty - 1), printable(0x20, 0x7e);
  std::string s;
  size_t n = length(rng);
  for (size_t i = 0; i < n; ++i) {
    switch (kind(rng)) {
      case 0:
        s += static_cast<char>(kNasty[nasty(rng)]);
        break;
      case 1:
        s += static_cast<char>(printable(rng));
        break;
      default:
        s += static_cast<char>(any(rng));
        break;
    }
  }
  return s;
}

void AppendUtf8(std::string* s, uint32_t cp) {
  if (cp < 0x80) {
    *s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *s += static_cast<char>(0xc0 | (cp >> 6));
    *s += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    *s += static_cast<char>(0xe0 | (cp >> 12));
    *s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *s += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    *s += static_cast<char>(0xf0 | (cp >> 18));
    *s += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    *s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *s += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Text for a terminal: mostly valid UTF-8 (two, three and four bytes, the
// format and separator characters that reorder or break a line among
// them); a third of them with a random field's bytes cut in now and then.
std::string RandomText(std::mt19937& rng, size_t maxLength) {
  static const uint32_t kSpecial[] = {0x85,   0x9b,   0xa0,   0x2028,
                                      0x2029, 0x200e, 0x202e, 0x2066,
                                      0x061c, 0xfeff, 0xfffd, 0x1f600};
  std::uniform_int_distribution<size_t> length(0, maxLength);
  std::uniform_int_distribution<int> kind(0, 5),
      special(0, sizeof kSpecial / sizeof kSpecial[0] - 1);
  std::uniform_int_distribution<uint32_t> two(0x80, 0x7ff),
      three(0x800, 0xffff), four(0x10000, 0x10ffff);
  std::string s;
  size_t n = length(rng);
  const bool dirty = rng() % 3 == 0;  // a third with bytes that break it
  for (size_t i = 0; i < n; ++i) {
    int k = kind(rng);
    if (k == 4 && !dirty) k = 5;
    switch (k) {
      case 0:
        AppendUtf8(&s, two(rng));
        break;
      case 1: {
        uint32_t cp = three(rng);
        AppendUtf8(&s, cp >= 0xd800 && cp <= 0xdfff ? 0x20ac : cp);
        break;
      }
      case 2:
        AppendUtf8(&s, four(rng));
        break;
      case 3:
        AppendUtf8(&s, kSpecial[special(rng)]);
        break;
      case 4:
        s += RandomField(rng, 3);
        break;
      default:
        s += static_cast<char>('a' + i % 26);
        break;
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s SEED CASES\n", argv[0]);
    return 2;
  }
  std::mt19937 rng(static_cast<unsigned>(strtoul(argv[1], nullptr, 10)));
  const long cases = strtol(argv[2], nullptr, 10);
  const std::string device = "127.0.0.2";
  for (long i = 0; i < cases; ++i) {
    DeviceFacts f;
    f.product = RandomField(rng, 127);
    f.mac = RandomField(rng, 127);
    f.serial = RandomField(rng, 127);
    f.softwareVersion = RandomField(rng, 127);
    f.hardwareVersion = RandomField(rng, 127);
    const std::string target = RandomField(rng, 35);
    printf("in\t%s\t%s\t%s\t%s\t%s\t%s\n", Hex(f.product).c_str(),
           Hex(f.mac).c_str(), Hex(f.serial).c_str(),
           Hex(f.softwareVersion).c_str(), Hex(f.hardwareVersion).c_str(),
           Hex(target).c_str());
    const std::string status =
        JsonLine(StatusEvent(device, f, target, i % 2 == 0, i % 3 == 0));
    printf("status\t%s", status.c_str());
    DeviceVerdict v;
    v.code = kCodeWrongProduct;
    v.message = WrongProductMessage(f.product, target);
    v.haveFacts = true;
    v.facts = f;
    const std::string result = JsonLine(ResultEvent(device, v));
    printf("result\t%s", result.c_str());
    Json parsed;
    if (!ParseJsonObject(status.substr(0, status.size() - 1), &parsed)) {
      printf("forward\tunparsable\n");
    } else {
      printf("forward\t%s", JsonLine(parsed).c_str());
    }
    Json parsedResult;
    ParseJsonObject(result.substr(0, result.size() - 1), &parsedResult);
    printf("term\t%s", ResultLine(parsedResult).c_str());
    const std::string raw =
        i % 2 == 0 ? RandomField(rng, 200) : RandomText(rng, 60);
    printf("raw\t%s\t%s\n", Hex(raw).c_str(), TerminalSafe(raw).c_str());
    Json unchecked;
    unchecked["message"] = raw;
    printf("rawjson\t%s", JsonLine(unchecked).c_str());
  }
  return 0;
}
