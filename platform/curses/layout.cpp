// Dialog units to character cells, and the fitting of a dialog to a small
// terminal.
#include <algorithm>
#include <cstdlib>

#include "platform/curses/view.h"

namespace {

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

// One row of one-line controls (a label and the box beside it), and a block
// of such rows that the template spaces evenly (kept even when rows go).
using Line = std::vector<size_t>;
struct EvenRows {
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
std::vector<EvenRows> SpaceRowsEvenly(const PlatDialogRec& d,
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

  std::vector<EvenRows> blocks;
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
    EvenRows block;
    for (size_t l = k; l <= j; ++l) {
      for (size_t i : lines[l]) {
        trial[i].row = top + static_cast<int>(l - k) * step;
        moved[i] = true;
      }
      block.lines.push_back(lines[l]);
    }
    if (OverlapsOthers(trial, moved)) {
      ++k;
      continue;
    }
    *rects = trial;
    blocks.push_back(block);
    k = j + 1;
  }
  return blocks;
}

// The even block whose first and last rows enclose `row`, or -1.
int EvenRowsAround(const std::vector<EvenRows>& blocks,
                   const std::vector<CellRect>& rects, int row) {
  for (size_t r = 0; r < blocks.size(); ++r)
    if (LineRow(rects, blocks[r].lines.front()) < row &&
        row < LineRow(rects, blocks[r].lines.back()))
      return static_cast<int>(r);
  return -1;
}

// Takes one empty row out of every gap of the even block, when every gap has
// more than `keep` empty rows. Returns the number of rows taken.
int CompressEvenRows(const EvenRows& block, int keep, int clientCols,
                     std::vector<CellRect>* rects) {
  std::vector<int> drop;
  for (size_t g = block.lines.size() - 1; g > 0; --g) {
    int top = LineRow(*rects, block.lines[g - 1]);
    int bottom = LineRow(*rects, block.lines[g]);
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
// rows inside an even block only together.
void DropEmptyRows(const std::vector<EvenRows>& blocks, int keep, int availRows,
                   int clientCols, std::vector<CellRect>* rects,
                   int* clientRows) {
  for (int row = *clientRows - 1; row >= 0 && *clientRows > availRows; --row) {
    int r = EvenRowsAround(blocks, *rects, row);
    if (r >= 0) {
      *clientRows -= CompressEvenRows(blocks[r], keep, clientCols, rects);
      row = LineRow(*rects, blocks[r].lines.front());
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

bool IsField(PlatControlKind k) {
  return k == kCtlReadOnlyBox || k == kCtlEntryBox || k == kCtlPasswordBox ||
         k == kCtlAddress || k == kCtlDropDownList;
}

// The cells a button's face takes: "[ Cancel ]".
int ButtonCols(const EngControl& c) {
  return static_cast<int>(c.text.size()) + 4;
}

// The rows a static text or text area needs to show all of its words.
int TextRows(const EngControl& c, int cols) {
  CellRect all{0, 0, 1 << 20, cols};
  return std::max<int>(1, static_cast<int>(ShownLines(c, all).size()));
}

// A control's place when the controls are stacked for a narrow screen. A
// stacked line is one row, or the rows of a text; a text's rows may shrink.
struct StackedPiece {
  size_t index;
  int col, cols, rows;
  bool text;
};
using StackedLine = std::vector<StackedPiece>;
using StackedGroup = std::vector<StackedLine>;

// The controls from top to bottom and, on one row, from left to right; the
// icon is left out (its cells emptied).
std::vector<size_t> StackingOrder(const PlatDialogRec& d,
                                  std::vector<CellRect>* rects) {
  std::vector<size_t> order;
  for (size_t i = 0; i < rects->size(); ++i) {
    if (d.controls[i].tmpl->kind == kCtlIcon) {
      (*rects)[i] = CellRect{0, 0, 0, 0};
      continue;
    }
    order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [rects](size_t a, size_t b) {
    const CellRect &x = (*rects)[a], &y = (*rects)[b];
    return x.row != y.row ? x.row < y.row : x.col < y.col;
  });
  return order;
}

// Groups of controls whose template rows overlap, in stacking order.
std::vector<std::vector<size_t>> TemplateRowGroups(
    const std::vector<size_t>& order, const std::vector<CellRect>& rects) {
  std::vector<std::vector<size_t>> groups;
  int bottom = -1;
  for (size_t i : order) {
    const CellRect& r = rects[i];
    if (groups.empty() || r.row >= bottom) groups.emplace_back();
    groups.back().push_back(i);
    bottom = std::max(bottom, r.row + r.rows);
  }
  return groups;
}

// A group of buttons on one row, centred in `inner` columns, when their
// faces fit there; false otherwise.
bool StackButtonRow(const PlatDialogRec& d, const std::vector<size_t>& grp,
                    int inner, StackedGroup* out) {
  bool buttons = true;
  int faces = 0;
  for (size_t i : grp) {
    buttons = buttons && EngIsButton(d.controls[i]);
    faces += ButtonCols(d.controls[i]);
  }
  faces += 2 * static_cast<int>(grp.size() - 1);
  if (!buttons || faces > inner) return false;
  StackedLine line;
  int col = 1 + (inner - faces) / 2;
  for (size_t i : grp) {
    int n = ButtonCols(d.controls[i]);
    line.push_back({i, col, n, 1, false});
    col += n + 2;
  }
  out->push_back(line);
  return true;
}

// A label and the box beside it on one row, when the label keeps at least
// four columns; false otherwise.
bool StackLabelAndField(const PlatDialogRec& d, const std::vector<size_t>& grp,
                        int inner, StackedGroup* out) {
  if (grp.size() != 2 || d.controls[grp[0]].tmpl->kind != kCtlLabel ||
      !IsField(d.controls[grp[1]].tmpl->kind))
    return false;
  const EngControl& label = d.controls[grp[0]];
  // The box keeps at least a few characters (a longer text scrolls).
  int labelCols = std::min(static_cast<int>(label.text.size()), inner - 11);
  int fieldCols = inner - labelCols - 1;
  if (labelCols < 4) return false;
  out->push_back({{grp[0], 1, labelCols, TextRows(label, labelCols), false},
                  {grp[1], 2 + labelCols, fieldCols, 1, false}});
  return true;
}

// One template row's controls as stacked lines: the buttons or the label
// and its box on one row when they fit, else each control on a line of its
// own, as wide as `inner` (a button as wide as its face), a text with the
// rows its words need.
StackedGroup StackGroup(const PlatDialogRec& d, const std::vector<size_t>& grp,
                        int inner) {
  StackedGroup lines;
  if (StackButtonRow(d, grp, inner, &lines) ||
      StackLabelAndField(d, grp, inner, &lines))
    return lines;
  for (size_t i : grp) {
    const EngControl& c = d.controls[i];
    PlatControlKind k = c.tmpl->kind;
    bool text = k == kCtlTextArea || k == kCtlLabel;
    int cols = EngIsButton(c) ? std::min(ButtonCols(c), inner) : inner;
    int col = 1 + (inner - cols) / 2;
    lines.push_back({{i, col, cols, text ? TextRows(c, inner) : 1, text}});
  }
  return lines;
}

int StackedLineRows(const StackedLine& line) {
  int n = 0;
  for (const StackedPiece& p : line) n = std::max(n, p.rows);
  return n;
}

int StackedRows(const std::vector<StackedGroup>& groups) {
  int n = 0;
  for (const StackedGroup& grp : groups)
    for (const StackedLine& line : grp) n += StackedLineRows(line);
  return n;
}

// Too low: the tallest text area gives a row, again and again, then the
// tallest text of any kind, until the stack fits `availRows` or every text
// is down to one row.
void ShrinkStackedTexts(const PlatDialogRec& d, int availRows,
                        std::vector<StackedGroup>* groups) {
  for (int pass = 0; pass < 2; ++pass) {
    for (int guard = 0; guard < 4096 && StackedRows(*groups) > availRows;
         ++guard) {
      StackedPiece* tallest = nullptr;
      for (StackedGroup& grp : *groups)
        for (StackedLine& line : grp)
          for (StackedPiece& p : line) {
            bool area = d.controls[p.index].tmpl->kind == kCtlTextArea;
            if (!p.text || p.rows <= 1 || (pass == 0 && !area)) continue;
            if (!tallest || p.rows > tallest->rows) tallest = &p;
          }
      if (!tallest) break;
      --tallest->rows;
    }
  }
}

// The blank rows above each of `n` groups (and, last, below them all): one
// while there are `spare` rows, first before the last group (the buttons),
// then between the others from the top, then above the first and below the
// last.
std::vector<int> BlankRowsAbove(size_t n, int spare) {
  std::vector<int> gapAbove(n + 1, 0);
  auto give = [&](size_t g) {
    if (spare > 0 && gapAbove[g] == 0) {
      gapAbove[g] = 1;
      --spare;
    }
  };
  if (n > 1) give(n - 1);
  for (size_t g = 1; g + 1 < n; ++g) give(g);
  give(0);
  give(n);
  return gapAbove;
}

// A screen narrower than the template: every control keeps its place in
// the order from top to bottom, but takes the width the screen has. The
// controls of one template row (a label and its box, the buttons) stay on
// one row while they fit, the others get rows of their own; texts wrap to
// the width and take the rows their words need, the text areas giving back
// rows (they scroll) before the static texts when the screen is too low.
// Blank rows come back between the groups while there is room. The icon
// is left out. Sets the client area's size.
void StackForNarrowScreen(const PlatDialogRec& d, std::vector<CellRect>* rects,
                          int width, int availRows, int* clientRows) {
  std::vector<std::vector<size_t>> templateRows =
      TemplateRowGroups(StackingOrder(d, rects), *rects);
  int inner = std::max(1, width - 2);  // a blank column on each side
  std::vector<StackedGroup> groups;
  for (const std::vector<size_t>& grp : templateRows)
    groups.push_back(StackGroup(d, grp, inner));
  ShrinkStackedTexts(d, availRows, &groups);
  std::vector<int> gapAbove =
      BlankRowsAbove(groups.size(), availRows - StackedRows(groups));
  int row = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    row += gapAbove[g];
    for (const StackedLine& line : groups[g]) {
      for (const StackedPiece& p : line)
        (*rects)[p.index] = CellRect{row, p.col, p.rows, p.cols};
      row += StackedLineRows(line);
    }
  }
  *clientRows = row + gapAbove[groups.size()];
}

// Where the screen is as wide as the template: controls widened to show
// their texts, static texts grown into free rows, and a dialog taller than
// the screen made to fit.
void FitTemplateRows(const PlatDialogRec& d,
                     const std::vector<EvenRows>& blocks, int maxClientCols,
                     int availRows, std::vector<CellRect>* rects,
                     int* clientCols, int* clientRows) {
  // A box that the template lets run under an icon (the address dialog's
  // version) ends a cell before it, so that the end of a long text and its
  // mark stay visible.
  for (size_t i = 0; i < rects->size(); ++i) {
    PlatControlKind k = d.controls[i].tmpl->kind;
    if (k != kCtlReadOnlyBox && k != kCtlEntryBox && k != kCtlPasswordBox)
      continue;
    for (size_t j = 0; j < rects->size(); ++j)
      if (d.controls[j].tmpl->kind == kCtlIcon &&
          Overlaps((*rects)[i], (*rects)[j]) &&
          (*rects)[j].col > (*rects)[i].col + 1)
        (*rects)[i].cols = (*rects)[j].col - 1 - (*rects)[i].col;
  }

  // A character cell is as wide as an average character of the font the
  // templates were laid out for, so lines of a text area may need more cells
  // than the template gives: widen the area (and the dialog) while nothing
  // stands to its right and the screen allows it.
  for (size_t i = 0; i < rects->size(); ++i) {
    const EngControl& c = d.controls[i];
    if (c.tmpl->kind != kCtlTextArea) continue;
    CellRect& r = (*rects)[i];
    int want = r.col + LongestLine(c.text);
    if (want <= r.col + r.cols) continue;
    int right = std::min(want, RightLimit(*rects, i, maxClientCols));
    if (right > r.col + r.cols) r.cols = right - r.col;
    *clientCols =
        std::max(*clientCols, std::min(r.col + r.cols + 1, maxClientCols));
  }

  for (size_t i = 0; i < rects->size(); ++i)
    if (d.controls[i].tmpl->kind == kCtlLabel)
      FitLabel(d, i, rects, clientCols, maxClientCols);

  GrowReadOnlyBoxes(d, rects, clientCols, maxClientCols);

  // Static texts that wrap to more lines than their rows may grow into the
  // free rows below them.
  for (size_t i = 0; i < rects->size(); ++i) {
    const EngControl& c = d.controls[i];
    if (c.tmpl->kind != kCtlLabel) continue;
    CellRect& r = (*rects)[i];
    int need = static_cast<int>(WrapWords(c.text, r.cols).size());
    while (r.rows < need && r.row + r.rows < *clientRows &&
           RowFree(*rects, i, r.row + r.rows, r.col, r.cols))
      ++r.rows;
  }

  // Too tall for the screen: first drop the empty rows below the last
  // control but one and double empty rows, then take rows from the tallest
  // texts (they scroll), then drop the other empty rows. What still does not
  // fit is clipped. The gaps of an evenly spaced block of rows lose a row
  // all at once, so that the block stays even.
  if (*clientRows > availRows) {
    int last = 0;
    for (const CellRect& r : *rects) last = std::max(last, r.row + r.rows);
    *clientRows = std::min(*clientRows, last + 1);
  }
  // Of two empty rows in a row, one goes first: the texts keep more rows.
  DropEmptyRows(blocks, 1, availRows, *clientCols, rects, clientRows);
  for (int guard = 0; *clientRows > availRows && guard < 16; ++guard) {
    int best = -1;
    for (size_t i = 0; i < rects->size(); ++i) {
      PlatControlKind k = d.controls[i].tmpl->kind;
      if (k != kCtlTextArea && k != kCtlLabel) continue;
      if ((*rects)[i].rows <= 3) continue;
      if (best < 0 || (*rects)[i].rows > (*rects)[best].rows)
        best = static_cast<int>(i);
    }
    if (best < 0) break;
    CellRect& r = (*rects)[best];
    int take = std::min(*clientRows - availRows, r.rows - 3);
    int oldBottom = r.row + r.rows;
    r.rows -= take;
    ShiftUp(rects, oldBottom, take);
    *clientRows -= take;
  }
  DropEmptyRows(blocks, 0, availRows, *clientCols, rects, clientRows);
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

std::vector<std::string> TextAreaLines(const std::string& text, int width) {
  std::vector<std::string> lines = SplitLines(text);
  bool fits = true;
  for (const std::string& l : lines)
    fits = fits && static_cast<int>(l.size()) <= width;
  if (fits) return lines;
  // Too narrow for the text's own breaks: its paragraphs (between empty
  // lines) flow again at the width, so that no line ends after a word or
  // two.
  std::vector<std::string> out;
  std::string para;
  for (size_t i = 0; i <= lines.size(); ++i) {
    bool end = i == lines.size() || lines[i].empty();
    if (!end) {
      para += (para.empty() ? "" : " ") + lines[i];
      continue;
    }
    if (!para.empty())
      for (std::string& part : WrapWords(para, width)) out.push_back(part);
    para.clear();
    if (i < lines.size()) out.emplace_back();
  }
  return out;
}

std::vector<std::string> ShownLines(const EngControl& c, const CellRect& r) {
  auto at = [&c](int width) {
    return c.tmpl->kind == kCtlTextArea ? TextAreaLines(c.text, width)
                                        : WrapWords(c.text, width);
  };
  std::vector<std::string> lines = at(r.cols);
  if (static_cast<int>(lines.size()) <= r.rows || r.cols < 3) return lines;
  // The last column for the marks, and a blank one between them and the
  // text.
  return at(r.cols - 2);
}

bool TakesNoFocusAndIsCut(const EngControl& c, const CellRect& r) {
  PlatControlKind k = c.tmpl->kind;
  bool text =
      k == kCtlLabel || (k == kCtlTextArea && !(c.tmpl->flags & kCtlTabStop));
  return text && static_cast<int>(ShownLines(c, r).size()) > r.rows;
}

namespace {

// The controls' cells in the client area and its size, for `availRows`
// rows of it at most.
void ArrangeControls(const PlatDialogRec& d, int screenCols, int availRows,
                     std::vector<CellRect>* rects, int* clientCols,
                     int* clientRows) {
  const PlatDialogTemplate& t = *d.tmpl;
  rects->clear();
  for (const EngControl& c : d.controls)
    rects->push_back(UnitsToCells(*c.tmpl));

  *clientCols = (t.width + kUnitsPerCol - 1) / kUnitsPerCol;
  *clientRows = (t.height + kUnitsPerRow - 1) / kUnitsPerRow;
  int maxClientCols = std::max(1, screenCols - 2);
  *clientCols =
      std::max(*clientCols,
               std::min(static_cast<int>(d.caption.size()) + 6, maxClientCols));

  // The template's arrangement where the screen has room for it, else the
  // controls stacked in the width there is.
  if (*clientCols <= maxClientCols) {
    std::vector<EvenRows> blocks = SpaceRowsEvenly(d, rects);
    FitTemplateRows(d, blocks, maxClientCols, availRows, rects, clientCols,
                    clientRows);
  }
  if (*clientCols > maxClientCols || *clientRows > availRows) {
    *clientCols = std::min(*clientCols, maxClientCols);
    StackForNarrowScreen(d, rects, *clientCols, availRows, clientRows);
  }
}

}  // namespace

std::vector<std::string> CaptionLines(const std::string& caption, int boxCols) {
  // " caption " from the third cell of the top edge to the fourth-last.
  int width = boxCols - 6;
  if (caption.empty() || width < 1) return {};
  return WrapWords(caption, width);
}

DialogLayout LayoutDialogLocked(const PlatDialogRec& d, int screenCols,
                                int screenRows) {
  // A caption longer than the top edge goes on in rows below it, which the
  // controls give up; the caption's width depends on the arrangement, so
  // arrange again until the caption takes the rows it was given.
  std::vector<CellRect> rects;
  int clientCols = 0, clientRows = 0;
  std::vector<std::string> caption;
  int captionRows = 1;
  for (int pass = 0; pass < 4; ++pass) {
    int availRows = std::max(1, screenRows - 1 - captionRows);
    ArrangeControls(d, screenCols, availRows, &rects, &clientCols, &clientRows);
    caption = CaptionLines(d.caption, clientCols + 2);
    int need = std::max(1, static_cast<int>(caption.size()));
    if (need <= captionRows) break;
    captionRows = need;
  }
  int extra = std::max(0, static_cast<int>(caption.size()) - 1);

  DialogLayout out;
  out.screenCols = screenCols;
  out.screenRows = screenRows;
  out.caption = caption;
  out.box.rows = clientRows + 2 + extra;
  out.box.cols = clientCols + 2;
  // Centred on the screen as it is now (the procedures centre every dialog
  // on the screen they open on, which may have changed size since).
  out.box.col = std::max(0, (screenCols - out.box.cols) / 2);
  out.box.row = std::max(0, (screenRows - out.box.rows) / 2);

  for (CellRect r : rects) {
    // Controls stay inside the client area.
    r.cols = std::min(r.cols, clientCols - r.col);
    r.rows = std::min(r.rows, clientRows - r.row);
    r.cols = std::max(r.cols, 0);
    r.rows = std::max(r.rows, 0);
    r.row += out.box.row + 1 + extra;
    r.col += out.box.col + 1;
    out.controls.push_back(r);
  }
  return out;
}

CellRect DropListRect(const DialogLayout& layout, int control,
                      const std::vector<std::string>& items) {
  const CellRect& f = layout.controls[control];
  int longest = 0;
  for (const std::string& item : items)
    longest = std::max(longest, static_cast<int>(item.size()));
  CellRect r;
  r.cols = std::max(f.cols, std::min(longest + 2, layout.screenCols));
  r.col = std::max(0, std::min(f.col, layout.screenCols - r.cols));
  r.rows = std::min(std::max(1, static_cast<int>(items.size())), 8) + 2;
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
