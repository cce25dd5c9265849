// dux-render-dialogs OUTDIR [COLSxROWS]: draws every dialog, with the texts
// the wizard puts into it, and the message boxes on a screen of that size
// (80x24 unless given), and writes each picture as a text file into OUTDIR.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/curses/view.h"
#include "platform/dialogs/pictures/pictures.h"
#include "resources/dialog_ids.h"

namespace {

// The screen size of the pictures.
int gCols = 80, gRows = 24;

std::unique_ptr<PlatDialogRec> Build(const DialogPicture& p) {
  auto d = std::make_unique<PlatDialogRec>();
  if (!InitDetachedDialog(d.get(), p.templateId, gCols, gRows)) return nullptr;
  if (!p.caption.empty()) d->caption = p.caption;
  for (const auto& [id, text] : p.texts)
    if (EngControl* c = EngFindControlLocked(d.get(), id)) c->text = text;
  if (EngControl* list = EngFindControlLocked(d.get(), kIdLocalAddresses)) {
    list->items = PictureLocalAddresses();
    list->selection = 0;
  }
  if (EngControl* bar = EngFindControlLocked(d.get(), kIdProgress)) {
    bar->rangeHigh = p.barHigh;
    bar->position = p.barPos;
  }
  // The wizard opens these three modeless, the others modal.
  d->modal = p.templateId != kDlgConnecting && p.templateId != kDlgWaiting &&
             p.templateId != kDlgUpload;
  if (p.focus != 0)
    for (size_t i = 0; i < d->controls.size(); ++i)
      if (d->controls[i].tmpl->id == p.focus) d->focus = static_cast<int>(i);
  return d;
}

// The confirmation with the longest values the status page gives: as long
// as the template's boxes show on Windows (a MAC address of 17 characters,
// about 16 average characters in the others), and the 127 characters kept
// of each, which scroll.
std::vector<DialogPicture> LongValuePictures() {
  std::vector<DialogPicture> out;
  for (const DialogPicture& p : DialogPictures()) {
    if (p.templateId != kDlgConfirmTarget) continue;
    DialogPicture windows = p, kept = p;
    windows.name = "103-confirm-long-values";
    kept.name = "103-confirm-longest-values";
    const std::vector<std::pair<int, std::string>> longest = {
        {kIdSerialNumber, "DX6E0001234567AB"},
        {kIdMacAddress, "00:0B:82:12:34:56"},
        {kIdSoftwareVersion, "7.2.19c-rc12.345"},
        {kIdHardwareVersion, "HW-REV-1.2.3-XYZ"},
        {kIdProductName, "DUXT6eM-PLUS-16X"}};
    for (auto& [id, text] : windows.texts)
      for (const auto& [field, value] : longest)
        if (id == field) text = value;
    for (auto& [id, text] : kept.texts)
      if (id != kIdText) {
        std::string value = text + "-";
        while (value.size() < 127) value += "0123456789";
        text = value.substr(0, 127);
      }
    out.push_back(windows);
    out.push_back(kept);
  }
  return out;
}

bool Write(const std::string& dir, const std::string& name, const Canvas& cv) {
  std::string path = dir + "/" + name;
  FILE* f = fopen(path.c_str(), "w");
  if (!f) {
    fprintf(stderr, "dux-render-dialogs: cannot write %s\n", path.c_str());
    return false;
  }
  std::string text = cv.ToText();
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  char tail = 0;
  if ((argc != 2 && argc != 3) ||
      (argc == 3 &&
       (sscanf(argv[2], "%dx%d%c", &gCols, &gRows, &tail) != 2 || gCols < 20 ||
        gRows < 5 || gCols > 1000 || gRows > 1000))) {
    fprintf(stderr, "usage: dux-render-dialogs OUTDIR [COLSxROWS]\n");
    return 2;
  }
  std::string dir = argv[1];
  bool ok = true;
  std::map<int, std::unique_ptr<PlatDialogRec>> built;
  std::vector<DialogPicture> pictures = DialogPictures();
  for (const DialogPicture& p : LongValuePictures()) pictures.push_back(p);
  for (const DialogPicture& p : pictures) {
    std::unique_ptr<PlatDialogRec> d = Build(p);
    if (!d) {
      fprintf(stderr, "dux-render-dialogs: no template %d\n", p.templateId);
      ok = false;
      continue;
    }
    std::map<const PlatDialogRec*, DialogView> views;
    Canvas cv(gCols, gRows);
    DrawScreenLocked(&cv, {d.get()}, &views, {});
    ok = Write(dir, std::string(p.name) + ".txt", cv) && ok;
    built[p.templateId] = std::move(d);
  }
  // Two threads' dialogs at once, and the message boxes over a dialog.
  std::map<const PlatDialogRec*, DialogView> views;
  if (built.count(kDlgWaiting) && built.count(kDlgConnecting)) {
    Canvas cv(gCols, gRows);
    DrawScreenLocked(&cv,
                     {built[kDlgWaiting].get(), built[kDlgConnecting].get()},
                     &views, {});
    ok = Write(dir, "stacked-waiting-connecting.txt", cv) && ok;
  }
  if (built.count(kDlgAddressAdapter)) {
    Canvas cv(gCols, gRows);
    DrawScreenLocked(&cv, {built[kDlgAddressAdapter].get()}, &views,
                     {MessageBoxView{"Error", "Invalid IP Address"}});
    ok = Write(dir, "msgbox-invalid-address.txt", cv) && ok;
  }
  if (built.count(kDlgWaiting)) {
    Canvas cv(gCols, gRows);
    DrawScreenLocked(&cv, {built[kDlgWaiting].get()}, &views,
                     {MessageBoxView{"DUX Firwmare Upgrade Error",
                                     "Upgrade Failed: User Abort"}});
    ok = Write(dir, "msgbox-user-abort.txt", cv) && ok;
  }
  return ok ? 0 : 1;
}
