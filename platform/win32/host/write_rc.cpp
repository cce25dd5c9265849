// Writes the resource script of the Windows build: the dialog templates from
// the one table of dialogs that every frontend uses (so that no control,
// text or position can differ between platforms), the program's icon, the
// manifest, the version resource and the firmware images.
//
//   dux-write-rc --output FILE.rc --icon FILE.ico --manifest FILE
//                --version MAJOR.MINOR.PATCH --target IMAGE
//                [--transition IMAGE]
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dialog_template.h"
#include "resources/dialog_ids.h"

namespace {

constexpr int kTargetImageResource = 726;
constexpr int kTransitionImageResource = 319;
// Where an image's header keeps its version text: NUL-terminated, before the
// header's end.
constexpr long kVersionOffset = 92;
constexpr long kHeaderSize = 128;

// A resource-compiler string literal.
std::string Quote(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '"':
        out += "\"\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += *p;
    }
  }
  return out + "\"";
}

const char* Alignment(uint8_t flags, const char* left, const char* right,
                      const char* center) {
  if (flags & kCtlAlignRight) return right;
  if (flags & kCtlAlignCenter) return center;
  return left;
}

// The window class and style of one control; false for a kind or flag this
// tool does not know.
bool ClassAndStyle(const PlatControlTemplate& c, std::string* cls,
                   std::string* style) {
  std::string s = "WS_CHILD | WS_VISIBLE";
  switch (c.kind) {
    case kCtlPushButton:
      *cls = "BUTTON";
      s += " | BS_PUSHBUTTON";
      break;
    case kCtlDefaultButton:
      *cls = "BUTTON";
      s += " | BS_DEFPUSHBUTTON";
      break;
    case kCtlTextArea:
      *cls = "EDIT";
      s += " | ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL";
      break;
    case kCtlReadOnlyBox:
      *cls = "EDIT";
      s += std::string(" | ") +
           Alignment(c.flags, "ES_LEFT", "ES_RIGHT", "ES_CENTER") +
           " | ES_READONLY | ES_AUTOHSCROLL";
      break;
    case kCtlEntryBox:
      *cls = "EDIT";
      s += " | ES_LEFT | ES_AUTOHSCROLL";
      break;
    case kCtlPasswordBox:
      *cls = "EDIT";
      s += " | ES_LEFT | ES_PASSWORD | ES_AUTOHSCROLL";
      break;
    case kCtlLabel:
      *cls = "STATIC";
      s += std::string(" | ") +
           Alignment(c.flags, "SS_LEFT", "SS_RIGHT", "SS_CENTER") +
           " | WS_GROUP";
      break;
    case kCtlIcon:
      if (c.iconId <= 0) return false;
      *cls = "STATIC";
      s += " | SS_ICON";
      break;
    case kCtlAddress:
      *cls = "SysIPAddress32";
      break;
    case kCtlDropDownList:
      *cls = "COMBOBOX";
      s += " | CBS_DROPDOWNLIST | WS_VSCROLL";
      break;
    case kCtlProgressBar:
      *cls = "msctls_progress32";
      break;
    default:
      return false;
  }
  if (c.flags & ~(kCtlTabStop | kCtlBorder | kCtlAlignRight | kCtlAlignCenter))
    return false;
  if (c.flags & kCtlTabStop) s += " | WS_TABSTOP";
  if (c.flags & kCtlBorder) s += " | WS_BORDER";
  *style = s;
  return true;
}

bool WriteDialog(FILE* out, const PlatDialogTemplate& d) {
  fprintf(out, "%d DIALOGEX 0, 0, %d, %d\n", d.id, d.width, d.height);
  fprintf(out,
          "STYLE WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | "
          "DS_SETFONT\n");
  fprintf(out, "CAPTION %s\n", Quote(d.caption).c_str());
  fprintf(out, "FONT 8, \"MS Sans Serif\"\nBEGIN\n");
  for (int i = 0; i < d.controlCount; ++i) {
    const PlatControlTemplate& c = d.controls[i];
    std::string cls, style;
    if (!ClassAndStyle(c, &cls, &style)) {
      fprintf(stderr, "dialog %d: control %d of unknown kind or flags\n", d.id,
              i);
      return false;
    }
    // An icon control names its icon resource by number.
    std::string text =
        c.kind == kCtlIcon ? std::to_string(c.iconId) : Quote(c.text);
    fprintf(out, "  CONTROL %s, %d, \"%s\", %s, %d, %d, %d, %d\n", text.c_str(),
            c.id, cls.c_str(), style.c_str(), c.x, c.y, c.width, c.height);
  }
  fprintf(out, "END\n\n");
  return true;
}

// The version text in the header of `image`, or false (with a message) when
// the file cannot be read, the text has no NUL before the header's end or
// holds a byte that is not printable ASCII.
bool ReadImageVersion(const char* image, std::string* version) {
  FILE* f = fopen(image, "rb");
  if (!f) {
    perror(image);
    return false;
  }
  char field[kHeaderSize - kVersionOffset];
  size_t got = 0;
  if (fseek(f, kVersionOffset, SEEK_SET) == 0)
    got = fread(field, 1, sizeof field, f);
  fclose(f);
  const char* end = static_cast<const char*>(memchr(field, 0, got));
  if (!end) {
    fprintf(stderr, "%s: no NUL-terminated version text at header offset %ld\n",
            image, kVersionOffset);
    return false;
  }
  for (const char* p = field; p < end; ++p) {
    if (*p < 0x20 || *p > 0x7e) {
      fprintf(stderr, "%s: the version text holds byte 0x%02x\n", image,
              static_cast<unsigned char>(*p));
      return false;
    }
  }
  version->assign(field, static_cast<size_t>(end - field));
  return true;
}

// MAJOR.MINOR.PATCH, each a number from 0 to 65535.
bool ParseVersion(const char* text, unsigned parts[3]) {
  char tail = 0;
  return sscanf(text, "%5u.%5u.%5u%c", &parts[0], &parts[1], &parts[2],
                &tail) == 3 &&
         parts[0] <= 65535 && parts[1] <= 65535 && parts[2] <= 65535;
}

// The version resource: the program's version as numbers and texts, and the
// version of the firmware it carries as a comment.
void WriteVersionInfo(FILE* out, const unsigned v[3],
                      const std::string& firmware) {
  char dotted[32];
  snprintf(dotted, sizeof dotted, "%u.%u.%u", v[0], v[1], v[2]);
  std::string comment = "Carries DUX firmware version " + firmware;
  fprintf(out,
          "1 VERSIONINFO\n"
          "FILEVERSION %u,%u,%u,0\n"
          "PRODUCTVERSION %u,%u,%u,0\n"
          "FILEFLAGSMASK VS_FFI_FILEFLAGSMASK\n"
          "FILEFLAGS 0\n"
          "FILEOS VOS_NT_WINDOWS32\n"
          "FILETYPE VFT_APP\n"
          "FILESUBTYPE VFT2_UNKNOWN\n"
          "BEGIN\n"
          "  BLOCK \"StringFileInfo\"\n"
          "  BEGIN\n"
          "    BLOCK \"040904E4\"\n"  // US English, Windows-1252
          "    BEGIN\n",
          v[0], v[1], v[2], v[0], v[1], v[2]);
  const char* const fields[][2] = {
      {"CompanyName", "dux-upgrade developers"},
      {"FileDescription", "DUX Firmware Upgrade Wizard"},
      {"FileVersion", dotted},
      {"InternalName", "dux-upgrade"},
      {"LegalCopyright",
       "Copyright (c) 2026 dux-upgrade developers, MIT licence"},
      {"OriginalFilename", "dux-upgrade.exe"},
      {"ProductName", "DUX Firmware Upgrade"},
      {"ProductVersion", dotted},
      {"Comments", comment.c_str()},
  };
  for (const auto& f : fields)
    fprintf(out, "      VALUE \"%s\", %s\n", f[0], Quote(f[1]).c_str());
  fprintf(out,
          "    END\n"
          "  END\n"
          "  BLOCK \"VarFileInfo\"\n"
          "  BEGIN\n"
          "    VALUE \"Translation\", 0x409, 1252\n"
          "  END\n"
          "END\n\n");
}

void Usage() {
  fprintf(stderr,
          "usage: dux-write-rc --output FILE.rc --icon FILE.ico "
          "--manifest FILE --version MAJOR.MINOR.PATCH --target IMAGE "
          "[--transition IMAGE]\n");
}

}  // namespace

int main(int argc, char** argv) {
  const char* output = nullptr;
  const char* icon = nullptr;
  const char* manifest = nullptr;
  const char* version = nullptr;
  const char* target = nullptr;
  const char* transition = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char** slot = nullptr;
    if (!strcmp(argv[i], "--output")) slot = &output;
    if (!strcmp(argv[i], "--icon")) slot = &icon;
    if (!strcmp(argv[i], "--manifest")) slot = &manifest;
    if (!strcmp(argv[i], "--version")) slot = &version;
    if (!strcmp(argv[i], "--target")) slot = &target;
    if (!strcmp(argv[i], "--transition")) slot = &transition;
    if (!slot || i + 1 >= argc) {
      Usage();
      return 2;
    }
    *slot = argv[++i];
  }
  unsigned parts[3];
  if (!output || !icon || !manifest || !version || !target ||
      !ParseVersion(version, parts)) {
    Usage();
    return 2;
  }
  std::string firmware;
  if (!ReadImageVersion(target, &firmware)) return 1;
  FILE* out = fopen(output, "w");
  if (!out) {
    perror(output);
    return 1;
  }
  fprintf(out,
          "// Generated by dux-write-rc from the dialog table; do not edit.\n"
          "#include <windows.h>\n#include <commctrl.h>\n\n");
  fprintf(out, "CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST %s\n",
          Quote(manifest).c_str());
  fprintf(out, "%d ICON %s\n", kProgramIconId, Quote(icon).c_str());
  WriteVersionInfo(out, parts, firmware);
  fprintf(out, "%d DUX_FIRMWARE %s\n", kTargetImageResource,
          Quote(target).c_str());
  if (transition)
    fprintf(out, "%d DUX_FIRMWARE %s\n", kTransitionImageResource,
            Quote(transition).c_str());
  fprintf(out, "\n");
  const PlatDialogTemplate* const* list = nullptr;
  int count = ListDialogTemplates(&list);
  bool ok = count > 0;
  for (int i = 0; ok && i < count; ++i) ok = WriteDialog(out, *list[i]);
  if (fclose(out) != 0 || !ok) {
    remove(output);
    return 1;
  }
  return 0;
}
