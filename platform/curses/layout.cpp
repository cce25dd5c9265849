// Dialog units to character cells, and the fitting of a dialog to a small
// terminal.
#include <algorithm>
#include <cstdlib>

#include "platform/curses/view.h"

namespace {

// Division that rounds towards minus infinity (positions may be negative).
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

bool IsMultiRow(const PlatControlTemplate& t) {
  switch (t.kind) {
    case kCtlTextArea:
    case kCtlIcon:
      return true;
    case kCtlLabel:
      return t.height > 12;
    default:
      return false;
  }
}

// The middle of a one-line control in dialog units. A drop-down list's
// height includes its list: only the closed field counts.
int MiddleUnits(const PlatControlTemplate& t) {
  int h = t.kind == kCtlDropDownList ? std::min<int>(t.height, 14) : t.height;
  return t.y + h / 2;
}

// The control's cells relative to the dialog's client area.
CellRect UnitsToCells(const PlatControlTemplate& t) {
  CellRect r;
  r.col = t.x / kUnitsPerCol;
  r.cols = std::max(1, (t.x + t.width + 2) / kUnitsPerCol - r.col);
  if (IsMultiRow(t)) {
    r.row = t.y / kUnitsPerRow;
    r.rows = std::max(1, (t.y + t.height + 4) / kUnitsPerRow - r.row);
  } else {
    // A one-line control sits on the row of its middle, so that a label
    // and the box beside it end up on the same row.
    r.row = MiddleUnits(t) / kUnitsPerRow;
    r.rows = 1;
  }
  return r;
}

bool Overlaps(const CellRect& a, const CellRect& b) {
  return a.row < b.row + b.rows && b.row < a.row + a.rows &&
         a.col < b.col + b.cols && b.col < a.col + a.cols;
}

int LongestLine(const std::string& text) {
  int n = 0;
  for (const std::string& l : SplitLines(text))
    n = std::max(n, static_cast<int>(l.size()));
  return n;
}

bool RowFree(const std::vector<CellRect>& rects, size_t except, int row,
             int col, int cols) {
  CellRect probe{row, col, 1, cols};
  for (size_t j = 0; j < rects.size(); ++j)
    if (j != except && Overlaps(probe, rects[j])) return false;
  return true;
}

// Moves every control that starts at or below `row` up by `by` rows.
void ShiftUp(std::vector<CellRect>* rects, int row, int by) {
  for (CellRect& r : *rects)
    if (r.row >= row) r.row -= by;
}

bool OverlapsOthers(const std::vector<CellRect>& rects,
                    const std::vector<bool>& moved) {
  for (size_t i = 0; i < rects.size(); ++i)
    for (size_t j = 0; j < rects.size(); ++j)
      if (moved[i] && !moved[j] && Overlaps(rects[i], rects[j])) return true;
  return false;
}

// One row of one-line controls (a label and the box beside it), and rows
// that the template spaces evenly.
using Line = std::vector<size_t>;
struct Run {
  std::vector<Line> lines;  // top to bottom
};

int LineRow(const std::vector<CellRect>& rects, const Line& line) {
  return rects[line.front()].row;
}

// Puts the one-line controls whose middles are less than half a row apart on
// one row, and rows that the template spaces evenly (three or more, their
// distances within 3 units of each other) on rows the same number of cells
// apart: each control on its own row rounds differently and would leave one
// blank line here and two there. Nothing moves onto another control.
std::vector<Run> EvenRuns(const PlatDialogRec& d,
                          std::vector<CellRect>* rects) {
  std::vector<size_t> single;
  for (size_t i = 0; i < d.controls.size(); ++i)
    if (!IsMultiRow(*d.controls[i].tmpl)) single.push_back(i);
  std::stable_sort(single.begin(), single.end(), [&d](size_t a, size_t b) {
    return MiddleUnits(*d.controls[a].tmpl) < MiddleUnits(*d.controls[b].tmpl);
  });
  std::vector<Line> lines;
  std::vector<int> middles;
  for (size_t i : single) {
    int m = MiddleUnits(*d.controls[i].tmpl);
    if (!lines.empty() && m - middles.back() <= kUnitsPerRow / 2) {
      std::vector<CellRect> trial = *rects;
      trial[i].row = LineRow(*rects, lines.back());
      std::vector<bool> moved(rects->size(), false);
      moved[i] = true;
      if (!OverlapsOthers(trial, moved)) {
        *rects = trial;
        lines.back().push_back(i);
        continue;
      }
    }
    lines.push_back({i});
    middles.push_back(m);
  }

  std::vector<Run> runs;
  size_t n = lines.size();
  for (size_t k = 0; k + 2 < n;) {
    int first = middles[k + 1] - middles[k];
    size_t j = k + 1;
    while (j + 1 < n && std::abs(middles[j + 1] - middles[j] - first) <= 3) ++j;
    if (j - k < 2 || first < kUnitsPerRow) {
      ++k;
      continue;
    }
    int steps = static_cast<int>(j - k);
    int span = middles[j] - middles[k];
    int step =
        std::max(1, (span + steps * kUnitsPerRow / 2) / (steps * kUnitsPerRow));
    std::vector<CellRect> trial = *rects;
    std::vector<bool> moved(rects->size(), false);
    int top = LineRow(*rects, lines[k]);
    Run run;
    for (size_t l = k; l <= j; ++l) {
      for (size_t i : lines[l]) {
        trial[i].row = top + static_cast<int>(l - k) * step;
        moved[i] = true;
      }
      run.lines.push_back(lines[l]);
    }
    if (OverlapsOthers(trial, moved)) {
      ++k;
      continue;
    }
    *rects = trial;
    runs.push_back(run);
    k = j + 1;
  }
  return runs;
}

// The run whose first and last rows enclose `row`, or -1.
int RunAround(const std::vector<Run>& runs, const std::vector<CellRect>& rects,
              int row) {
  for (size_t r = 0; r < runs.size(); ++r)
    if (LineRow(rects, runs[r].lines.front()) < row &&
        row < LineRow(rects, runs[r].lines.back()))
      return static_cast<int>(r);
  return -1;
}

// Takes one empty row out of every gap of the run, when every gap has more
// than `keep` empty rows. Returns the number of rows taken.
int CompressRun(const Run& run, int keep, int clientCols,
                std::vector<CellRect>* rects) {
  std::vector<int> drop;
  for (size_t g = run.lines.size() - 1; g > 0; --g) {
    int top = LineRow(*rects, run.lines[g - 1]);
    int bottom = LineRow(*rects, run.lines[g]);
    int empty = 0, lowest = -1;
    for (int row = bottom - 1; row > top; --row)
      if (RowFree(*rects, rects->size(), row, 0, clientCols)) {
        if (lowest < 0) lowest = row;
        ++empty;
      }
    if (empty <= keep) return 0;
    drop.push_back(lowest);
  }
  for (int row : drop) ShiftUp(rects, row + 1, 1);  // bottom up
  return static_cast<int>(drop.size());
}

// Drops empty rows, from the bottom up, while the dialog is taller than
// `availRows`: a row only when the `keep` rows above it are empty too, the
// rows inside an even run only together.
void DropEmptyRows(const std::vector<Run>& runs, int keep, int availRows,
                   int clientCols, std::vector<CellRect>* rects,
                   int* clientRows) {
  for (int row = *clientRows - 1; row >= 0 && *clientRows > availRows; --row) {
    int r = RunAround(runs, *rects, row);
    if (r >= 0) {
      *clientRows -= CompressRun(runs[r], keep, clientCols, rects);
      row = LineRow(*rects, runs[r].lines.front());
      continue;
    }
    bool empty = true;
    for (int k = 0; k <= keep && empty; ++k)
      empty = row - k >= 0 &&
              RowFree(*rects, rects->size(), row - k, 0, clientCols);
    if (!empty) continue;
    ShiftUp(rects, row + 1, 1);
    --*clientRows;
  }
}

// A one-line label keeps an empty cell between its text and any control
// beside it. One that needs more cells than the template gives it (the font
// of the templates is narrower on average) takes free cells to its right,
// then to its left (not the one next to the frame), then pushes the controls
// to its right further right, widening the dialog as far as the screen
// allows. What still does not fit wraps.
void FitLabel(const PlatDialogRec& d, size_t i, std::vector<CellRect>* rects,
              int* clientCols, int maxClientCols) {
  const std::string& text = d.controls[i].text;
  CellRect& r = (*rects)[i];
  if (r.rows != 1 || text.find_first_of("\r\n") != std::string::npos) return;
  auto busy = [&](int col) {
    return col >= 0 && col < *clientCols && !RowFree(*rects, i, r.row, col, 1);
  };
  while (r.cols > 1 && busy(r.col + r.cols)) --r.cols;
  while (r.cols > 1 && busy(r.col - 1)) {
    ++r.col;
    --r.cols;
  }
  int need = static_cast<int>(text.size());
  while (r.cols < need && r.col + r.cols + 1 < *clientCols &&
         !busy(r.col + r.cols) && !busy(r.col + r.cols + 1))
    ++r.cols;
  while (r.cols < need && r.col > 1 && !busy(r.col - 1) && !busy(r.col - 2)) {
    --r.col;
    ++r.cols;
  }
  if (r.cols >= need) return;

  std::vector<CellRect> trial = *rects;
  std::vector<bool> moved(rects->size(), false);
  int right = r.col + need;  // the gap; what stands there moves
  int first = *clientCols;
  for (size_t j = 0; j < trial.size(); ++j) {
    const CellRect& o = trial[j];
    if (j == i || o.col < r.col + r.cols) continue;
    if (o.row <= r.row && r.row < o.row + o.rows) {
      moved[j] = true;
      first = std::min(first, o.col);
    }
  }
  int shift = std::max(0, right + 1 - first);
  int widest = right + 1;
  for (size_t j = 0; j < trial.size(); ++j)
    if (moved[j]) {
      trial[j].col += shift;
      widest = std::max(widest, trial[j].col + trial[j].cols + 1);
    }
  if (widest > maxClientCols || OverlapsOthers(trial, moved)) return;
  trial[i].cols = need;
  *rects = trial;
  *clientCols = std::max(*clientCols, widest);
}

// How far control i may widen: the column before the first control to its
// right on any of its rows, else the last column the screen allows.
int RightLimit(const std::vector<CellRect>& rects, size_t i,
               int maxClientCols) {
  const CellRect& r = rects[i];
  int limit = maxClientCols - 1;
  for (size_t k = 0; k < rects.size(); ++k) {
    const CellRect& o = rects[k];
    if (k != i && o.col >= r.col + r.cols && o.row < r.row + r.rows &&
        r.row < o.row + o.rows)
      limit = std::min(limit, o.col - 1);
  }
  return limit;
}

// A read-only box whose text is longer than the box takes the free cells
// to its right, up to a blank cell before the next control on its row and
// before the frame, widening the dialog as far as the screen allows. The
// boxes of one column (the same place and width in the template) keep one
// width. What still does not fit scrolls.
void GrowReadOnlyBoxes(const PlatDialogRec& d, std::vector<CellRect>* rects,
                       int* clientCols, int maxClientCols) {
  size_t n = rects->size();
  std::vector<bool> seen(n, false);
  for (size_t i = 0; i < n; ++i) {
    const PlatControlTemplate& t = *d.controls[i].tmpl;
    if (t.kind != kCtlReadOnlyBox || seen[i]) continue;
    std::vector<size_t> column;
    int need = 0;
    for (size_t j = i; j < n; ++j) {
      const PlatControlTemplate& u = *d.controls[j].tmpl;
      if (u.kind != kCtlReadOnlyBox || u.x != t.x || u.width != t.width)
        continue;
      seen[j] = true;
      column.push_back(j);
      int brackets = (u.flags & kCtlBorder) ? 2 : 0;
      need = std::max(need,
                      static_cast<int>(d.controls[j].text.size()) + brackets);
    }
    for (size_t j : column) {
      CellRect& r = (*rects)[j];
      if (need <= r.cols) continue;
      int right = std::min(r.col + need, RightLimit(*rects, j, maxClientCols));
      if (right <= r.col + r.cols) continue;
      r.cols = right - r.col;
      *clientCols = std::max(*clientCols, r.col + r.cols + 1);
    }
  }
}

}  // namespace

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (ch == '\n' || ch == '\r') {
      lines.emplace_back();
    } else {
      lines.back() += ch;
    }
  }
  return lines;
}

std::vector<std::string> WrapWords(const std::string& text, int width) {
  std::vector<std::string> out;
  if (width <= 0) return out;
  for (const std::string& para : SplitLines(text)) {
    std::string line;
    size_t i = 0;
    size_t before = out.size();
    while (i < para.size()) {
      size_t start = para.find_first_not_of(' ', i);
      if (start == std::string::npos) break;
      size_t end = para.find(' ', start);
      if (end == std::string::npos) end = para.size();
      std::string word = para.substr(start, end - start);
      i = end;
      while (static_cast<int>(word.size()) > width) {
        if (!line.empty()) out.push_back(line);
        out.push_back(word.substr(0, width));
        word.erase(0, width);
        line.clear();
      }
      if (word.empty()) continue;
      if (line.empty()) {
        line = word;
      } else if (static_cast<int>(line.size() + 1 + word.size()) <= width) {
        line += ' ';
        line += word;
      } else {
        out.push_back(line);
        line = word;
      }
    }
    if (!line.empty() || out.size() == before) out.push_back(line);
  }
  return out;
}

DialogLayout LayoutDialogLocked(const PlatDialogRec& d, int screenCols,
                                int screenRows) {
  const PlatDialogTemplate& t = *d.tmpl;
  std::vector<CellRect> rects;
  for (const EngControl& c : d.controls) rects.push_back(UnitsToCells(*c.tmpl));

  int clientCols = (t.width + kUnitsPerCol - 1) / kUnitsPerCol;
  int clientRows = (t.height + kUnitsPerRow - 1) / kUnitsPerRow;
  int maxClientCols = std::max(1, screenCols - 2);
  clientCols =
      std::max(clientCols,
               std::min(static_cast<int>(d.caption.size()) + 6, maxClientCols));

  std::vector<Run> runs = EvenRuns(d, &rects);

  // A box that the template lets run under an icon (the address dialog's
  // version) ends a cell before it, so that the end of a long text and its
  // mark stay visible.
  for (size_t i = 0; i < rects.size(); ++i) {
    PlatControlKind k = d.controls[i].tmpl->kind;
    if (k != kCtlReadOnlyBox && k != kCtlEntryBox && k != kCtlPasswordBox)
      continue;
    for (size_t j = 0; j < rects.size(); ++j)
      if (d.controls[j].tmpl->kind == kCtlIcon &&
          Overlaps(rects[i], rects[j]) && rects[j].col > rects[i].col + 1)
        rects[i].cols = rects[j].col - 1 - rects[i].col;
  }

  // A character cell is as wide as an average character of the font the
  // templates were laid out for, so lines of a text area may need more cells
  // than the template gives: widen the area (and the dialog) while nothing
  // stands to its right and the screen allows it.
  for (size_t i = 0; i < rects.size(); ++i) {
    const EngControl& c = d.controls[i];
    if (c.tmpl->kind != kCtlTextArea) continue;
    CellRect& r = rects[i];
    int want = r.col + LongestLine(c.text);
    if (want <= r.col + r.cols) continue;
    int right = std::min(want, RightLimit(rects, i, maxClientCols));
    if (right > r.col + r.cols) r.cols = right - r.col;
    clientCols =
        std::max(clientCols, std::min(r.col + r.cols + 1, maxClientCols));
  }

  for (size_t i = 0; i < rects.size(); ++i)
    if (d.controls[i].tmpl->kind == kCtlLabel)
      FitLabel(d, i, &rects, &clientCols, maxClientCols);

  GrowReadOnlyBoxes(d, &rects, &clientCols, maxClientCols);

  // Static texts that wrap to more lines than their rows may grow into the
  // free rows below them.
  for (size_t i = 0; i < rects.size(); ++i) {
    const EngControl& c = d.controls[i];
    if (c.tmpl->kind != kCtlLabel) continue;
    CellRect& r = rects[i];
    int need = static_cast<int>(WrapWords(c.text, r.cols).size());
    while (r.rows < need && r.row + r.rows < clientRows &&
           RowFree(rects, i, r.row + r.rows, r.col, r.cols))
      ++r.rows;
  }

  // Too tall for the screen: first drop the empty rows below the last
  // control but one and double empty rows, then take rows from the tallest
  // texts (they scroll), then drop the other empty rows. What still does not
  // fit is clipped. The gaps of an evenly spaced run of rows lose a row all
  // at once, so that the run stays even.
  int availRows = std::max(1, screenRows - 2);
  if (clientRows > availRows) {
    int last = 0;
    for (const CellRect& r : rects) last = std::max(last, r.row + r.rows);
    clientRows = std::min(clientRows, last + 1);
  }
  // Of two empty rows in a row, one goes first: the texts keep more rows.
  DropEmptyRows(runs, 1, availRows, clientCols, &rects, &clientRows);
  for (int guard = 0; clientRows > availRows && guard < 16; ++guard) {
    int best = -1;
    for (size_t i = 0; i < rects.size(); ++i) {
      PlatControlKind k = d.controls[i].tmpl->kind;
      if (k != kCtlTextArea && k != kCtlLabel) continue;
      if (rects[i].rows <= 3) continue;
      if (best < 0 || rects[i].rows > rects[best].rows)
        best = static_cast<int>(i);
    }
    if (best < 0) break;
    CellRect& r = rects[best];
    int take = std::min(clientRows - availRows, r.rows - 3);
    int oldBottom = r.row + r.rows;
    r.rows -= take;
    ShiftUp(&rects, oldBottom, take);
    clientRows -= take;
  }
  DropEmptyRows(runs, 0, availRows, clientCols, &rects, &clientRows);

  DialogLayout out;
  out.screenCols = screenCols;
  out.screenRows = screenRows;
  out.box.rows = clientRows + 2;
  out.box.cols = clientCols + 2;
  // Keep the centre the dialog's procedure chose (in dialog units), then
  // pull the box onto the screen where it fits.
  int centreCol = FloorDiv(d.left + t.width / 2, kUnitsPerCol);
  int centreRow = FloorDiv(d.top + t.height / 2, kUnitsPerRow);
  out.box.col = centreCol - out.box.cols / 2;
  out.box.row = centreRow - out.box.rows / 2;
  if (out.box.cols <= screenCols)
    out.box.col = std::clamp(out.box.col, 0, screenCols - out.box.cols);
  else
    out.box.col = 0;
  if (out.box.rows <= screenRows)
    out.box.row = std::clamp(out.box.row, 0, screenRows - out.box.rows);
  else
    out.box.row = 0;

  for (CellRect r : rects) {
    // Controls stay inside the client area.
    r.cols = std::min(r.cols, clientCols - r.col);
    r.rows = std::min(r.rows, clientRows - r.row);
    r.cols = std::max(r.cols, 0);
    r.rows = std::max(r.rows, 0);
    r.row += out.box.row + 1;
    r.col += out.box.col + 1;
    out.controls.push_back(r);
  }
  return out;
}

CellRect DropListRect(const DialogLayout& layout, int control, int items) {
  const CellRect& f = layout.controls[control];
  CellRect r;
  r.cols = f.cols;
  r.col = f.col;
  r.rows = std::min(std::max(1, items), 8) + 2;
  r.row = f.row + 1;
  if (r.row + r.rows > layout.screenRows && f.row - r.rows >= 0)
    r.row = f.row - r.rows;
  return r;
}

bool InitDetachedDialog(PlatDialogRec* d, int templateId, int screenCols,
                        int screenRows) {
  const PlatDialogTemplate* t = FindDialogTemplate(templateId);
  if (!t) return false;
  d->tmpl = t;
  d->caption = t->caption;
  d->controls.clear();
  d->focus = -1;
  for (int i = 0; i < t->controlCount; ++i) {
    EngControl c;
    c.tmpl = &t->controls[i];
    c.text = c.tmpl->text;
    d->controls.push_back(c);
    if (d->focus < 0 && (c.tmpl->flags & kCtlTabStop)) d->focus = i;
  }
  // Half the overhang on each side, rounded down, as when the procedure
  // centres the dialog.
  d->left = (screenCols * kUnitsPerCol - t->width) >> 1;
  d->top = (screenRows * kUnitsPerRow - t->height) >> 1;
  return true;
}
