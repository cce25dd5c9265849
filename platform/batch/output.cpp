#include "platform/batch/output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/batch/clock.h"

namespace {

struct Stream {
  int fd;
  std::string queue;
  size_t offset = 0;  // written from the queue's start
  bool open = true;
  size_t chunk = 0;  // bytes a write may take; 0: not looked at yet
};

// Made once, never destroyed: the process may end from any thread.
Stream* Streams() {
  static Stream* streams = new Stream[2]{{STDOUT_FILENO, {}, 0, true, 0},
                                         {STDERR_FILENO, {}, 0, true, 0}};
  return streams;
}

Stream* Find(int fd) {
  for (int i = 0; i < 2; ++i)
    if (Streams()[i].fd == fd) return &Streams()[i];
  return nullptr;
}

size_t Waiting(const Stream& s) { return s.queue.size() - s.offset; }

// A write into a pipe, socket or terminal after POLLOUT does not block
// when it takes at most PIPE_BUF bytes; a regular file takes more at once.
size_t Chunk(Stream& s) {
  if (s.chunk == 0) {
    struct stat st;
    const bool file = fstat(s.fd, &st) == 0 && S_ISREG(st.st_mode);
    s.chunk = file ? 1u << 16 : PIPE_BUF;
  }
  return s.chunk;
}

void Flush(Stream& s) {
  while (s.open && Waiting(s) > 0) {
    pollfd p = {s.fd, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0) return;
    if (p.revents & (POLLERR | POLLNVAL)) {
      s.open = false;
      break;
    }
    size_t n = Waiting(s) < Chunk(s) ? Waiting(s) : Chunk(s);
    ssize_t done = write(s.fd, s.queue.data() + s.offset, n);
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
      return;  // later, from the main loop
    if (done <= 0) {
      s.open = false;
      break;
    }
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

void OutputWrite(int fd, const std::string& text, bool essential) {
  Stream* s = Find(fd);
  if (!s || !s->open) return;
  if (!essential && Waiting(*s) + text.size() > kOutputQueueBytes) return;
  s->queue += text;
  Flush(*s);
}

bool OutputPending(int fd) {
  Stream* s = Find(fd);
  return s && s->open && Waiting(*s) > 0;
}

bool OutputOpen(int fd) {
  Stream* s = Find(fd);
  return s && s->open;
}

void OutputAddPollFds(std::vector<pollfd>* fds) {
  for (int i = 0; i < 2; ++i) {
    const Stream& s = Streams()[i];
    if (s.open && Waiting(s) > 0) fds->push_back(pollfd{s.fd, POLLOUT, 0});
  }
}

void OutputFlush(void) {
  for (int i = 0; i < 2; ++i) Flush(Streams()[i]);
}

bool OutputDrain(double seconds, int stopFd) {
  const double end = Now() + seconds;
  for (;;) {
    OutputFlush();
    std::vector<pollfd> fds;
    OutputAddPollFds(&fds);
    if (fds.empty()) return true;
    int wait = 1000;
    if (seconds >= 0) {
      const double left = end - Now();
      if (left <= 0) return false;
      wait = left < 1 ? static_cast<int>(left * 1000) + 1 : 1000;
    }
    if (stopFd >= 0) fds.push_back(pollfd{stopFd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), wait) > 0 && stopFd >= 0 &&
        (fds.back().revents & POLLIN))
      return false;
  }
}
