/*
 * Turns the command line into BatchSettings. ArgReader and NextOption split the arguments into
 * long options and operands the way the GNU tools do, and ParseCommandLine acts on each option as
 * it comes, checking numbers, SHA-256 texts and scan networks on the spot. After the loop it
 * checks which options go together, builds the device list from the operands or an inventory file,
 * and only then reads the password from a file, from standard input or from DUX_PASSWORD.
 * UsageText is separate: it only builds the help text.
 */
#include "platform/batch/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/batch/address.h"
#include "platform/batch/fleet.h"
#include "platform/batch/scan_list.h"
#include "platform/batch/system.h"

namespace {

// The Digest fields of the wizard's password dialog take 126 characters.
constexpr size_t kMaxCredential = 126;
// The length limit handed to the readers of a password line. It is well above kMaxCredential, so a
// line that is too long is still read and then refused by its length.
constexpr size_t kMaxFileLine = 4096;
// The most that --canary and --max-failures take.
constexpr long kMaxDeviceCount = 1000000;

// The ids start at 1000 and follow in order. kOptions maps each option name to exactly one of
// them.
enum OptionId {
  kOptLocalAddress = 1000,
  kOptInventory,
  kOptUser,
  kOptPasswordFile,
  kOptPasswordStdin,
  kOptCheck,
  kOptForce,
  kOptJson,
  kOptJobs,
  kOptReport,
  kOptTimeout,
  kOptHelp,
  kOptVersion,
  kOptImage,
  kOptTransitionImage,
  kOptShowImage,
  kOptTestImage,
  kOptScan,
  kOptImageSha256,
  kOptTransitionImageSha256,
  kOptCanary,
  kOptMaxFailures,
  kOptPassword,  // refused: it would show in the process list
};

// The name is stored without the leading "--". takesValue decides whether the text after '=' or
// the next argument is taken as the value.
struct LongOption {
  const char* name;
  bool takesValue;
  OptionId id;
};

// Prefix matching depends on these names. "--image" matches "image" exactly and is taken, but
// "--ima" is a prefix of both "image" and "image-sha256" and is refused as ambiguous. Likewise
// "--pass" names three options, while "--password-f" names only password-file.
const LongOption kOptions[] = {
    {"local-address", true, kOptLocalAddress},
    {"inventory", true, kOptInventory},
    {"user", true, kOptUser},
    {"password-file", true, kOptPasswordFile},
    {"password-stdin", false, kOptPasswordStdin},
    {"check", false, kOptCheck},
    {"force", false, kOptForce},
    {"json", false, kOptJson},
    {"jobs", true, kOptJobs},
    {"report", true, kOptReport},
    {"timeout", true, kOptTimeout},
    {"help", false, kOptHelp},
    {"version", false, kOptVersion},
    {"image", true, kOptImage},
    {"transition-image", true, kOptTransitionImage},
    {"show-image", false, kOptShowImage},
    {"test-image", false, kOptTestImage},
    {"scan", true, kOptScan},
    {"image-sha256", true, kOptImageSha256},
    {"transition-image-sha256", true, kOptTransitionImageSha256},
    {"canary", true, kOptCanary},
    {"max-failures", true, kOptMaxFailures},
    {"password", true, kOptPassword},
};

// The command line as the GNU tools read it: long options only, each
// "--name VALUE" or "--name=VALUE", a name shortened to any prefix that
// names one option alone; the operands (the devices) anywhere among them,
// unless POSIXLY_CORRECT is set (then the first operand ends the options);
// "--" ends the options.
struct ArgReader {
  // argc and argv are the ones main received.
  int argc = 0;
  char** argv = nullptr;
  // Starts at 1 to skip argv[0], the program's name.
  int next = 1;
  // Set when POSIXLY_CORRECT is set: the first operand then ends the options.
  bool inOrder = false;
  // Filled both in the loop and by the trailing sweep in NextOption.
  std::vector<std::string> operands;
  // After a value is read from its own argument, this holds the value rather than the option.
  std::string last;  // the argument read last, as given
};

// kArgEnd means there are no more options; any arguments left have already been moved into
// operands.
enum ArgKind { kArgEnd, kArgOption, kArgNoValue, kArgUnwanted, kArgUnknown };

// The next option: its id and value. kArgNoValue: an option that takes a
// value found none; kArgUnwanted: "--check=1"; kArgUnknown: an option that
// names none, or more than one, of ours (`unknown` is how to name it).
ArgKind NextOption(ArgReader* r, OptionId* id, std::string* value,
                   std::string* unknown) {
  // Cleared so that an option without a value always leaves it empty.
  value->clear();
  while (r->next < r->argc) {
    // next is advanced before the argument is examined, so each argument is read exactly once.
    const std::string arg = r->argv[r->next++];
    r->last = arg;
    // Breaking here sends control to the sweep below, which makes every later argument an operand,
    // even one that starts with "--".
    if (arg == "--") break;
    // A lone "-" and any argument that does not start with '-' are operands. With inOrder, the
    // break hands the rest of the arguments to the sweep as operands.
    if (arg.size() < 2 || arg[0] != '-') {
      r->operands.push_back(arg);
      if (r->inOrder) break;
      continue;
    }
    // Only the first letter is named, so "-abc" is reported as "-a".
    if (arg[1] != '-') {  // no option of one letter
      *unknown = std::string("-") + arg[1];
      return kArgUnknown;
    }
    // The name is the text between "--" and the first '='. For example, "--jobs=4" gives the name
    // "jobs" and the value "4".
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(
        2, equals == std::string::npos ? std::string::npos : equals - 2);
    const LongOption* found = nullptr;
    int prefixes = 0;
    // An exact match wins at once and resets the count to 1. Otherwise each option that the name
    // is a prefix of adds one. An empty name, as in "--=x", is a prefix of every option and so
    // counts as ambiguous.
    for (const LongOption& o : kOptions) {
      if (name == o.name) {
        found = &o;
        prefixes = 1;
        break;
      }
      if (std::string(o.name).compare(0, name.size(), name) == 0) {
        found = &o;
        ++prefixes;
      }
    }
    if (!found || prefixes > 1) {
      *unknown = arg;
      return kArgUnknown;
    }
    *id = found->id;
    if (equals != std::string::npos) {
      // "--jobs=" yields an empty value with kArgOption. The per-option checks later refuse empty
      // values where one is needed.
      if (!found->takesValue) return kArgUnwanted;
      *value = arg.substr(equals + 1);
      return kArgOption;
    }
    if (!found->takesValue) return kArgOption;
    // The next argument is taken whatever it looks like, so "--user --json" sets the user to
    // "--json".
    if (r->next >= r->argc) return kArgNoValue;
    *value = r->argv[r->next++];
    r->last = *value;
    return kArgOption;
  }
  // Reached at "--", at the first operand under inOrder, or when the arguments run out. In the
  // last case the loop adds nothing.
  for (; r->next < r->argc; ++r->next) r->operands.push_back(r->argv[r->next]);
  return kArgEnd;
}

// Accepts digits only, between 1 and 9 of them, so there is no sign, space or '+'. Nine digits
// cannot overflow a long in strtol. "007" is read as 7.
bool ParseNumber(const char* text, long low, long high, long* out) {
  if (!*text || strlen(text) > 9) return false;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  long v = strtol(text, nullptr, 10);
  if (v < low || v > high) return false;
  *out = v;
  return true;
}

// A SHA-256 as 64 hexadecimal digits, in either case; lowercase in `out`.
bool ParseSha256(const std::string& text, std::string* out) {
  // Exactly 64 characters. Uppercase A to F is lowered first, and any other character, including
  // other letters, refuses the text.
  if (text.size() != 64) return false;
  std::string lower;
  for (char c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    lower += c;
  }
  *out = lower;
  return true;
}

// On a match, canonical gets the address as DottedQuad writes it, not the text as given. On
// failure canonical is left unchanged.
bool IsLocalAddress(const std::string& text,
                    const std::vector<uint32_t>& localAddresses,
                    std::string* canonical) {
  uint32_t a = 0;
  if (!ParseDottedQuad(text, &a)) return false;
  for (uint32_t l : localAddresses) {
    if (l == a) {
      *canonical = DottedQuad(a);
      return true;
    }
  }
  return false;
}

// Gives the reason IsLocalAddress refused a text: either it does not parse, or it is not in the
// offered list. The list is printed comma-separated, or as "none" when it is empty.
std::string LocalAddressProblem(const std::string& text,
                                const std::vector<uint32_t>& localAddresses) {
  uint32_t a = 0;
  if (!ParseDottedQuad(text, &a))
    return "bad local address '" + text + "' (a dotted quad such as 10.1.0.5)";
  std::string offered;
  for (uint32_t l : localAddresses)
    offered += (offered.empty() ? "" : ", ") + DottedQuad(l);
  return "local address " + text +
         " is not among this computer's addresses that the wizard offers (" +
         (offered.empty() ? std::string("none") : offered) + ")";
}

// A password file that others may read only adds a warning. The caller decides what to do with the
// warnings.
bool ReadPasswordFile(const std::string& path, std::string* password,
                      std::string* error, std::vector<std::string>* warnings) {
  bool tooLong = false, othersMayRead = false;
  std::string problem;
  if (!SysReadFirstLineOfFile(path, kMaxFileLine, password, &tooLong,
                              &othersMayRead, &problem)) {
    *error = "--password-file: cannot read " + path + ": " + problem;
    return false;
  }
  if (othersMayRead)
    warnings->push_back("warning: the password file " + path +
                        " may be read by group or others (chmod 600 " + path +
                        ")");
  // An editor's UTF-8 byte order mark is no part of the password.
  if (password->compare(0, 3, "\xEF\xBB\xBF") == 0) password->erase(0, 3);
  // tooLong comes from the reader. The length check runs after the byte order mark is removed, so
  // a mark in front of a 126-character password does not count against it.
  if (tooLong || password->size() > kMaxCredential) {
    *error = "--password-file: the first line of " + path +
             " is longer than 126 characters";
    return false;
  }
  // This also catches a first line that held nothing but a byte order mark.
  if (password->empty()) {
    *error = "--password-file: the first line of " + path + " is empty";
    return false;
  }
  return true;
}

// From a terminal with a prompt, without echo; an ending signal meanwhile
// ends the program, the terminal's echo given back.
bool ReadPasswordStdin(std::string* password, std::string* error) {
  // The line is read with the kMaxFileLine limit, then checked against the 126-character
  // credential limit.
  if (!SysReadSecretLine(kMaxFileLine, password) ||
      password->size() > kMaxCredential) {
    *error = "--password-stdin: the password is longer than 126 characters";
    return false;
  }
  if (password->empty()) {
    *error = "--password-stdin: no password on standard input";
    return false;
  }
  return true;
}

// The variable's value is wiped where the process keeps its environment,
// so that it does not show in /proc/PID/environ of this process and of the
// devices' processes from now on.
bool TakePasswordFromEnvironment(std::string* password, std::string* error) {
  // An unset or empty variable is no error. The password stays as it was, which is empty on this
  // path.
  char* value = getenv("DUX_PASSWORD");
  if (!value || !*value) return true;
  *password = value;
  // Wipes the bytes that getenv points at, after the password has been copied. It runs before the
  // length check, so a value that is refused is wiped too.
  memset(value, 0, strlen(value));
  if (password->size() > kMaxCredential) {
    *error = "DUX_PASSWORD: the password is longer than 126 characters";
    return false;
  }
  return true;
}

// Stops at the first problem it finds, with an error of the form "path:line: reason". Lines are
// read in fgets chunks that are joined in pending until a newline or the end of the file.
bool ReadInventory(const std::string& path,
                   const std::vector<uint32_t>& localAddresses,
                   const std::string& defaultLocal,
                   std::vector<BatchDevice>* devices, std::string* error) {
  FILE* f = SysOpenForReading(path);
  if (!f) {
    *error = "--inventory: cannot read " + path + ": " + strerror(errno);
    return false;
  }
  // Records the line each address first appeared on, so a duplicate error can name that line.
  std::map<uint32_t, int> seen;  // address -> line
  char buffer[1024];
  int lineNumber = 0;
  bool ok = true;
  std::string pending;
  while (ok && fgets(buffer, sizeof buffer, f)) {
    pending += buffer;
    // A last line without a newline at the end of the file is still taken. A line of 5000 bytes is
    // read in 1023-byte chunks: after four chunks pending holds 4092 bytes, under 4096, so reading
    // goes on; after the fifth it holds 5115 and the line is refused.
    if (pending.back() != '\n' && !feof(f)) {
      if (pending.size() < 4096) continue;
      *error = path + ":" + std::to_string(lineNumber + 1) + ": line too long";
      ok = false;
      break;
    }
    ++lineNumber;
    std::string line = pending;
    pending.clear();
    // The encoding checks apply to the first line only.
    if (lineNumber == 1) {
      // Windows' editors and PowerShell mark their UTF-8 with a byte order
      // mark, which is no part of the first address; PowerShell 5's '>'
      // writes UTF-16, which no line of it could be read as.
      if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
      // FF FE and FE FF are the UTF-16 byte order marks, in little-endian and big-endian order.
      if (line.compare(0, 2, "\xFF\xFE") == 0 ||
          line.compare(0, 2, "\xFE\xFF") == 0) {
        *error = "--inventory: " + path +
                 " is UTF-16 text: save it as UTF-8 or ASCII (in PowerShell: "
                 "| Set-Content -Encoding utf8)";
        ok = false;
        break;
      }
    }
    const std::string where = path + ":" + std::to_string(lineNumber) + ": ";
    // A '#' anywhere ends the line's content, including one inside a field.
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::vector<std::string> fields;
    size_t i = 0;
    // Fields are split on whitespace. Blank lines and comment-only lines give no fields and are
    // skipped.
    while (i < line.size()) {
      while (i < line.size() && isspace(static_cast<unsigned char>(line[i])))
        ++i;
      size_t start = i;
      while (i < line.size() && !isspace(static_cast<unsigned char>(line[i])))
        ++i;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    if (fields.empty()) continue;
    if (fields.size() > 2) {
      *error = where + "expected ADDRESS [LOCAL_ADDRESS], found " +
               std::to_string(fields.size()) + " fields";
      ok = false;
      break;
    }
    uint32_t a = 0;
    if (!ParseDottedQuad(fields[0], &a)) {
      *error = where + "bad device address '" + fields[0] +
               "' (a dotted quad such as 10.1.0.123)";
      ok = false;
      break;
    }
    // Duplicates are compared by parsed address, not by text.
    if (seen.count(a)) {
      *error = where + "device " + fields[0] + " is already on line " +
               std::to_string(seen[a]);
      ok = false;
      break;
    }
    seen[a] = lineNumber;
    BatchDevice d;
    d.address = fields[0];
    // Every device gets the default local address unless its line gives a second field.
    d.localAddress = defaultLocal;
    if (fields.size() == 2 &&
        !IsLocalAddress(fields[1], localAddresses, &d.localAddress)) {
      *error = where + LocalAddressProblem(fields[1], localAddresses);
      ok = false;
      break;
    }
    devices->push_back(d);
  }
  // ferror tells a read error apart from the normal end of the file that ended the loop.
  if (ok && ferror(f)) {
    *error = "--inventory: cannot read " + path + ": " + strerror(errno);
    ok = false;
  }
  // The file is closed on every path once it has been opened.
  fclose(f);
  // An inventory that holds only comments and blank lines is refused.
  if (ok && devices->empty()) {
    *error = "--inventory: " + path + " lists no device";
    ok = false;
  }
  return ok;
}

}  // namespace

// Apart from the program name, only the default timeout and kCheckTimeoutSeconds are filled in.
// The limits in the text (100 jobs, 4096 addresses, 126 characters) are written out literally
// beside the constants they describe.
std::string UsageText(const std::string& program, int defaultTimeout) {
  return "usage: " + program + " [options] ADDRESS...\n" + "       " + program +
         " [options] --inventory FILE\n" + "       " + program +
         " [options] --scan NETWORK...\n" +
         "Upgrades the firmware of DUX devices on the local network without a\n"
         "person at the keys, up to --jobs devices at once, each in a process\n"
         "of its own that runs the wizard and answers its dialogs.\n"
         "\n"
         "Devices:\n"
         "  --inventory FILE       one device a line: ADDRESS "
         "[LOCAL_ADDRESS]; '#'\n"
         "                         starts a comment\n"
         "  --scan NETWORK         find the devices of A.B.C.D/N (N 20 to 32; "
         "repeatable,\n"
         "                         4096 addresses at most) and read each "
         "one's status\n"
         "                         page as --check does; prints one "
         "inventory line a\n"
         "                         device: ADDRESS  # PRODUCT VERSION MAC "
         "SERIAL\n"
         "  --local-address A      this computer's address that faces the "
         "devices\n"
         "                         (default: the one the wizard preselects)\n"
         "\n"
         "Password (never on the command line, where the process list would "
         "show it):\n"
         "  --user NAME            Digest user (default admin)\n"
         "  --password-file F      the first line of F\n"
         "  --password-stdin       the first line of standard input\n"
         "                         without either: the environment variable\n"
         "                         DUX_PASSWORD\n"
         "\n"
         "What to do:\n"
         "  --check                read each status page and report whether "
         "the device\n"
         "                         needs this firmware; send no trigger\n"
         "  --force                upgrade also a device that runs this "
         "firmware already\n"
         "                         or reports another product; take a "
         "transition\n"
         "                         image newer than the target as given\n"
         "  --jobs N               devices at once, 1 to 100 (default 10; "
         "a scan's\n"
         "                         status reads: 256)\n"
         "  --timeout S            end a device's run after S seconds "
         "(default " +
         std::to_string(defaultTimeout) +
         ":\n"
         "                         the flash wait and 5 minutes per image, "
         "and 5 more;\n"
         "                         with --check " +
         std::to_string(kCheckTimeoutSeconds) +
         ")\n"
         "  --canary N             run the first N devices alone first; the "
         "others start\n"
         "                         only if each of them ended upgraded or "
         "current,\n"
         "                         otherwise they end skipped\n"
         "  --max-failures N       start no new device once N devices failed "
         "after they\n"
         "                         were told to fetch the image; the others "
         "end skipped\n"
         "\n"
         "Firmware:\n"
         "  --image FILE           send the image of FILE, not the one this "
         "program\n"
         "                         carries: the maker's image file, or a "
         "Windows\n"
         "                         build of this program (its images); the "
         "product,\n"
         "                         flash wait and fleet rules follow it\n"
         "  --transition-image F   with --image: deliver the image of F "
         "first, then\n"
         "                         the target image (of its product, "
         "older)\n"
         "  --image-sha256 HEX     run only if the target image has this "
         "SHA-256\n"
         "                         (else status 64, before any device); "
         "checked by\n"
         "                         --show-image too\n"
         "  --transition-image-sha256 HEX  the same for the transition image\n"
         "  --show-image           print the source, product, version, size "
         "and\n"
         "                         SHA-256 of each image a run would send; "
         "no device\n"
         "  --test-image           send the synthetic test image, this "
         "program's or\n"
         "                         of --image (for the simulated device "
         "only)\n"
         "\n"
         "Output:\n"
         "  --json                 one JSON object a line on standard output\n"
         "  --report FILE          the results of all devices as one JSON "
         "document\n"
         "  --help                 this text\n"
         "  --version              the program's version, product and "
         "firmware\n"
         "\n"
         "Exit status: 0 a device was upgraded (with --check: needs the "
         "upgrade),\n"
         "1 a device failed, 2 nothing to do (every device runs this "
         "firmware),\n"
         "64 a usage error. --scan: 0 a device was found, 1 none.\n";
}

// Fills s in place and collects warnings. Help and version are returned as soon as they are met,
// so "--help --bogus" prints the help and the later argument is never read.
ParseOutcome ParseCommandLine(int argc, char** argv,
                              const std::vector<uint32_t>& localAddresses,
                              BatchSettings* s, std::string* error,
                              std::vector<std::string>* warnings) {
  std::string inventory, passwordFile, localAddress;
  bool passwordStdin = false, haveInventory = false, haveLocal = false;
  ArgReader args;
  args.argc = argc;
  args.argv = argv;
  // POSIXLY_CORRECT counts as set with any value, even an empty one.
  args.inOrder = getenv("POSIXLY_CORRECT") != nullptr;
  for (;;) {
    OptionId c = kOptHelp;
    std::string value, unknown;
    const ArgKind kind = NextOption(&args, &c, &value, &unknown);
    if (kind == kArgEnd) break;
    if (kind == kArgNoValue) {
      *error = args.last + ": needs a value";
      return kParsedError;
    }
    if (kind == kArgUnwanted) {
      *error = args.last + ": takes no value";
      return kParsedError;
    }
    if (kind == kArgUnknown) {
      *error = "unknown option '" + unknown + "'";
      return kParsedError;
    }
    // n is shared by all the numeric options.
    long n = 0;
    switch (c) {
      case kOptLocalAddress:
        localAddress = value;
        haveLocal = true;
        break;
      case kOptInventory:
        inventory = value;
        haveInventory = true;
        break;
      case kOptUser:
        // The same 126-character limit as the password, the most the wizard's Digest fields take.
        if (value.empty() || value.size() > kMaxCredential) {
          *error = "--user: a name of 1 to 126 characters";
          return kParsedError;
        }
        s->user = value;
        break;
      case kOptPasswordFile:
        passwordFile = value;
        if (value.empty()) {
          *error = "--password-file: expected a file name";
          return kParsedError;
        }
        break;
      case kOptPasswordStdin:
        passwordStdin = true;
        break;
      case kOptCheck:
        s->check = true;
        break;
      case kOptForce:
        s->force = true;
        break;
      case kOptJson:
        s->json = true;
        break;
      case kOptJobs:
        if (!ParseNumber(value.c_str(), 1, kMaxJobs, &n)) {
          *error =
              "--jobs: expected a number from 1 to 100, got '" + value + "'";
          return kParsedError;
        }
        s->jobs = static_cast<int>(n);
        s->jobsGiven = true;
        break;
      case kOptReport:
        if (value.empty()) {
          *error = "--report: expected a file name";
          return kParsedError;
        }
        s->reportPath = value;
        break;
      case kOptTimeout:
        // 86400 seconds is one day.
        if (!ParseNumber(value.c_str(), 1, 86400, &n)) {
          *error = "--timeout: expected seconds from 1 to 86400, got '" +
                   value + "'";
          return kParsedError;
        }
        s->timeoutSeconds = static_cast<int>(n);
        break;
      case kOptImage:
      case kOptTransitionImage:
        if (value.empty()) {
          *error = args.last + ": expected a file name";
          return kParsedError;
        }
        (c == kOptImage ? s->imagePath : s->transitionImagePath) = value;
        break;
      case kOptImageSha256:
      case kOptTransitionImageSha256:
        if (!ParseSha256(value, c == kOptImageSha256
                                    ? &s->imageSha256
                                    : &s->transitionImageSha256)) {
          *error =
              std::string(c == kOptImageSha256 ? "--image-sha256"
                                               : "--transition-image-sha256") +
              ": expected a SHA-256 of 64 hexadecimal digits, got '" + value +
              "'";
          return kParsedError;
        }
        break;
      case kOptCanary:
      case kOptMaxFailures:
        // canary and maxFailures stay at 0 when their option is not given, which the scan check
        // below relies on.
        if (!ParseNumber(value.c_str(), 1, kMaxDeviceCount, &n)) {
          *error =
              std::string(c == kOptCanary ? "--canary" : "--max-failures") +
              ": expected a number of devices from 1 to 1000000, got '" +
              value + "'";
          return kParsedError;
        }
        (c == kOptCanary ? s->canary : s->maxFailures) = static_cast<int>(n);
        break;
      case kOptShowImage:
        s->showImage = true;
        break;
      case kOptTestImage:
        s->testImage = true;
        break;
      case kOptScan: {
        ScanNetwork network;
        if (!ParseScanNetwork(value, &network, error)) return kParsedError;
        // Networks that overlap count their union, as the scan probes it.
        std::vector<ScanNetwork> all = s->networks;
        all.push_back(network);
        const size_t total = ScanAddressCount(all);
        // A /20 network alone holds 4096 addresses.
        if (total > kMaxScanAddresses) {
          *error = "--scan: the networks hold " + std::to_string(total) +
                   " addresses, more than the 4096 of one run";
          return kParsedError;
        }
        s->networks.push_back(network);
        break;
      }
      case kOptHelp:
        // Any value or combination checks that come later are never reached.
        return kParsedHelp;
      case kOptVersion:
        return kParsedVersion;
      case kOptPassword:
        *error =
            "--password: not taken on the command line, where the process "
            "list shows it; use --password-file, --password-stdin or "
            "DUX_PASSWORD";
        return kParsedError;
    }
  }
  // These combination checks run after the loop, so they hold whatever order the options came in.
  if (!passwordFile.empty() && passwordStdin) {
    *error =
        "--password-stdin: give the password either from a file or on "
        "standard input, not both";
    return kParsedError;
  }
  if (!s->transitionImagePath.empty() && s->imagePath.empty()) {
    *error = "--transition-image: goes with --image FILE, the target image";
    return kParsedError;
  }
  // What would be sent, without any device.
  if (s->showImage && args.operands.empty() && !haveInventory)
    return kParsedRun;
  // Reached only when there are devices or an inventory, or when --show-image was not given. A
  // bare --show-image skips the local address, device and password steps below. defaultLocal stays
  // empty when --local-address is not given.
  std::string defaultLocal;
  if (haveLocal &&
      !IsLocalAddress(localAddress, localAddresses, &defaultLocal)) {
    *error =
        "--local-address: " + LocalAddressProblem(localAddress, localAddresses);
    return kParsedError;
  }
  // Operands and an inventory each conflict with --scan.
  if (!s->networks.empty() && (haveInventory || !args.operands.empty())) {
    *error = "--scan: give either networks to scan or the devices, not both";
    return kParsedError;
  }
  if (!s->networks.empty() && (s->canary > 0 || s->maxFailures > 0)) {
    *error = std::string(s->canary > 0 ? "--canary" : "--max-failures") +
             ": goes with an upgrade; a scan sends no image";
    return kParsedError;
  }
  // A scan always runs as a check. Its local address is the one --local-address gave, or empty.
  if (!s->networks.empty()) {
    s->check = true;  // a scan changes nothing
    s->scanLocalAddress = defaultLocal;
  } else if (haveInventory && !args.operands.empty()) {
    *error =
        "--inventory: give the devices either as arguments or in the "
        "inventory, not both";
    return kParsedError;
  }
  if (!s->networks.empty()) {
    // The devices are found by the scan.
  } else if (haveInventory) {
    if (!ReadInventory(inventory, localAddresses, defaultLocal, &s->devices,
                       error))
      return kParsedError;
  } else {
    if (args.operands.empty()) {
      *error = "no device: give ADDRESS... or --inventory FILE";
      return kParsedError;
    }
    // Operands are compared by parsed address, not by text. Each device keeps its operand text as
    // given.
    std::map<uint32_t, bool> seen;
    for (const std::string& operand : args.operands) {
      uint32_t a = 0;
      if (!ParseDottedQuad(operand, &a)) {
        *error = "bad device address '" + operand +
                 "' (a dotted quad such as 10.1.0.123)";
        return kParsedError;
      }
      if (seen[a]) {
        *error = "device " + operand + " is given twice";
        return kParsedError;
      }
      seen[a] = true;
      s->devices.push_back(BatchDevice{operand, defaultLocal});
    }
  }
  // The sources are tried in order: file, then standard input, then DUX_PASSWORD, which is read
  // only when neither option was given. Reading the password last means a usage error never
  // prompts for it on standard input.
  if (!passwordFile.empty()) {
    if (!ReadPasswordFile(passwordFile, &s->password, error, warnings))
      return kParsedError;
  } else if (passwordStdin) {
    if (!ReadPasswordStdin(&s->password, error)) return kParsedError;
  } else if (!TakePasswordFromEnvironment(&s->password, error)) {
    return kParsedError;
  }
  // An unset or empty DUX_PASSWORD reaches this point without an error and leaves havePassword
  // false.
  s->havePassword = !s->password.empty();
  return kParsedRun;
}
