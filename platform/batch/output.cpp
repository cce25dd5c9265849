#include "platform/batch/output.h"

#include <vector>

#include "platform/batch/clock.h"
#include "platform/batch/signals.h"

namespace {

struct Stream {
  SysStream stream;
  std::string queue;
  size_t offset = 0;  // written from the queue's start
  bool open = true;
};

// Made once, never destroyed: the process may end from any thread.
Stream* Streams() {
  static Stream* streams =
      new Stream[2]{{kSysStdout, {}, 0, true}, {kSysStderr, {}, 0, true}};
  return streams;
}

Stream& Find(SysStream stream) {
  return Streams()[stream == kSysStderr ? 1 : 0];
}

size_t Waiting(const Stream& s) { return s.queue.size() - s.offset; }

void Flush(Stream& s) {
  if (s.open && Waiting(s) > 0) {
    const long done =
        SysStreamWrite(s.stream, s.queue.data() + s.offset, Waiting(s));
    if (done < 0)
      s.open = false;
    else
      s.offset += static_cast<size_t>(done);
  }
  if (!s.open || s.offset == s.queue.size()) {
    s.queue.clear();
    s.offset = 0;
  } else if (s.offset > (1u << 20)) {
    s.queue.erase(0, s.offset);
    s.offset = 0;
  }
}

}  // namespace

void OutputWrite(SysStream stream, const std::string& text, bool essential) {
  Stream& s = Find(stream);
  if (!s.open) return;
  if (!essential && Waiting(s) + text.size() > kOutputQueueBytes) return;
  s.queue += text;
  Flush(s);
}

bool OutputPending(SysStream stream) {
  const Stream& s = Find(stream);
  return s.open && Waiting(s) > 0;
}

bool OutputOpen(SysStream stream) { return Find(stream).open; }

void OutputFlush(void) {
  for (int i = 0; i < 2; ++i) Flush(Streams()[i]);
}

bool OutputDrain(double seconds, bool stopAtSignal) {
  const double end = Now() + seconds;
  for (;;) {
    OutputFlush();
    if (!OutputPending(kSysStdout) && !OutputPending(kSysStderr)) return true;
    int wait = 1000;
    if (seconds >= 0) {
      const double left = end - Now();
      if (left <= 0) return false;
      wait = left < 1 ? static_cast<int>(left * 1000) + 1 : 1000;
    }
    // The wait ends when a reader may take more, or at an ending signal.
    SysWaitDevices(std::vector<long>(), wait);
    if (stopAtSignal && EndingSignal() != 0) return false;
  }
}
