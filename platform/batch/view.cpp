/*
 * Turns a batch run's events and results into output in one of three modes, which ViewStart picks
 * once. In JSON mode events and results go to standard output as lines. In plain mode chosen
 * events become address-prefixed lines on standard error. In terminal mode ViewDraw keeps a block
 * of running devices at the bottom of standard error, remembered in liveLines and drawn. Every
 * other write to standard error first erases that block, so results and messages stay above it and
 * the next ViewDraw draws it again below them. ViewSummary turns the terminal's echo back on.
 */
#include "platform/batch/view.h"

#include <cstdio>

#include "platform/batch/events.h"
#include "platform/batch/output.h"
#include "platform/batch/scan_list.h"

namespace {

constexpr int kBarWidth = 20;
// The least time between two unforced frames: at most ten a second.
constexpr double kDrawEverySeconds = 0.1;

void Out(const std::string& text, bool essential) {
  OutputWrite(kSysStdout, text, essential);
}

void Err(const std::string& text, bool essential = false) {
  OutputWrite(kSysStderr, text, essential);
}

long Num(const Json& e, const char* key) {
  auto it = e.find(key);
  return it != e.end() && it->is_number() ? it->get<long>() : 0;
}

double Dbl(const Json& e, const char* key) {
  auto it = e.find(key);
  return it != e.end() && it->is_number() ? it->get<double>() : 0;
}

bool Bool(const Json& e, const char* key) {
  auto it = e.find(key);
  return it != e.end() && it->is_boolean() && it->get<bool>();
}

// Falls back to 80 by 24 when the width is unknown, and to 24 rows when only the height is.
void TerminalSize(int* columns, int* rows) {
  *columns = SysTerminalColumns();
  *rows = SysTerminalRows();
  if (*columns <= 0) {
    *columns = 80;
    *rows = 24;
  } else if (*rows <= 0) {
    *rows = 24;
  }
}

// Measures bytes, not characters, and never cuts a longer string.
std::string Pad(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string StatusWords(const Json& status) {
  std::string product = TerminalSafe(Str(status, "product"));
  std::string version = TerminalSafe(Str(status, "software_version"));
  std::string verdict;
  // A product mismatch is checked first, so needs_upgrade counts only for the right product.
  if (!Bool(status, "product_matches"))
    verdict = "another product";
  else if (Bool(status, "needs_upgrade"))
    verdict =
        "needs the upgrade to " + TerminalSafe(Str(status, "target_version"));
  else
    verdict = "runs this firmware";
  return product + ", software " + version + ": " + verdict;
}

// The phase of a running device and its bar.
std::string RunningLine(const DeviceRun& r, int columns) {
  std::string phase, detail;
  int percent = -1;
  switch (r.phase) {
    case kPhaseConnecting:
      phase = "connecting";
      break;
    case kPhaseStatus:
      phase = "status";
      detail = StatusWords(r.status);
      break;
    case kPhaseVerify:
      phase = "verifying";
      detail = "reading the status page again";
      break;
    case kPhaseFlash: {
      phase = "flash";
      percent = r.percent;
      char text[64];
      snprintf(text, sizeof text, "%.0f s", r.flashSeconds);
      detail = text;
      break;
    }
    case kPhaseTransfer: {
      phase = "upload";
      percent = r.percent;
      char text[64];
      snprintf(text, sizeof text, "%.1f/%.1f MB", r.bytes / 1e6, r.total / 1e6);
      detail = text;
      break;
    }
    case kPhaseWaiting:
      phase = "waiting";
      detail = "for the device to fetch the image";
      break;
  }
  std::string line = Pad(r.device.address, 15) + "  " + Pad(phase, 10) + " ";
  if (percent >= 0) {
    int p = percent > 100 ? 100 : percent;
    // The percentage always fits: a narrow terminal gets a shorter bar, or
    // none.
    const int room = columns - 1 - static_cast<int>(line.size()) - 4;
    const int width = room >= kBarWidth + 3 ? kBarWidth
                      : room >= 13          ? room - 3
                                            : 0;
    // For example 45% of a 20-wide bar fills 9 cells.
    int filled = p * width / 100;
    char pct[8];
    snprintf(pct, sizeof pct, "%3d%%", p);
    if (width > 0) {
      line += '[';
      line.append(static_cast<size_t>(filled), '#');
      // The bar takes width + 3 characters: the brackets and a space.
      line.append(static_cast<size_t>(width - filled), '.');
      line += "] ";
    }
    line += pct;
    line += "  ";
  }
  line += detail;
  // Cut to columns - 1 so that each line takes exactly one terminal row, which the line count used
  // by EraseText depends on.
  return TerminalSafe(line, columns > 1 ? static_cast<size_t>(columns - 1) : 0);
}

// A line for the terminal, broken at spaces into lines of at most
// columns - 1 characters (a word longer than that is cut), the ones after
// the first indented by two spaces.
std::string Wrapped(const std::string& utf8, int columns) {
  // At 12 columns or fewer, including an unknown width, lines are 79 wide.
  const size_t width = columns > 12 ? static_cast<size_t>(columns - 1) : 79;
  std::vector<std::string> chars;  // one character (code point) each
  for (size_t i = 0; i < utf8.size();) {
    size_t n = 1;
    while (i + n < utf8.size() && (utf8[i + n] & 0xc0) == 0x80) ++n;
    chars.push_back(utf8.substr(i, n));
    i += n;
  }
  std::string out;
  size_t start = 0;
  bool first = true;
  while (start < chars.size()) {
    // Lines after the first lose two columns to the indent.
    const size_t room = first ? width : width - 2;
    size_t end = start + room;
    if (end >= chars.size()) {
      end = chars.size();
    } else {
      size_t space = end;
      while (space > start && chars[space] != " ") --space;
      if (space > start) end = space;
    }
    if (!first) out += "  ";
    for (size_t i = start; i < end; ++i) out += chars[i];
    out += "\n";
    start = end;
    while (start < chars.size() && chars[start] == " ") ++start;
    first = false;
  }
  return out;
}

// What takes the running block off the screen; the cursor goes where it
// began.
std::string EraseText(View* v) {
  if (v->mode != kViewTerminal || v->liveLines == 0) return std::string();
  const int lines = v->liveLines;
  // Resetting both means the next ViewDraw sees a change and draws in full.
  v->liveLines = 0;
  v->drawn.clear();
  // Carriage return, cursor up by the block's line count, then erase to the end of the screen.
  return "\r\x1b[" + std::to_string(lines) + "A\x1b[J";
}

void EraseBlock(View* v) {
  const std::string erase = EraseText(v);
  if (!erase.empty()) Err(erase);
}

}  // namespace

void ViewStart(View* v, const BatchSettings& s, bool scan) {
  v->check = s.check;
  v->scan = scan;
  if (s.json) {
    v->mode = kViewJson;
    return;
  }
  // Terminal mode needs a standard error that takes escape sequences. Otherwise the plain lines
  // are used.
  v->mode = SysTerminalTakesEscapes() ? kViewTerminal : kViewPlain;
  // Keys typed during the run (Enter) would move the cursor under the
  // running block: the terminal echoes nothing until the summary.
  if (v->mode == kViewTerminal) v->echoOff = SysTerminalEchoOff();
  // With standard output on the same terminal, results are written once and not again through the
  // block.
  v->stdoutIsTerminal = v->mode == kViewTerminal && SysStreamsShareTerminal();
}

std::string WrapForTerminal(const std::string& lines) {
  if (!SysStreamIsTerminal(kSysStderr)) return lines;
  int columns, rows;
  TerminalSize(&columns, &rows);
  std::string out;
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    // Each line is wrapped on its own; an empty line gives no output.
    out += Wrapped(lines.substr(start, end - start), columns);
    start = end + 1;
  }
  return out;
}

std::string ResultLine(const Json& r) {
  return TerminalSafe(Str(r, "device") + " " + Str(r, "code") + " " +
                      Str(r, "message")) +
         "\n";
}

std::string SummaryLine(const std::vector<DeviceRun>& runs, bool check) {
  const ResultTally t = TallyResults(runs);
  const int upgraded = t.upgraded, current = t.current, needs = t.needsUpgrade,
            failed = t.failed, skipped = t.skipped;
  const std::string skippedText =
      skipped > 0 ? " (" + std::to_string(skipped) + " skipped)" : "";
  // In check mode the counts are of devices that need the upgrade, with "needs" when exactly one
  // does.
  if (check)
    return std::to_string(needs) +
           (needs == 1 ? " needs the upgrade, " : " need the upgrade, ") +
           std::to_string(current) + " current, " + std::to_string(failed) +
           " failed" + skippedText;
  return std::to_string(upgraded) + " upgraded, " + std::to_string(current) +
         " current, " + std::to_string(failed) + " failed" + skippedText;
}

void ViewEvent(View* v, DeviceRun& r, const Json& e) {
  // A scan shows an address only once it is known to be a device.
  if (v->scan) return;
  if (v->mode == kViewJson) {
    if (!IsInternalEvent(e)) Out(JsonLine(e), false);
    return;
  }
  // A terminal shows events through ViewDraw's block, not as lines.
  if (v->mode != kViewPlain) return;
  const std::string name = Str(e, "event");
  const std::string who = r.device.address + ": ";
  std::string line;
  if (name == "status") {
    line = StatusWords(e);
  } else if (name == "trigger") {
    line = "told to fetch the " + Str(e, "stage") +
           " image from this computer's UDP port " +
           std::to_string(Num(e, "port"));
  } else if (name == "progress") {
    // A line at each quarter of the transfer.
    int quarter = static_cast<int>(Num(e, "percent") / 25);
    // Writes a line only when the percent crosses into a new quarter: 60% is quarter 2, so 51% to
    // 74% give one line together.
    if (quarter == r.plainQuarter) return;
    r.plainQuarter = quarter;
    line = "upload " + std::to_string(Num(e, "percent")) + "% (" +
           std::to_string(Num(e, "bytes")) + "/" +
           std::to_string(Num(e, "total")) + " bytes)";
  } else if (name == "flash") {
    char text[96];
    snprintf(text, sizeof text, "writing its flash (%.0f s)",
             Dbl(e, "seconds"));
    line = text;
  } else if (name == "_verify") {
    line = "reading its status page again";
  } else if (name == "verified") {
    line = "reports " + Str(e, "version");
  } else {
    return;
  }
  // The whole line is made terminal-safe, the device's address included.
  Err(TerminalSafe(who + line) + "\n");
}

void ViewResult(View* v, const DeviceRun& r) {
  // A scan's inventory lines come at its end, in the order of addresses;
  // with --json every address that answered gives its result, a device
  // its status too.
  if (v->scan && v->mode != kViewJson) return;
  if (v->mode == kViewJson) {
    // In a JSON scan a listed device's status line comes just before its result.
    if (v->scan && r.haveStatus && ScanListed(r)) Out(JsonLine(r.status), true);
    Out(JsonLine(r.result), true);
    return;
  }
  const std::string line = ResultLine(r.result);
  if (v->mode == kViewTerminal) {
    EraseBlock(v);
    // On the terminal the result stays above the running block, wrapped
    // at spaces.
    int columns, rows;
    TerminalSize(&columns, &rows);
    // The trailing newline is stripped first, because Wrapped ends every line with its own.
    const std::string shown = Wrapped(line.substr(0, line.size() - 1), columns);
    Err(shown, true);
    // With standard output redirected, the result also goes there, so the file keeps one line per
    // device.
    if (!v->stdoutIsTerminal) Out(line, true);
    return;
  }
  Out(line, true);
}

void ViewDraw(View* v, const std::vector<DeviceRun>& runs, double now,
              bool force) {
  if (v->mode != kViewTerminal) return;
  if (!force && now - v->drawnAt < kDrawEverySeconds) return;
  // A terminal that does not take what was drawn gets no more frames.
  if (OutputPending(kSysStderr)) return;
  v->drawnAt = now;
  int columns, rows;
  TerminalSize(&columns, &rows);
  std::vector<const DeviceRun*> running;
  for (const DeviceRun& r : runs)
    if (r.state == kRunRunning) running.push_back(&r);
  // Two rows are kept free, and at least one line is drawn.
  int room = rows > 3 ? rows - 2 : 1;
  std::string block;
  int lines = 0;
  // Below the running devices: the devices held back, if any.
  if (!v->held.empty() && room > 1) --room;
  for (size_t i = 0; i < running.size(); ++i) {
    // When more devices run than fit, the last line left becomes a count. With room 5 and 8
    // running, 4 devices are shown and then "... and 4 more running".
    if (lines == room - 1 && running.size() > static_cast<size_t>(room)) {
      block +=
          "... and " + std::to_string(running.size() - i) + " more running\n";
      ++lines;
      break;
    }
    block += RunningLine(*running[i], columns) + "\n";
    ++lines;
  }
  if (!v->held.empty()) {
    block += TerminalSafe(v->held,
                          columns > 1 ? static_cast<size_t>(columns - 1) : 0) +
             "\n";
    ++lines;
  }
  // Nothing changed: nothing drawn. Otherwise one write, erase and draw,
  // so that the terminal never shows the block half gone.
  if (block == v->drawn && lines == v->liveLines) return;
  const std::string erase = EraseText(v);
  // Erase and the new block go out in one write.
  Err(erase + block);
  v->liveLines = lines;
  v->drawn = block;
}

void ViewSummary(View* v, const std::vector<DeviceRun>& runs) {
  // The echo comes back before the JSON mode check, so every mode restores it.
  if (v->echoOff) {
    SysTerminalEchoOn();
    v->echoOff = false;
  }
  if (v->mode == kViewJson) return;
  EraseBlock(v);
  Err(SummaryLine(runs, v->check) + "\n", true);
}

void ViewScanSummary(View* v, const std::vector<DeviceRun>& runs,
                     const Json& scanEvent) {
  if (v->mode == kViewJson) {
    Out(JsonLine(scanEvent), true);
    return;
  }
  EraseBlock(v);
  for (const DeviceRun& r : runs) {
    if (!ScanListed(r)) continue;
    const std::string line = ScanInventoryLine(r);
    // With standard output redirected, the inventory also goes to standard error, so it appears on
    // the terminal.
    if (v->mode == kViewTerminal && !v->stdoutIsTerminal) Err(line, true);
    Out(line, true);
  }
  Err(ScanSummaryLine(scanEvent) + "\n", true);
}

void ViewMessage(View* v, const std::string& line) {
  // The next ViewDraw redraws the block below this line.
  EraseBlock(v);
  Err(line + "\n", true);
}
