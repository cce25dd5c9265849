// The terminal frontend's layout, drawing and key handling on its cell
// canvas, and what its frames and the typed keys become in curses on a
// pseudo-terminal.
#include <gtest/gtest.h>
// Functions only: the macros would take names such as move and erase.
#define NCURSES_NOMACROS
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/curses/screen_io.h"
#include "platform/curses/view.h"
#include "resources/dialog_ids.h"
#include "ui/dialog_texts.h"

namespace {

constexpr int kCols = 80, kRows = 24;

struct Screen {
  std::unique_ptr<PlatDialogRec> d = std::make_unique<PlatDialogRec>();
  DialogView view;
  int cols, rows;

  explicit Screen(int templateId, bool modal = true, int screenCols = kCols,
                  int screenRows = kRows)
      : cols(screenCols), rows(screenRows) {
    EXPECT_TRUE(InitDetachedDialog(d.get(), templateId, cols, rows));
    d->modal = modal;
    SyncViewLocked(*d, &view);
  }
  EngControl& Ctl(int id) { return *EngFindControlLocked(d.get(), id); }
  int Index(int id) {
    for (size_t i = 0; i < d->controls.size(); ++i)
      if (d->controls[i].tmpl->id == id) return static_cast<int>(i);
    return -1;
  }
  void Focus(int id) { d->focus = Index(id); }
  DialogLayout Layout() { return LayoutDialogLocked(*d, cols, rows); }
  InputOutcome Key(int key) {
    return HandleKeyLocked(d.get(), &view, Layout(), key);
  }
  void Type(const std::string& keys) {
    for (char ch : keys) Key(static_cast<unsigned char>(ch));
  }
  Canvas Draw(bool active = true) {
    Canvas cv(cols, rows);
    SyncViewLocked(*d, &view);
    DrawDialogLocked(&cv, *d, view, Layout(), active);
    return cv;
  }
  // The cells of a control as text.
  std::string Cells(const Canvas& cv, int id) {
    CellRect r = Layout().controls[Index(id)];
    std::string s;
    for (int row = r.row; row < r.row + r.rows; ++row)
      s += cv.Row(row).substr(r.col, r.cols);
    return s;
  }
};

bool Within(const CellRect& inner, const CellRect& outer) {
  return inner.rows > 0 && inner.cols > 0 && inner.row >= outer.row &&
         inner.col >= outer.col &&
         inner.row + inner.rows <= outer.row + outer.rows &&
         inner.col + inner.cols <= outer.col + outer.cols;
}

std::string Lines(int n, int width) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    std::string l = "line " + std::to_string(i) + " ";
    l.resize(width, '=');
    s += l + (i + 1 < n ? "\r\n" : "");
  }
  return s;
}

// The screen sizes every dialog is checked at.
const std::pair<int, int> kSizes[] = {{80, 24}, {100, 30}};

bool WizardModal(int templateId) {
  return templateId != kDlgConnecting && templateId != kDlgWaiting &&
         templateId != kDlgUpload;
}

// A dialog with the texts the wizard puts into it.
void FillAsWizard(Screen* s) {
  int id = s->d->tmpl->id;
  auto set = [s](int control, const std::string& text) {
    if (EngControl* c = EngFindControlLocked(s->d.get(), control))
      c->text = text;
  };
  switch (id) {
    case kDlgWarning:
      set(kIdWarningText, kWarningText);
      break;
    case kDlgAddressAdapter:
    case kDlgAddressPhone:
      set(kIdText, kAddressIntro);
      set(kIdHelpText, id == kDlgAddressPhone ? kPhoneHelp : kAdapterHelp);
      set(kIdVersion, "Version 7.2.19c");
      s->Ctl(kIdLocalAddresses).items = {"10.1.0.20", "127.0.0.1"};
      s->Ctl(kIdLocalAddresses).selection = 0;
      break;
    case kDlgPassword:
      set(kIdText, kPasswordText);
      set(kIdUserName, "admin");
      break;
    case kDlgConfirmTarget:
    case kDlgConfirmTransition: {
      char text[1024];
      snprintf(text, sizeof text, kTransitionNote, kConfirmIntro, "6.9.1");
      set(kIdText, id == kDlgConfirmTarget ? kConfirmIntro : text);
      set(kIdSerialNumber, "DX6E000123");
      set(kIdMacAddress, "00:0B:82:12:34:56");
      set(kIdSoftwareVersion, "7.1.4a");
      set(kIdHardwareVersion, "1.2");
      set(kIdProductName, "DUXT6eM");
      break;
    }
    case kDlgWaiting:
      set(kIdWaitingText, kWaitingHelpText);
      break;
    case kDlgSuccess:
    case kDlgSuccessAlt:
      set(kIdText, kSuccessText);
      set(kIdSoftwareVersion, "7.2.19c");
      break;
    default:
      break;
  }
  SyncViewLocked(*s->d, &s->view);
}

TEST(CursesRender, DefaultButtonIsMarkedAndFocusIsShownOnlyWhenActive) {
  Screen s(kDlgWarning);
  s.Focus(kIdCancel);  // Cancel is both focused and default here
  Canvas cv = s.Draw();
  EXPECT_NE(s.Cells(cv, kIdOk).find("[ Continue ]"), std::string::npos);
  EXPECT_NE(s.Cells(cv, kIdCancel).find("< Cancel >"), std::string::npos);
  CellRect cancel = s.Layout().controls[s.Index(kIdCancel)];
  CellRect cont = s.Layout().controls[s.Index(kIdOk)];
  size_t at = cv.Row(cancel.row).find("< Cancel >");
  EXPECT_EQ(cv.At(cancel.row, static_cast<int>(at)).role, kRoleFocus);
  size_t cat = cv.Row(cont.row).find("[ Continue ]");
  EXPECT_EQ(cv.At(cont.row, static_cast<int>(cat)).role, kRoleDialog);

  Canvas inactive = s.Draw(false);
  EXPECT_EQ(inactive.At(cancel.row, static_cast<int>(at)).role, kRoleDialog);

  Screen a(kDlgAddressPhone);
  Canvas acv = a.Draw();
  EXPECT_NE(a.Cells(acv, kIdOk).find("< OK >"), std::string::npos);
  EXPECT_NE(a.Cells(acv, kIdCancel).find("[ Cancel ]"), std::string::npos);
}

TEST(CursesRender, EveryTemplateFitsTheScreen) {
  const PlatDialogTemplate* const* list;
  int n = ListDialogTemplates(&list);
  ASSERT_EQ(n, 11);
  for (auto [cols, rows] : kSizes) {
    for (int i = 0; i < n; ++i) {
      Screen s(list[i]->id, true, cols, rows);
      // Long lines and long texts everywhere, as the procedures may set, and
      // boxes with as much as the status page gives.
      for (EngControl& c : s.d->controls) {
        if (c.tmpl->kind == kCtlTextArea) c.text = Lines(20, 60);
        if (c.tmpl->kind == kCtlReadOnlyBox) c.text = std::string(127, 'x');
      }
      DialogLayout l = s.Layout();
      SCOPED_TRACE(testing::Message()
                   << list[i]->id << " at " << cols << "x" << rows);
      EXPECT_TRUE(Within(l.box, CellRect{0, 0, rows, cols}));
      CellRect client{l.box.row + 1, l.box.col + 1, l.box.rows - 2,
                      l.box.cols - 2};
      for (size_t k = 0; k < l.controls.size(); ++k) {
        PlatControlKind kind = s.d->controls[k].tmpl->kind;
        if (kind == kCtlLabel && s.d->controls[k].text.empty()) continue;
        EXPECT_TRUE(Within(l.controls[k], client)) << "control " << k;
        // Controls that the template keeps apart stay apart.
        for (size_t j = 0; j < k; ++j) {
          const PlatControlTemplate &ta = *s.d->controls[k].tmpl,
                                    &tb = *s.d->controls[j].tmpl;
          bool apart = ta.y + ta.height <= tb.y || tb.y + tb.height <= ta.y ||
                       ta.x + ta.width <= tb.x || tb.x + tb.width <= ta.x;
          const CellRect &a = l.controls[k], &b = l.controls[j];
          EXPECT_FALSE(apart && a.row < b.row + b.rows &&
                       b.row < a.row + a.rows && a.col < b.col + b.cols &&
                       b.col < a.col + a.cols)
              << "controls " << j << " and " << k;
        }
      }
    }
  }
}

// The words of a text, split at blanks and line breaks.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& line : SplitLines(text))
    for (const std::string& w : WrapWords(line, 1 << 20)) {
      size_t i = 0;
      while (i < w.size()) {
        size_t end = w.find(' ', i);
        if (end == std::string::npos) end = w.size();
        if (end > i) out.push_back(w.substr(i, end - i));
        i = end + 1;
      }
    }
  return out;
}

TEST(CursesRender, SmallScreensShowEveryDialogWholeWithAllItsWords) {
  const PlatDialogTemplate* const* list;
  int n = ListDialogTemplates(&list);
  const std::pair<int, int> sizes[] = {
      {60, 20}, {40, 12}, {kMinScreenCols, kMinScreenRows}, {80, 24}};
  for (auto [cols, rows] : sizes) {
    for (int t = 0; t < n; ++t) {
      Screen s(list[t]->id, true, cols, rows);
      FillAsWizard(&s);
      SCOPED_TRACE(testing::Message()
                   << list[t]->id << " at " << cols << "x" << rows);
      DialogLayout l = s.Layout();
      ASSERT_TRUE(Within(l.box, CellRect{0, 0, rows, cols}));
      // The frame is whole: its corners and edges are line cells.
      Canvas cv = s.Draw();
      const CellRect& b = l.box;
      for (int c = b.col + 1; c < b.col + b.cols - 1; ++c)
        EXPECT_EQ(cv.At(b.row + b.rows - 1, c).line, kLineHorizontal);
      for (int r = b.row + 1; r < b.row + b.rows - 1; ++r) {
        EXPECT_EQ(cv.At(r, b.col).line, kLineVertical) << r;
        EXPECT_EQ(cv.At(r, b.col + b.cols - 1).line, kLineVertical) << r;
      }
      EXPECT_EQ(cv.At(b.row + b.rows - 1, b.col + b.cols - 1).line,
                kLineLowerRight);
      EXPECT_EQ(cv.At(b.row, b.col + b.cols - 1).line, kLineUpperRight);
      CellRect client{b.row + 1, b.col + 1, b.rows - 2, b.cols - 2};
      for (size_t k = 0; k < l.controls.size(); ++k) {
        const EngControl& c = s.d->controls[k];
        if (c.tmpl->kind == kCtlIcon) continue;  // may be left out
        ASSERT_TRUE(Within(l.controls[k], client)) << "control " << k;
        for (size_t j = 0; j < k; ++j)
          if (s.d->controls[j].tmpl->kind != kCtlIcon) {
            const CellRect &a = l.controls[k], &o = l.controls[j];
            EXPECT_FALSE(a.row < o.row + o.rows && o.row < a.row + a.rows &&
                         a.col < o.col + o.cols && o.col < a.col + a.cols)
                << "controls " << j << " and " << k;
          }
        // Every word shows, whole, in the control's cells: a text area's
        // as it scrolls down, a button's face, a box's whole text.
        std::string seen;
        if (c.tmpl->kind == kCtlTextArea || c.tmpl->kind == kCtlLabel) {
          // A text without a tab stop scrolls while a button has the
          // focus.
          if (c.tmpl->flags & kCtlTabStop) {
            s.Focus(c.tmpl->id);
          } else {
            s.d->focus = 0;  // a button in every template
            ASSERT_TRUE(EngIsButton(s.d->controls[0]));
          }
          s.Key(kKeyHome);
          for (int page = 0; page < 40; ++page) {
            Canvas p = s.Draw();
            CellRect r = l.controls[k];
            for (int row = r.row; row < r.row + r.rows; ++row)
              seen += p.Row(row).substr(r.col, r.cols) + "\n";
            s.Key(kKeyDown);
          }
        } else {
          CellRect r = l.controls[k];
          for (int row = r.row; row < r.row + r.rows; ++row)
            seen += cv.Row(row).substr(r.col, r.cols) + "\n";
        }
        // A box too narrow for its text shows that it is cut and shows
        // the text's end at End.
        if (c.tmpl->kind == kCtlReadOnlyBox &&
            seen.find(c.text) == std::string::npos) {
          EXPECT_NE(seen.find('>'), std::string::npos) << seen;
          s.Focus(c.tmpl->id);
          s.Key(kKeyEnd);
          CellRect r = l.controls[k];
          std::string end = s.Draw().Row(r.row).substr(r.col, r.cols);
          EXPECT_NE(end.find(c.text.substr(c.text.size() - 6) + "]"),
                    std::string::npos)
              << end;
          continue;
        }
        for (const std::string& w : Words(c.text))
          EXPECT_NE(seen.find(w), std::string::npos)
              << "control " << k << " lacks \"" << w << "\" in:\n"
              << seen;
      }
    }
  }

  // Below the smallest size: only the notice, and no dialog. On every size
  // down to 1 x 1 it shows whole words only, the size it asks for wherever
  // that fits, and the whole sentence where it fits as a person would
  // wrap it.
  const std::vector<std::string> noticeWords = {
      "Terminal", "too", "small:", "Too", "needs", "Needs", "32x10", "!"};
  for (int cols = 1; cols <= 80; ++cols)
    for (int rows = 1; rows <= 24; ++rows) {
      if (cols >= kMinScreenCols && rows >= kMinScreenRows) continue;
      Screen s(kDlgWarning, true, cols, rows);
      std::map<const PlatDialogRec*, DialogView> views;
      Canvas cv(cols, rows);
      DrawScreenLocked(&cv, {s.d.get()}, &views, {});
      std::string text = cv.ToText();
      SCOPED_TRACE(testing::Message() << cols << "x" << rows << ":\n" << text);
      std::vector<std::string> shown = Words(text);
      ASSERT_FALSE(shown.empty());
      for (const std::string& w : shown)
        EXPECT_NE(std::find(noticeWords.begin(), noticeWords.end(), w),
                  noticeWords.end())
            << "cut or stray word \"" << w << "\"";
      if (cols >= 5) {
        EXPECT_NE(text.find("32x10"), std::string::npos);
      }
      if (cols >= 19 && rows >= 2) {
        EXPECT_EQ(shown.front() + " " + shown[1], "Terminal too");
      }
      EXPECT_EQ(text.find("WARNING"), std::string::npos);
    }
  // A message box on any screen, however narrow, stays on it.
  for (int cols = 1; cols <= 100; ++cols) {
    CellRect r = LayoutMessageBox({"Error", "Invalid IP Address"}, cols, 12);
    Canvas cv(cols, 12);
    DrawMessageBox(&cv, {"Error", "Invalid IP Address"}, true);
    if (cols >= kMinScreenCols) {
      EXPECT_TRUE(Within(r, CellRect{0, 0, 12, cols})) << cols;
      EXPECT_NE(cv.ToText().find("Invalid IP Address"), std::string::npos);
    }
  }
}

TEST(CursesRender, PasswordDialogKeepsItsFieldsAndButtonsOnScreen) {
  Screen s(kDlgPassword);
  s.Ctl(kIdText).text = Lines(19, 54);  // as tall and wide as its text
  s.Ctl(kIdUserName).text = "admin";
  DialogLayout l = s.Layout();
  CellRect screen{0, 0, kRows, kCols};
  ASSERT_TRUE(Within(l.box, screen));
  for (int id : {kIdOk, kIdCancel, kIdUserName, kIdPassword})
    EXPECT_TRUE(Within(l.controls[s.Index(id)], l.box)) << id;
  // Labels stay beside their boxes, boxes below the text, buttons last.
  CellRect text = l.controls[s.Index(kIdText)];
  CellRect user = l.controls[s.Index(kIdUserName)];
  CellRect pass = l.controls[s.Index(kIdPassword)];
  CellRect ok = l.controls[s.Index(kIdOk)];
  EXPECT_EQ(l.controls[4].row, user.row);
  EXPECT_EQ(l.controls[5].row, pass.row);
  EXPECT_LE(text.row + text.rows, user.row);
  EXPECT_LT(user.row, pass.row);
  EXPECT_LT(pass.row, ok.row);
  EXPECT_EQ(ok.row, l.controls[s.Index(kIdCancel)].row);
  EXPECT_GE(text.rows, 3);
  // The longest line still shows in full.
  EXPECT_GE(text.cols, 54);

  // The text that no longer fits scrolls into view.
  s.Focus(kIdText);
  Canvas before = s.Draw();
  EXPECT_EQ(s.Cells(before, kIdText).find("line 18"), std::string::npos);
  for (int i = 0; i < 10; ++i) s.Key(kKeyPageDown);
  Canvas after = s.Draw();
  EXPECT_NE(s.Cells(after, kIdText).find("line 18"), std::string::npos);
  EXPECT_EQ(s.Cells(after, kIdText).find("line 0 "), std::string::npos);
  s.Key(kKeyHome);
  EXPECT_NE(s.Cells(s.Draw(), kIdText).find("line 0 "), std::string::npos);
}

TEST(CursesRender, PasswordIsMaskedAndEntryBoxesEdit) {
  Screen s(kDlgPassword);
  s.Focus(kIdPassword);
  s.Type("s3cret");
  Canvas cv = s.Draw();
  EXPECT_EQ(s.Ctl(kIdPassword).text, "s3cret");
  EXPECT_NE(s.Cells(cv, kIdPassword).find("******"), std::string::npos);
  EXPECT_EQ(s.Cells(cv, kIdPassword).find("*******"), std::string::npos);
  EXPECT_EQ(cv.ToText().find("s3cret"), std::string::npos);

  struct Case {
    std::vector<int> keys;
    std::string text;
  } cases[] = {
      {{'a', 'b', 'c', kKeyLeft, kKeyLeft, 'X'}, "aXbc"},
      {{'a', 'b', 'c', kKeyHome, kKeyDelete}, "bc"},
      {{'a', 'b', 'c', kKeyHome, kKeyRight, kKeyBackspace}, "bc"},
      {{'a', 'b', kKeyHome, kKeyEnd, kKeyBackspace, 'z'}, "az"},
      {{kKeyBackspace, kKeyDelete, kKeyLeft, 'q'}, "q"},
      // Latin-1 characters go in as the byte they are, C1 controls do not.
      {{'p', 0xe4, 's', 's', 0xa0, 0xff}, "p\xe4ss\xa0\xff"},
      {{'a', 0x80, 0x9b, 0x9f, 'b'}, "ab"},
  };
  for (const Case& c : cases) {
    Screen e(kDlgPassword);
    e.Focus(kIdUserName);
    for (int k : c.keys) e.Key(k);
    EXPECT_EQ(e.Ctl(kIdUserName).text, c.text);
  }

  // A long entry scrolls so that the caret stays inside the box.
  Screen l(kDlgPassword);
  l.Focus(kIdUserName);
  std::string longName(60, 'n');
  longName += "END";
  l.Type(longName);
  Canvas lc = l.Draw();
  EXPECT_NE(l.Cells(lc, kIdUserName).find("END"), std::string::npos);
  CellRect ur = l.Layout().controls[l.Index(kIdUserName)];
  EXPECT_EQ(lc.cursorRow, ur.row);
  EXPECT_GT(lc.cursorCol, ur.col);
  EXPECT_LT(lc.cursorCol, ur.col + ur.cols);
}

TEST(CursesRender, AddressControlMovesBetweenFieldsAndClamps) {
  struct Case {
    std::vector<int> keys;
    std::string text;
  } cases[] = {
      {{'1', '0', '.', '1', '.', '0', '.', '1', '2', '3'}, "10.1.0.123"},
      // A third digit moves on; a dot right after does not skip a field.
      {{'1', '9', '2', '.', '1', '6', '8', '1', '.', '2'}, "192.168.1.2"},
      {{'3', '0', '0', '1'}, "255.1.0.0"},
      {{'2', '5', '6', '9', '9', '9', '1', '2', '3', '7', '7', '7'},
       "255.255.123.255"},
      {{'.', '.', '7'}, "7.0.0.0"},
      {{'1', '.', '2', kKeyBackspace, kKeyBackspace, '5'}, "5.0.0.0"},
      {{'1', '.', '2', kKeyHome, kKeyDelete, '9'}, "9.2.0.0"},
      {{'1', '2', kKeyLeft, kKeyLeft, '3'}, "255.0.0.0"},  // 312
      {{kKeyEnd, '4', kKeyLeft, kKeyLeft, '8'}, "0.0.8.4"},
      // Letters are ignored; the last field takes no fourth digit.
      {{'a', '1', '.', '1', '.', '1', '.', '1', '2', '3', '4'}, "1.1.1.123"},
  };
  for (const Case& c : cases) {
    Screen s(kDlgAddressAdapter);
    s.Focus(kIdAddress);
    for (int k : c.keys) s.Key(k);
    EXPECT_EQ(s.Ctl(kIdAddress).text, c.text);
  }

  Screen s(kDlgAddressAdapter);
  s.Focus(kIdAddress);
  s.Type("10.1.0.123");
  std::string cells = s.Cells(s.Draw(), kIdAddress);
  EXPECT_NE(cells.find(" 10 .   1 .   0 . 123"), std::string::npos) << cells;

  // The field itself shows the clamped value.
  Screen big(kDlgAddressAdapter);
  big.Focus(kIdAddress);
  big.Type("300");
  std::string bigCells = big.Cells(big.Draw(), kIdAddress);
  EXPECT_NE(bigCells.find("255 ."), std::string::npos) << bigCells;
  EXPECT_EQ(bigCells.find("300"), std::string::npos) << bigCells;

  // A text the procedure sets shows in the fields and is edited from there.
  Screen p(kDlgAddressAdapter);
  p.Ctl(kIdAddress).text = "10.0.0.7";
  p.Focus(kIdAddress);
  p.Key(kKeyEnd);
  p.Key('7');
  EXPECT_EQ(p.Ctl(kIdAddress).text, "10.0.0.77");
}

TEST(CursesRender, TabEnterEscapeAndCtrlC) {
  Screen s(kDlgAddressPhone);
  s.Focus(kIdAddress);  // what the procedure sets
  // Enter in the address control presses the default button.
  EXPECT_EQ(s.Key(kKeyEnter).command, kIdOk);
  // Tab goes through the tab stops in template order and wraps around.
  s.Key(kKeyTab);
  EXPECT_EQ(s.d->focus, s.Index(kIdOk));
  s.Key(kKeyTab);
  EXPECT_EQ(s.d->focus, s.Index(kIdCancel));
  EXPECT_EQ(s.Key(kKeyEnter).command, kIdCancel);
  EXPECT_EQ(s.Key(' ').command, kIdCancel);
  s.Key(kKeyBackTab);
  s.Key(kKeyBackTab);
  EXPECT_EQ(s.d->focus, s.Index(kIdAddress));
  // The label and the icon are never focused.
  for (int i = 0; i < 14; ++i) {
    s.Key(kKeyTab);
    EXPECT_TRUE(s.d->controls[s.d->focus].tmpl->flags & kCtlTabStop);
  }
  EXPECT_EQ(s.Key(kKeyEscape).command, kIdCancel);
  EXPECT_EQ(s.Key(kKeyCtrlC).command, kIdCancel);

  // Modeless: Esc does nothing, Ctrl-C still cancels, Enter presses the
  // focused Cancel.
  Screen w(kDlgWaiting, false);
  EXPECT_EQ(w.Key(kKeyEscape).command, 0);
  EXPECT_EQ(w.Key(kKeyCtrlC).command, kIdCancel);
  EXPECT_EQ(w.Key(kKeyEnter).command, kIdCancel);
}

TEST(CursesRender, DropDownListOpensChoosesAndCloses) {
  Screen s(kDlgAddressAdapter);
  EngControl& list = s.Ctl(kIdLocalAddresses);
  list.items = {"10.0.0.1", "10.0.0.2", "192.168.7.3"};
  list.selection = 0;
  s.Focus(kIdLocalAddresses);
  EXPECT_NE(s.Cells(s.Draw(), kIdLocalAddresses).find("10.0.0.1"),
            std::string::npos);

  s.Key(' ');
  s.Key(kKeyDown);
  s.Key(kKeyDown);
  Canvas open = s.Draw();
  CellRect r = s.Layout().controls[s.Index(kIdLocalAddresses)];
  CellRect lr =
      DropListRect(s.Layout(), s.Index(kIdLocalAddresses), list.items);
  EXPECT_TRUE(Within(lr, CellRect{0, 0, kRows, kCols}));
  EXPECT_NE(open.Row(lr.row + 3).find("192.168.7.3"), std::string::npos);
  EXPECT_EQ(open.At(lr.row + 3, lr.col + 1).role, kRoleFocus);
  EXPECT_EQ(list.selection, 0);  // not chosen until Enter
  // While open, Enter closes the list instead of pressing OK.
  EXPECT_EQ(s.Key(kKeyEnter).command, 0);
  EXPECT_EQ(list.selection, 2);
  EXPECT_NE(s.Cells(s.Draw(), kIdLocalAddresses).find("192.168.7.3"),
            std::string::npos);

  // Esc closes without choosing and without cancelling the dialog.
  s.Key(kKeyAltDown);
  s.Key(kKeyUp);
  EXPECT_EQ(s.Key(kKeyEscape).command, 0);
  EXPECT_EQ(list.selection, 2);
  // Closed, the arrows step through the entries; the ends hold.
  s.Key(kKeyUp);
  EXPECT_EQ(list.selection, 1);
  s.Key(kKeyUp);
  s.Key(kKeyUp);
  EXPECT_EQ(list.selection, 0);

  // A click on an entry of the open list chooses it.
  HandleClickLocked(s.d.get(), &s.view, s.Layout(), r.row, r.col + 1);
  EXPECT_TRUE(s.view.controls[s.Index(kIdLocalAddresses)].open);
  HandleClickLocked(s.d.get(), &s.view, s.Layout(), lr.row + 2, lr.col + 2);
  EXPECT_EQ(list.selection, 1);
}

TEST(CursesRender, MouseClicksPressButtonsAndFocusFields) {
  Screen s(kDlgPassword);
  s.Focus(kIdPassword);
  DialogLayout l = s.Layout();
  CellRect cancel = l.controls[s.Index(kIdCancel)];
  CellRect user = l.controls[s.Index(kIdUserName)];
  EXPECT_EQ(
      HandleClickLocked(s.d.get(), &s.view, l, user.row, user.col + 2).command,
      0);
  EXPECT_EQ(s.d->focus, s.Index(kIdUserName));
  EXPECT_EQ(HandleClickLocked(s.d.get(), &s.view, l, cancel.row,
                              cancel.col + cancel.cols / 2)
                .command,
            kIdCancel);
  // A click on a label does nothing.
  CellRect label = l.controls[4];
  EXPECT_EQ(
      HandleClickLocked(s.d.get(), &s.view, l, label.row, label.col).command,
      0);
  EXPECT_EQ(s.d->focus, s.Index(kIdCancel));
}

TEST(CursesRender, AClickInAScrolledEntryLandsOnTheCharacterUnderIt) {
  const std::string name = "administrator-of-this-device-0123456789";
  struct Case {
    const char* how;
    std::vector<int> keys;  // after the name was typed into the focused box
  } cases[] = {
      {"just typed", {}},
      {"typed, then Home", {kKeyHome}},
      // Tab and back into the box: the caret goes to the end of the text.
      {"left and entered again", {kKeyHome, kKeyTab, kKeyBackTab}},
      // Clicked while another control has the focus.
      {"left", {kKeyLeft, kKeyBackTab}},
  };
  for (const Case& c : cases) {
    Screen probe(kDlgPassword);
    CellRect r = probe.Layout().controls[probe.Index(kIdUserName)];
    ASSERT_LT(r.cols - 2, static_cast<int>(name.size()));
    for (int col = r.col + 1; col < r.col + r.cols - 1; ++col) {
      SCOPED_TRACE(testing::Message() << c.how << ", column " << col);
      // The same in the user box, where the characters show, and in the
      // password box, which must agree with it.
      int at[2] = {-1, -1};
      for (int box : {kIdUserName, kIdPassword}) {
        Screen s(kDlgPassword);
        s.Focus(box);
        s.Ctl(box).text.clear();
        s.Type(name);
        for (int k : c.keys) s.Key(k);
        CellRect b = s.Layout().controls[s.Index(box)];
        Canvas before = s.Draw();
        char under = before.At(b.row, b.col + (col - r.col)).ch;
        HandleClickLocked(s.d.get(), &s.view, s.Layout(), b.row,
                          b.col + (col - r.col));
        Canvas after = s.Draw();
        EXPECT_EQ(s.d->focus, s.Index(box));
        // The caret is where the pointer was, and the text did not move.
        EXPECT_EQ(after.cursorRow, b.row);
        EXPECT_EQ(after.cursorCol, b.col + (col - r.col));
        EXPECT_EQ(s.Cells(after, box), s.Cells(before, box));
        s.Type("#");
        const std::string& t = s.Ctl(box).text;
        size_t hash = t.find('#');
        ASSERT_NE(hash, std::string::npos);
        at[box == kIdPassword] = static_cast<int>(hash);
        if (box == kIdUserName) {
          // It went in before the character that was under the pointer.
          char next = hash + 1 < t.size() ? t[hash + 1] : ' ';
          EXPECT_EQ(next, under) << t;
        }
      }
      EXPECT_EQ(at[1], at[0]);
    }
  }
}

TEST(CursesRender, TextsBreakAtLineBreaksOnlyAndLabelsWrapWords) {
  Screen s(kDlgWarning);
  s.Ctl(kIdWarningText).text = "first line\r\nsecond line that is long\r\n";
  std::string cells = s.Cells(s.Draw(), kIdWarningText);
  EXPECT_EQ(cells.find("first line"), 0u);
  CellRect r = s.Layout().controls[s.Index(kIdWarningText)];
  EXPECT_EQ(cells.find("second line that is long"),
            static_cast<size_t>(r.cols));

  struct Case {
    std::string text;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {"one two three four", 9, {"one two", "three", "four"}},
      {"a\r\n\r\nb c", 3, {"a", "", "b c"}},
      {"abcdefghij k", 4, {"abcd", "efgh", "ij k"}},
      {"  spaced   out  ", 20, {"spaced out"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapWords(c.text, c.width), c.lines);

  // Right-aligned and centred labels.
  Screen u(kDlgUpload, false);
  CellRect lab = u.Layout().controls[2];
  Canvas ucv = u.Draw();
  std::string first = ucv.Row(lab.row).substr(lab.col, lab.cols);
  size_t lead = first.find_first_not_of(' ');
  size_t trail = first.size() - 1 - first.find_last_not_of(' ');
  EXPECT_LE(lead > trail ? lead - trail : trail - lead, 1u) << first;
  Screen c(kDlgConfirmTarget);
  CellRect serialLabel = c.Layout().controls[7];
  std::string lrow =
      c.Draw().Row(serialLabel.row).substr(serialLabel.col, serialLabel.cols);
  EXPECT_EQ(lrow.substr(lrow.size() - 13), "Serial Number");
  EXPECT_EQ(serialLabel.row, c.Layout().controls[c.Index(1002)].row);
}

TEST(CursesRender, ProgressBarShowsItsPositionAndPercentage) {
  struct Case {
    int low, high, pos;
    double filled;
    const char* percent;  // null: none shown
  } cases[] = {{0, 100, 0, 0, " 0% "},         {0, 100, 50, 0.5, " 50% "},
               {0, 1000, 1000, 1, " 100% "},   {0, 100, 300, 1, " 100% "},
               {0, 100, -5, 0, " 0% "},        {10, 10, 10, 0, nullptr},
               {0, 1000, 333, 0.333, " 33% "}, {100, 300, 150, 0.25, " 25% "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos);
    Screen s(kDlgConnecting, false);
    EngControl& bar = s.Ctl(kIdProgress);
    bar.rangeLow = c.low;
    bar.rangeHigh = c.high;
    bar.position = c.pos;
    Canvas cv = s.Draw();
    CellRect r = s.Layout().controls[s.Index(kIdProgress)];
    int inner = r.cols - 2;
    int filled = 0;
    for (int col = r.col + 1; col < r.col + 1 + inner; ++col)
      filled += cv.At(r.row, col).role == kRoleBarFill;
    EXPECT_EQ(filled, static_cast<int>(c.filled * inner));
    std::string cells = s.Cells(cv, kIdProgress);
    if (!c.percent) {
      EXPECT_EQ(cells.find('%'), std::string::npos) << cells;
      continue;
    }
    // In the middle of the bar.
    size_t at = cells.find(c.percent);
    ASSERT_NE(at, std::string::npos) << cells;
    int before = static_cast<int>(at) - 1;
    int after = inner - before - static_cast<int>(strlen(c.percent));
    EXPECT_LE(std::abs(before - after), 1) << cells;
  }
}

TEST(CursesRender, StackedDialogsAndMessageBoxes) {
  Screen waiting(kDlgWaiting, false);
  Screen connecting(kDlgConnecting, false);
  waiting.Ctl(kIdWaitingText).text = "Waiting text";
  connecting.d->caption = "Connecting with DUX@10.1.0.123";
  std::map<const PlatDialogRec*, DialogView> views;
  Canvas cv(kCols, kRows);
  DrawScreenLocked(&cv, {waiting.d.get(), connecting.d.get()}, &views, {});
  std::string text = cv.ToText();
  EXPECT_NE(text.find("Connecting with DUX@10.1.0.123"), std::string::npos);
  EXPECT_NE(text.find("Waiting For Firmware Download"), std::string::npos);
  EXPECT_EQ(views.size(), 2u);
  // Only the dialog on top shows its focus.
  int focused = 0;
  for (const Cell& c : cv.cells) focused += c.role == kRoleFocus;
  EXPECT_EQ(focused, static_cast<int>(std::string("[ Cancel ]").size()));

  // A message box goes on top of everything, centred, with its OK focused.
  Canvas boxed(kCols, kRows);
  DrawScreenLocked(&boxed, {waiting.d.get()}, &views,
                   {MessageBoxView{"Error", "Invalid IP Address"}});
  EXPECT_EQ(views.size(), 1u);  // the closed dialog's view is gone
  CellRect r = LayoutMessageBox({"Error", "Invalid IP Address"}, kCols, kRows);
  EXPECT_TRUE(Within(r, CellRect{0, 0, kRows, kCols}));
  EXPECT_NE(boxed.Row(r.row).find("Error"), std::string::npos);
  EXPECT_NE(boxed.Row(r.row + 2).find("Invalid IP Address"), std::string::npos);
  size_t ok = boxed.Row(r.row + r.rows - 2).find("< OK >");
  ASSERT_NE(ok, std::string::npos);
  EXPECT_EQ(boxed.At(r.row + r.rows - 2, static_cast<int>(ok)).role,
            kRoleFocus);
  EXPECT_LE(std::abs(r.col - (kCols - r.col - r.cols)), 1);
}

// The words of a canvas's rows [first, last), frame pieces taken away.
std::vector<std::string> RowWords(const Canvas& cv, int first, int last,
                                  int col, int cols) {
  std::string text;
  for (int r = first; r < last; ++r) {
    for (int c = col; c < col + cols; ++c)
      text += cv.At(r, c).line != kLineNone ? ' ' : cv.At(r, c).ch;
    text += "\n";
  }
  return Words(text);
}

TEST(CursesRender, CaptionsWrapAtWordsAndKeepEveryWord) {
  // The wizard's captions at their longest: the longest address, the
  // transition stage's words, the byte counts of a large image.
  const std::pair<int, std::string> captions[] = {
      {kDlgWarning, "DUXT6eM-PLUS Firmware Upgrade"},
      {kDlgAddressAdapter, "DUXT6eM-PLUS Firmware Upgrade"},
      {kDlgPassword, "Enter Password Information"},
      {kDlgConfirmTarget, "Confirm Upgrade to Ver. 7.2.19c-rc12"},
      {kDlgConfirmTransition, "Confirm Upgrade to Ver. 7.2.19c"},
      {kDlgConnecting, "Connecting with DUX@255.255.255.255"},
      {kDlgWaiting, "Waiting For Firmware Download Request From DUX"},
      {kDlgUpload,
       "Uploading Transition Firmware to DUX@255.255.255.255 "
       "12345678/12345678 Bytes"},
      {kDlgUpload, "Updating Transition Firmware to DUX@255.255.255.255"},
      {kDlgSuccess, "DUX@255.255.255.255 Upgrade Successful!"},
  };
  const std::pair<int, int> sizes[] = {
      {kMinScreenCols, kMinScreenRows}, {40, 12}, {60, 20}, {80, 24}};
  for (auto [cols, rows] : sizes)
    for (const auto& [id, caption] : captions) {
      Screen s(id, WizardModal(id), cols, rows);
      FillAsWizard(&s);
      s.d->caption = caption;
      SCOPED_TRACE(testing::Message() << id << " at " << cols << "x" << rows);
      DialogLayout l = s.Layout();
      ASSERT_TRUE(Within(l.box, CellRect{0, 0, rows, cols}));
      Canvas cv = s.Draw();
      // The caption's words, whole and in order, from the top edge on; the
      // controls start below the rows they take.
      std::vector<std::string> want = Words(caption);
      int last = l.box.row;
      std::vector<std::string> seen;
      while (seen.size() < want.size() && last < l.box.row + l.box.rows) {
        ++last;
        seen = RowWords(cv, l.box.row, last, l.box.col, l.box.cols);
      }
      seen.resize(std::min(seen.size(), want.size()));
      EXPECT_EQ(seen, want) << cv.ToText();
      for (const CellRect& r : l.controls)
        if (r.rows > 0) {
          EXPECT_GE(r.row, last) << cv.ToText();
        }
    }
  // A message box's caption likewise, over a dialog on the smallest screen.
  for (auto [cols, rows] : sizes) {
    Screen s(kDlgWaiting, false, cols, rows);
    std::map<const PlatDialogRec*, DialogView> views;
    MessageBoxView box{"DUX Firwmare Upgrade Error",
                       "Upgrade Failed: User Abort"};
    Canvas cv(cols, rows);
    DrawScreenLocked(&cv, {s.d.get()}, &views, {box});
    CellRect r = LayoutMessageBox(box, cols, rows);
    ASSERT_TRUE(Within(r, CellRect{0, 0, rows, cols}));
    std::vector<std::string> seen =
        RowWords(cv, r.row, r.row + r.rows, r.col, r.cols);
    std::vector<std::string> want = Words(box.caption + " " + box.text);
    want.push_back("<");
    want.push_back("OK");
    want.push_back(">");
    EXPECT_EQ(seen, want) << cv.ToText();
  }
}

TEST(CursesRender, ACutValueAndACutTextSayThatTheyAreCut) {
  // The local address list narrower than its longest entry: a '>' in its
  // last cell.
  Screen s(kDlgAddressAdapter, true, kMinScreenCols, kMinScreenRows);
  FillAsWizard(&s);
  s.Ctl(kIdLocalAddresses).items = {"255.255.255.255"};
  CellRect r = s.Layout().controls[s.Index(kIdLocalAddresses)];
  ASSERT_LT(r.cols - 4, 15) << "the field is not narrow here";
  std::string field = s.Cells(s.Draw(), kIdLocalAddresses);
  EXPECT_EQ(field.substr(field.size() - 4), "> v]") << field;
  // Opened, the list shows the entry whole, on the screen.
  s.Focus(kIdLocalAddresses);
  s.Key(' ');
  Canvas open = s.Draw();
  CellRect lr = DropListRect(s.Layout(), s.Index(kIdLocalAddresses),
                             s.Ctl(kIdLocalAddresses).items);
  EXPECT_TRUE(Within(lr, CellRect{0, 0, kMinScreenRows, kMinScreenCols}));
  EXPECT_NE(open.Row(lr.row + 1).find("255.255.255.255"), std::string::npos)
      << open.ToText();

  // A text with scroll marks keeps a blank column between them and its
  // words, on every small screen.
  const PlatDialogTemplate* const* list;
  int n = ListDialogTemplates(&list);
  for (auto [cols, rows] : {std::pair<int, int>{kMinScreenCols, kMinScreenRows},
                            {40, 12},
                            {60, 20}})
    for (int t = 0; t < n; ++t) {
      Screen d(list[t]->id, true, cols, rows);
      FillAsWizard(&d);
      DialogLayout l = d.Layout();
      for (size_t k = 0; k < l.controls.size(); ++k) {
        const EngControl& c = d.d->controls[k];
        const CellRect& cr = l.controls[k];
        PlatControlKind kind = c.tmpl->kind;
        if ((kind != kCtlTextArea && kind != kCtlLabel) || cr.cols < 3 ||
            static_cast<int>(ShownLines(c, cr).size()) <= cr.rows)
          continue;
        d.d->focus = (c.tmpl->flags & kCtlTabStop) ? static_cast<int>(k) : 0;
        for (int page = 0; page < 3; ++page) {
          Canvas cv = d.Draw();
          for (int row = cr.row; row < cr.row + cr.rows; ++row)
            EXPECT_EQ(cv.At(row, cr.col + cr.cols - 2).ch, ' ')
                << list[t]->id << " at " << cols << "x" << rows << "\n"
                << cv.ToText();
          d.Key(kKeyDown);
        }
      }
    }
}

TEST(CursesRender, TheCursorSitsOnTheFocusedControl) {
  // For each template, each tab stop focused in turn: the cursor on its
  // first character (a button's label, a box's value, a text's first line,
  // the list's chosen entry); an entry box's at its caret.
  const PlatDialogTemplate* const* list;
  int n = ListDialogTemplates(&list);
  for (auto [cols, rows] :
       {std::pair<int, int>{80, 24}, {kMinScreenCols, kMinScreenRows}})
    for (int t = 0; t < n; ++t) {
      Screen s(list[t]->id, WizardModal(list[t]->id), cols, rows);
      FillAsWizard(&s);
      for (size_t k = 0; k < s.d->controls.size(); ++k) {
        const EngControl& c = s.d->controls[k];
        if (!(c.tmpl->flags & kCtlTabStop)) continue;
        s.d->focus = static_cast<int>(k);
        std::map<const PlatDialogRec*, DialogView> views;
        views[s.d.get()] = s.view;
        Canvas cv(cols, rows);
        DrawScreenLocked(&cv, {s.d.get()}, &views, {});
        SCOPED_TRACE(testing::Message() << list[t]->id << " control " << k
                                        << " at " << cols << "x" << rows << "\n"
                                        << cv.ToText());
        CellRect r = s.Layout().controls[k];
        ASSERT_TRUE(r.Contains(cv.cursorRow, cv.cursorCol))
            << cv.cursorRow << "," << cv.cursorCol;
        std::string text;
        switch (c.tmpl->kind) {
          case kCtlPushButton:
          case kCtlDefaultButton:
          case kCtlReadOnlyBox:
            text = c.text;
            break;
          case kCtlTextArea:
            text = ShownLines(c, r).front();
            break;
          case kCtlDropDownList:
            text = c.items[c.selection];
            break;
          default:
            continue;  // an entry box's or the address's caret
        }
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(cv.At(cv.cursorRow, cv.cursorCol).ch, text[0]);
      }
    }
  // Over a message box, on its OK.
  Screen s(kDlgWaiting, false);
  std::map<const PlatDialogRec*, DialogView> views;
  Canvas cv(kCols, kRows);
  DrawScreenLocked(&cv, {s.d.get()}, &views, {{"Error", "Invalid IP Address"}});
  EXPECT_EQ(cv.Row(cv.cursorRow).substr(cv.cursorCol - 2, 6), "< OK >");
}

TEST(CursesRender, KeyHintsBelongToTheDialogOnTop) {
  struct Case {
    int templateId, focus;
    bool openList;
    std::string hints;
  } cases[] = {
      {kDlgWarning, kIdCancel, false, "Tab: next field   Enter or Esc: Cancel"},
      {kDlgWarning, kIdOk, false,
       "Tab: next field   Enter: Continue   Esc: Cancel"},
      {kDlgAddressAdapter, kIdAddress, false,
       "Tab: next field   Enter: OK   Esc: Cancel"},
      {kDlgAddressPhone, kIdLocalAddresses, false,
       "Tab: next field   Enter: open list   Esc: Cancel"},
      {kDlgAddressPhone, kIdLocalAddresses, true,
       "Up/Down: choose   Enter: pick   Esc: close list"},
      {kDlgPassword, kIdPassword, false,
       "Tab: next field   Enter: OK   Esc: Cancel"},
      {kDlgPassword, kIdText, false,
       "Tab: next field   Enter: OK   Esc: Cancel   Up/Down, PgUp/PgDn: "
       "scroll"},
      {kDlgConfirmTarget, kIdOk, false,
       "Tab: next field   Enter: Upgrade   Esc: Cancel"},
      {kDlgConfirmTarget, kIdMacAddress, false,
       "Tab: next field   Enter: Upgrade   Esc: Cancel"},
      {kDlgConfirmTransition, kIdSerialNumber, false,
       "Tab: next field   Enter: Upgrade   Esc: Cancel"},
      {kDlgConnecting, kIdCancel, false, "Enter or Ctrl-C: Cancel"},
      {kDlgWaiting, kIdCancel, false, "Enter or Ctrl-C: Cancel"},
      {kDlgUpload, kIdCancel, false, "Enter or Ctrl-C: Cancel"},
      {kDlgSuccess, kIdOk, false, "Tab: next field   Enter: OK   Esc: close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.templateId << " focus " << c.focus);
    Screen s(c.templateId, WizardModal(c.templateId));
    FillAsWizard(&s);
    s.Focus(c.focus);
    if (c.openList) s.Key(' ');
    EXPECT_EQ(KeyHintsLocked(*s.d, s.view, s.Layout(), kCols - 2), c.hints);
  }

  // What the hints offer is what the keys do, in every dialog as the
  // wizard opens it and wherever the focus is.
  const PlatDialogTemplate* const* list;
  int n = ListDialogTemplates(&list);
  for (int t = 0; t < n; ++t) {
    int id = list[t]->id;
    Screen probe(id);
    for (size_t i = 0; i < probe.d->controls.size(); ++i) {
      if (!(probe.d->controls[i].tmpl->flags & kCtlTabStop)) continue;
      auto fresh = [&] {
        auto s = std::make_unique<Screen>(id, WizardModal(id));
        FillAsWizard(s.get());
        s->d->focus = static_cast<int>(i);
        return s;
      };
      auto s = fresh();
      std::string hints = KeyHintsLocked(*s->d, s->view, s->Layout(), 200);
      SCOPED_TRACE(testing::Message() << id << " focus " << i << ": " << hints);
      bool escOffered = hints.find("Esc") != std::string::npos;
      EXPECT_EQ(escOffered, s->Key(kKeyEscape).command == kIdCancel);
      EXPECT_EQ(escOffered, WizardModal(id));
      if (!WizardModal(id)) {
        EXPECT_NE(hints.find("Ctrl-C: Cancel"), std::string::npos);
      }
      // "Enter: X" or "Enter or K: X" names the button Enter presses.
      size_t at = hints.find("Enter");
      ASSERT_NE(at, std::string::npos);
      size_t colon = hints.find(": ", at);
      size_t end = hints.find("   ", colon);
      std::string what = hints.substr(colon + 2, end - colon - 2);
      s = fresh();
      int command = s->Key(kKeyEnter).command;
      if (what == "open list") {
        EXPECT_EQ(command, 0);
        EXPECT_TRUE(s->view.controls[i].open);
      } else {
        ASSERT_NE(command, 0);
        EXPECT_EQ(s->Ctl(command).text, what);
      }
      // Tab is offered only where it moves the focus.
      s = fresh();
      s->Key(kKeyTab);
      EXPECT_EQ(hints.find("Tab:") != std::string::npos,
                s->d->focus != static_cast<int>(i));
    }
  }

  // On screen: the hints of the dialog on top, of the message box over it,
  // and the least needed ones left out on a narrow screen.
  Screen waiting(kDlgWaiting, false);
  Screen connecting(kDlgConnecting, false);
  Screen warning(kDlgWarning, true);
  warning.Focus(kIdCancel);
  std::map<const PlatDialogRec*, DialogView> views;
  Canvas cv(kCols, kRows);
  DrawScreenLocked(&cv, {warning.d.get(), connecting.d.get()}, &views, {});
  EXPECT_EQ(cv.Row(kRows - 1).find(" Enter or Ctrl-C: Cancel "), 0u);
  DrawScreenLocked(&cv, {connecting.d.get(), warning.d.get()}, &views, {});
  EXPECT_EQ(cv.Row(kRows - 1).find(" Tab: next field   Enter or Esc: Cancel"),
            0u);
  DrawScreenLocked(&cv, {waiting.d.get()}, &views,
                   {MessageBoxView{"Error", "Invalid IP Address"}});
  EXPECT_EQ(cv.Row(kRows - 1).find(" Enter: OK "), 0u);
  warning.Focus(kIdOk);
  EXPECT_EQ(KeyHintsLocked(*warning.d, warning.view, warning.Layout(), 40),
            "Enter: Continue   Esc: Cancel");
}

// The device's fields as the status page may give them: a sample, values as
// long as the template's boxes (67 dialog units, about 16 average
// characters; a MAC address has 17) show on Windows, and the 127 characters
// the status page scraper keeps of each.
struct DeviceValues {
  const char* what;
  std::vector<std::pair<int, std::string>> fields;
  bool fit;  // each fits the dialog on both screens
};

std::string LongValue(char tag) {
  std::string s(127, '.');
  for (size_t i = 0; i < s.size(); ++i) s[i] = "0123456789"[i % 10];
  s[0] = tag;
  return s;
}

const DeviceValues kDeviceValues[] = {
    {"sample",
     {{kIdSerialNumber, "DX6E000123"},
      {kIdMacAddress, "00:0B:82:12:34:56"},
      {kIdSoftwareVersion, "7.1.4a"},
      {kIdHardwareVersion, "1.2"},
      {kIdProductName, "DUXT6eM"}},
     true},
    {"as long as a Windows box shows",
     {{kIdSerialNumber, "DX6E0001234567AB"},
      {kIdMacAddress, "00:0B:82:12:34:56"},
      {kIdSoftwareVersion, "7.2.19c-rc12.345"},
      {kIdHardwareVersion, "HW-REV-1.2.3-XYZ"},
      {kIdProductName, "DUXT6eM-PLUS-16X"}},
     true},
    {"as long as the scraper keeps",
     {{kIdSerialNumber, LongValue('S')},
      {kIdMacAddress, LongValue('M')},
      {kIdSoftwareVersion, LongValue('V')},
      {kIdHardwareVersion, LongValue('H')},
      {kIdProductName, LongValue('P')}},
     false},
};

TEST(CursesRender, ReadOnlyBoxesShowTheWholeTextWhereTheScreenHasRoom) {
  for (auto [cols, rows] : kSizes) {
    for (int id : {kDlgConfirmTarget, kDlgConfirmTransition}) {
      for (const DeviceValues& v : kDeviceValues) {
        SCOPED_TRACE(testing::Message()
                     << id << " at " << cols << "x" << rows << ", " << v.what);
        Screen s(id, true, cols, rows);
        FillAsWizard(&s);
        for (const auto& [f, text] : v.fields) s.Ctl(f).text = text;
        DialogLayout l = s.Layout();
        Canvas cv = s.Draw();
        const CellRect& first = l.controls[s.Index(kIdSerialNumber)];
        for (const auto& [f, text] : v.fields) {
          SCOPED_TRACE(text);
          CellRect r = l.controls[s.Index(f)];
          // One column of boxes of one width.
          EXPECT_EQ(r.col, first.col);
          EXPECT_EQ(r.cols, first.cols);
          std::string cells = s.Cells(cv, f);
          int n = static_cast<int>(text.size());
          if (v.fit) {
            ASSERT_GE(r.cols, n + 2);
            EXPECT_EQ(cells,
                      "[" + text + std::string(r.cols - 2 - n, ' ') + "]");
          } else {
            // Scrolls only when the dialog is as wide as the screen and the
            // box reaches the last cell but one before the frame.
            EXPECT_EQ(l.box.cols, cols);
            EXPECT_EQ(r.col + r.cols, l.box.col + l.box.cols - 2);
            EXPECT_EQ(cells, "[" + text.substr(0, r.cols - 2) + ">");
          }
        }
        // Focused, a box that scrolls says so and scrolls; one that shows
        // its whole text does neither.
        s.Focus(kIdMacAddress);
        std::string mac = v.fields[1].second;
        CellRect r = l.controls[s.Index(kIdMacAddress)];
        bool offered =
            KeyHintsLocked(*s.d, s.view, l, 200).find("Left/Right: scroll") !=
            std::string::npos;
        EXPECT_EQ(offered, !v.fit);
        EXPECT_EQ(s.Key(kKeyEnd).changed, !v.fit);
        if (v.fit) continue;
        int inner = r.cols - 2;
        EXPECT_EQ(s.Cells(s.Draw(), kIdMacAddress),
                  "<" + mac.substr(mac.size() - inner) + "]");
        EXPECT_FALSE(s.Key(kKeyRight).changed);  // the end holds
        s.Key(kKeyLeft);
        EXPECT_EQ(s.Cells(s.Draw(), kIdMacAddress),
                  "<" + mac.substr(mac.size() - inner - 1, inner) + ">");
        s.Key(kKeyHome);
        EXPECT_EQ(s.Cells(s.Draw(), kIdMacAddress),
                  "[" + mac.substr(0, inner) + ">");
      }
    }
  }
  // A box without a border marks the cut in its last cell.
  Screen a(kDlgAddressAdapter);
  std::string version = "Version 7.2.19c-beta-with-a-long-build-tag";
  a.Ctl(kIdVersion).text = version;
  CellRect vr = a.Layout().controls[a.Index(kIdVersion)];
  ASSERT_LT(vr.cols, static_cast<int>(version.size()));
  EXPECT_EQ(a.Cells(a.Draw(), kIdVersion),
            version.substr(0, vr.cols - 1) + ">");
  a.Focus(kIdVersion);
  a.Key(kKeyEnd);
  EXPECT_EQ(a.Cells(a.Draw(), kIdVersion),
            "<" + version.substr(version.size() - vr.cols + 1));
}

TEST(CursesRender, LabelsAndBoxesKeepAGapToTheControlsBesideThem) {
  const PlatDialogTemplate* const* list;
  int n = ListDialogTemplates(&list);
  for (auto [cols, rows] : kSizes) {
    for (int t = 0; t < n; ++t) {
      for (const DeviceValues& v : kDeviceValues) {
        int id = list[t]->id;
        SCOPED_TRACE(testing::Message()
                     << id << " at " << cols << "x" << rows << ", " << v.what);
        Screen s(id, WizardModal(id), cols, rows);
        FillAsWizard(&s);
        // The device's fields, and as long a text in the other read-only
        // boxes (the address dialogs' version) with the longest values.
        for (EngControl& c : s.d->controls) {
          if (c.tmpl->kind != kCtlReadOnlyBox) continue;
          if (!v.fit) c.text = LongValue('R');
          for (const auto& [f, text] : v.fields)
            if (f == c.tmpl->id) c.text = text;
        }
        DialogLayout l = s.Layout();
        Canvas cv = s.Draw();
        for (size_t i = 0; i < l.controls.size(); ++i) {
          const EngControl& c = s.d->controls[i];
          if (c.tmpl->kind != kCtlLabel && c.tmpl->kind != kCtlReadOnlyBox)
            continue;
          const CellRect& r = l.controls[i];
          for (size_t j = 0; j < l.controls.size(); ++j) {
            if (j == i) continue;
            for (int row = r.row; row < r.row + r.rows; ++row) {
              EXPECT_FALSE(l.controls[j].Contains(row, r.col - 1)) << i << j;
              EXPECT_FALSE(l.controls[j].Contains(row, r.col + r.cols))
                  << i << " " << j;
            }
          }
          // Inside the frame, a blank cell from it on the right.
          EXPECT_GT(r.col, l.box.col);
          EXPECT_LT(r.col + r.cols, l.box.col + l.box.cols - 1);
          // A one-line label shows all of its text.
          if (c.tmpl->kind == kCtlLabel &&
              c.text.find('\n') == std::string::npos && c.text.size() < 40) {
            EXPECT_NE(cv.Row(r.row).find(c.text), std::string::npos) << c.text;
          }
        }
      }
    }
    for (int id : {kDlgAddressAdapter, kDlgAddressPhone}) {
      Screen s(id, true, cols, rows);
      FillAsWizard(&s);
      EXPECT_NE(s.Draw().ToText().find(" Your IP Address [10.1.0.20 "),
                std::string::npos)
          << s.Draw().ToText();
    }
  }
}

TEST(CursesRender, EvenlySpacedTemplateRowsStayEven) {
  const int fields[] = {kIdSerialNumber, kIdMacAddress, kIdSoftwareVersion,
                        kIdHardwareVersion, kIdProductName};
  // At 80x13 the blank rows between the fields go too.
  const std::pair<int, int> sizes[] = {{80, 24}, {100, 30}, {80, 21}, {80, 13}};
  for (auto [cols, rows] : sizes) {
    for (int id : {kDlgConfirmTarget, kDlgConfirmTransition}) {
      SCOPED_TRACE(testing::Message() << id << " at " << cols << "x" << rows);
      Screen s(id, true, cols, rows);
      FillAsWizard(&s);
      DialogLayout l = s.Layout();
      ASSERT_TRUE(Within(l.box, CellRect{0, 0, rows, cols}));
      std::vector<int> at;
      for (int f : fields) at.push_back(l.controls[s.Index(f)].row);
      for (size_t k = 1; k < at.size(); ++k) {
        EXPECT_GT(at[k], at[k - 1]);
        EXPECT_EQ(at[k] - at[k - 1], at[1] - at[0]) << "field " << k;
      }
      // Each label on the row of its box: the labels follow the boxes in
      // the template, in the same order.
      for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ(l.controls[7 + k].row, at[k]) << "label " << k;
      // Below the text, above the buttons.
      const CellRect& text = l.controls[s.Index(kIdText)];
      EXPECT_LE(text.row + text.rows, at.front());
      EXPECT_LT(at.back(), l.controls[s.Index(kIdOk)].row);
    }
  }
}

// Curses on a pseudo-terminal of cols x rows in the C.UTF-8 locale, in the
// modes of the frontend: frames painted there are read back from curses'
// screen, and bytes written to the terminal's other end are read as input.
struct PtyScreen {
  int master = -1, slave = -1;
  FILE* out = nullptr;
  FILE* in = nullptr;
  SCREEN* screen = nullptr;
  std::string oldLocale;

  PtyScreen(int cols, int rows, const char* locale = "C.UTF-8") {
    oldLocale = setlocale(LC_ALL, nullptr);
    EXPECT_NE(setlocale(LC_ALL, locale), nullptr);
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
    winsize ws = {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(slave, TIOCSWINSZ, &ws);
    out = fdopen(dup(slave), "w");
    in = fdopen(dup(slave), "r");
    screen = newterm("xterm", out, in);
    EXPECT_NE(screen, nullptr);
    resize_term(rows, cols);
    InitScreenIo(false);
    Drain();
  }
  ~PtyScreen() {
    if (screen) {
      endwin();
      Drain();
      delscreen(screen);
    }
    if (out) fclose(out);
    if (in) fclose(in);
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
    setlocale(LC_ALL, oldLocale.c_str());
  }
  // Throws away what curses sent to the terminal.
  void Drain() {
    char buf[4096];
    while (read(master, buf, sizeof buf) > 0) {
    }
  }
  // What the frontend's reads give for bytes the user typed, ignored input
  // left out.
  std::vector<int> Typed(const std::string& bytes) {
    EXPECT_EQ(write(master, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    pollfd p = {slave, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 2000), 1);
    std::vector<int> keys;
    for (int i = 0; i < 64; ++i) {
      int key = ReadInput();
      if (key == kInputNone) break;
      if (key != kInputIgnored) keys.push_back(key);
    }
    Drain();
    return keys;
  }
  // The characters curses' screen holds from (row, col) on.
  std::wstring Text(int row, int col, int n) {
    std::wstring s;
    for (int i = 0; i < n; ++i) {
      cchar_t cell;
      wchar_t wch[CCHARW_MAX + 1] = {};
      attr_t attrs;
      short pair;
      mvwin_wch(stdscr, row, col + i, &cell);
      getcchar(&cell, wch, &attrs, &pair, nullptr);
      s += wch[0];
    }
    return s;
  }
};

std::wstring Widened(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

TEST(CursesScreen, DeviceTextsShowAsLatin1OneCellEachWithNothingLeftOver) {
  struct Case {
    std::string bytes;
    std::wstring shown;
  } cases[] = {
      {"Ger\xe4t \xdc"
       "bergr\xf6\xdf"
       "e",
       L"Ger\u00e4t \u00dcbergr\u00f6\u00dfe"},
      // Not UTF-8; the C1 controls have no picture and stand in as U+FFFD.
      {"\xe9\xe8\xff\x80\x9b"
       "2Jx",
       L"\u00e9\u00e8\u00ff\ufffd\ufffd2Jx"},
      // UTF-8 bytes are Latin-1 characters too.
      {"caf\xc3\xa9", L"caf\u00c3\u00a9"},
      {"\xa1\xbf\xd7\xf7\xa0", L"\u00a1\u00bf\u00d7\u00f7\u00a0"},
  };
  const int fields[] = {kIdSerialNumber, kIdMacAddress, kIdSoftwareVersion,
                        kIdHardwareVersion, kIdProductName};
  for (auto [cols, rows] : kSizes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << cols << "x" << rows << " " << c.bytes.size() << " bytes");
      PtyScreen pty(cols, rows);
      ASSERT_EQ(COLS, cols);
      ASSERT_EQ(LINES, rows);
      // The password dialog first, then the confirmation in its place.
      Screen password(kDlgPassword, true, cols, rows);
      FillAsWizard(&password);
      Screen confirm(kDlgConfirmTarget, true, cols, rows);
      FillAsWizard(&confirm);
      for (int f : fields) confirm.Ctl(f).text = c.bytes;
      std::map<const PlatDialogRec*, DialogView> views;
      Canvas before(cols, rows), after(cols, rows);
      DrawScreenLocked(&before, {password.d.get()}, &views, {});
      PaintCanvas(before, false);
      DrawScreenLocked(&after, {confirm.d.get()}, &views, {});
      PaintCanvas(after, false);

      DialogLayout l = confirm.Layout();
      for (int f : fields) {
        CellRect r = l.controls[confirm.Index(f)];
        int n = static_cast<int>(c.shown.size());
        EXPECT_EQ(pty.Text(r.row, r.col, n + 1), L"[" + c.shown)
            << "field " << f;
      }
      // Every other cell shows what the frame has there.
      for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col) {
          const Cell& cell = after.At(row, col);
          if (cell.line != kLineNone || (cell.ch & 0x80) ||
              (row == rows - 1 && col == cols - 1))
            continue;
          ASSERT_EQ(pty.Text(row, col, 1), Widened(std::string(1, cell.ch)))
              << "row " << row << " col " << col;
        }
    }
  }
}

TEST(CursesScreen, TypedCharactersArriveAsTheirLatin1Codes) {
  struct Case {
    std::string bytes;
    std::vector<int> keys;
  } cases[] = {
      {"p\xc3\xa4ss", {'p', 0xe4, 's', 's'}},
      {"\xc3\xbf\xc2\xa0\xc3\x80", {0xff, 0xa0, 0xc0}},
      // Not in Latin-1, or no character to type: nothing.
      {"\xe2\x82\xac"
       "a\xc2\x9b"
       "b",
       {'a', 'b'}},
      {"\x1bOA\r\t\x03\x7f",
       {kKeyUp, kKeyEnter, kKeyTab, kKeyCtrlC, kKeyBackspace}},
      // A key with Alt is no Esc, nor is the rest of its sequence typed.
      {"\x1b"
       "a",
       {}},
      {"x\x1b"
       "cy",
       {'x', 'y'}},
      {"\x1b[1;3Pz\x1b\x1b", {'z'}},
      {"\x1b[1;3B\x1b\x1b[B", {kKeyAltDown, kKeyAltDown}},
  };
  PtyScreen pty(80, 24);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(pty.Typed(c.bytes), c.keys);
  }
  // Esc on its own still is one.
  EXPECT_EQ(pty.Typed("\x1b"), std::vector<int>{kKeyEscape});

  // Bytes the locale has no character for are dropped one by one; what
  // follows them in the same burst arrives.
  PtyScreen plain(80, 24, "C");
  EXPECT_EQ(plain.Typed("p\xc3\xa4ss\r"),
            (std::vector<int>{'p', 's', 's', kKeyEnter}));
}

}  // namespace
