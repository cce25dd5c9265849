/*
 * Simulates a device's web interface on one thread: Run polls a wake pipe and the listening
 * socket, and each accepted connection is handled to the end before the next one (read the head,
 * Answer, Finish). Answer refuses anything but GET, then passes Authorize, which checks HTTP
 * Digest answers against a rotating nonce and a short list of retired ones, and then serves the
 * status page or queues a TFTP upgrade. An upgrade answer can be kept in held_ with its socket
 * open, and ReleaseHeld sends it once the download or the flash is over. UpdateFlash takes a
 * pending flash from the shared Device under its mutex, closes the listener for flashTimeMs, then
 * sets the new software version and reopens the listener unless silentAfterFlash is set.
 */
#include "web.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "digest.h"
#include "log.h"

namespace duxsim {

namespace {

// Checked before each read, so a head can run up to one 2048-byte buffer past this before ReadHead
// stops and reports it as incomplete.
constexpr size_t kMaxHead = 16384;
// A budget for the whole head, not for each read; ReadHead polls in slices of at most 100 ms so
// that gStopping is still seen.
constexpr int kHeadTimeoutMs = 3000;
// Keeping recent nonces lets a correct answer under a recent nonce get stale=true instead of a
// plain refusal; beyond 16, the oldest is forgotten.
constexpr size_t kRetiredNonces = 16;

// An empty authenticate sends no WWW-Authenticate header, and a non-empty job marks an upgrade
// answer that HandleConnection may hold.
struct Response {
  int status = 200;
  std::string reason;  // why, for the log
  std::string body;
  std::string authenticate;  // WWW-Authenticate value for a 401
  std::string job;           // the file name of an upgrade it queued
};

// An answer to an upgrade request that waits (--trigger-answer).
struct HeldAnswer {
  // Left open while held; Finish closes it on release, or Run closes it without a response at
  // exit.
  int fd;
  std::string method;
  std::string target;
  Response response;
  // Copies of the server's flash counters; ReleaseHeld compares them with the current counts to
  // tell whether a flash started or ended after the answer was held.
  int flashesStarted;  // counts when it was held
  int flashesEnded;
};

const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    default:
      return "Error";
  }
}

std::string SmallPage(const std::string& title) {
  return "<html><head><title>" + title + "</title></head><body><h1>" + title +
         "</h1></body></html>\n";
}

// Parses a decimal number without sign or leading zeros, at most `digits`
// long, no greater than `high`.
bool ParseNumber(const std::string& s, size_t* i, size_t digits, long high,
                 long* out) {
  // Advances *i over at most `digits` digits; with digits 3, "192.168" yields 192 and stops at
  // '.', "1234" fails because a fourth digit follows, "07" fails on its leading zero and "0" is
  // accepted.
  size_t start = *i;
  while (*i < s.size() && s[*i] >= '0' && s[*i] <= '9' && *i - start < digits)
    ++*i;
  size_t n = *i - start;
  if (n == 0) return false;
  if (*i < s.size() && s[*i] >= '0' && s[*i] <= '9') return false;  // longer
  if (n > 1 && s[start] == '0') return false;
  *out = std::strtol(s.substr(start, n).c_str(), nullptr, 10);
  return *out <= high;
}

// Not guarded by a lock: every member is used only from the thread that calls Run, and only the
// Device fields are shared, under device_->mutex.
class WebServer {
 public:
  explicit WebServer(Device* device)
      : device_(device),
        options_(device->options),
        random_(options_.seed ^ 0x5eed0fd1u) {
    config_.user = options_.user;
    config_.password = options_.password;
    config_.realm = options_.realm;
    config_.qop = options_.qop;
    config_.algorithm = options_.algorithm;
    config_.opaque = options_.opaque;
    // Under --stale-nonce-first, even the first nonce refuses its first answer.
    NewNonce(true);
  }

  int Run();

 private:
  bool OpenListener();
  void CloseListener();
  void HandleConnection(int fd);
  void Finish(int fd, const std::string& method, const std::string& target,
              const Response& r);
  // Sends the held answers that are due; `takingRequest` when a request has
  // just been read (the moment an after-flash answer goes out).
  void ReleaseHeld(bool takingRequest);
  Response Answer(const std::string& method, const std::string& target,
                  const std::string& head);
  bool Authorize(const std::string& method, const std::string& target,
                 const std::string& head, Response* refusal);
  Response Unauthorized(const std::string& reason, bool stale);
  Response StatusPage();
  Response Upgrade(const std::string& target);
  void NewNonce(bool refuseFirst);
  void UpdateFlash();

  Device* device_;
  // A reference into the Device, so the Device must outlive the server.
  const Options& options_;
  DigestConfig config_;
  // Seeded from options_.seed, so a given seed gives the same nonce sequence on every run.
  std::mt19937_64 random_;
  int listenFd_ = -1;
  // Keeps the log to one line per run of failures, since Run retries on every loop while the
  // listener is closed.
  bool listenFailed_ = false;

  // Digest nonces.
  std::string nonce_;
  bool refuseFirst_ = false;  // under --stale-nonce-first
  // Counts every answer naming the current nonce, right or wrong; it drives the first-answer
  // refusal and the nonceEvery rotation.
  int authorizationsUnderNonce_ = 0;
  std::deque<std::string> retired_;
  // Its value leads each nonce, so two nonces differ even if the random part repeats.
  unsigned nonceSerial_ = 0;

  // Flash phase.
  bool flashing_ = false;
  // Once set, Run never reopens the listener.
  bool silent_ = false;
  // Flashes begun since the last one ended; a second flashPending during a flash adds 1 here and
  // restarts the timer, so that window counts as 2 completed upgrades.
  int flashesInProgress_ = 0;
  Clock::time_point flashEnd_;
  int flashesStarted_ = 0;
  int flashesEnded_ = 0;

  std::vector<HeldAnswer> held_;
};

bool WebServer::OpenListener() {
  // SO_REUSEADDR lets the bind succeed again right after CloseListener, while the old port may
  // still be in TIME_WAIT.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(options_.httpPort));
  inet_pton(AF_INET, options_.address.c_str(), &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(fd, 16) != 0) {
    if (!listenFailed_)
      Log("cannot listen on %s:%d: %s", options_.address.c_str(),
          options_.httpPort, strerror(errno));
    listenFailed_ = true;
    close(fd);
    return false;
  }
  listenFailed_ = false;
  listenFd_ = fd;
  return true;
}

void WebServer::CloseListener() {
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

// Text is 8 hex digits of the serial and then 16 of a 64-bit random value, 24 characters, which
// fits in 40 with the terminator; serial 1 gives "00000001" followed by 16 random hex digits.
void WebServer::NewNonce(bool refuseFirst) {
  if (!nonce_.empty()) {
    retired_.push_back(nonce_);
    if (retired_.size() > kRetiredNonces) retired_.pop_front();
  }
  char text[40];
  snprintf(text, sizeof text, "%08x%016llx", ++nonceSerial_,
           static_cast<unsigned long long>(random_()));
  nonce_ = text;
  refuseFirst_ = refuseFirst;
  // A new nonce starts its own count for the first-answer and nonceEvery checks.
  authorizationsUnderNonce_ = 0;
}

// With realm dux and qop auth, the value reads Digest realm="dux", nonce="…", qop="auth"; each
// optional part is added only when set, and stale=true goes unquoted.
Response WebServer::Unauthorized(const std::string& reason, bool stale) {
  Response r;
  r.status = 401;
  r.reason = reason;
  r.body = SmallPage("401 Unauthorized");
  r.authenticate =
      "Digest realm=\"" + options_.realm + "\", nonce=\"" + nonce_ + "\"";
  if (!options_.qop.empty()) r.authenticate += ", qop=\"" + options_.qop + "\"";
  if (!options_.algorithm.empty())
    r.authenticate += ", algorithm=\"" + options_.algorithm + "\"";
  if (!options_.opaque.empty())
    r.authenticate += ", opaque=\"" + options_.opaque + "\"";
  if (stale) r.authenticate += ", stale=true";
  return r;
}

// Finds a header line by name (letter case ignored); false when absent.
bool FindHeader(const std::string& head, const char* name, std::string* value) {
  // Starts after the first newline, so the request line is never matched; the name must be
  // followed directly by ':' ("Authorization :" is not found), leading blanks of the value are
  // skipped, and the first matching line wins.
  size_t length = strlen(name);
  size_t pos = head.find('\n');
  while (pos != std::string::npos && pos + 1 < head.size()) {
    size_t start = pos + 1;
    size_t end = head.find('\n', start);
    std::string line = head.substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > length && line[length] == ':' &&
        strncasecmp(line.c_str(), name, length) == 0) {
      size_t v = length + 1;
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
      *value = line.substr(v);
      return true;
    }
    pos = end;
  }
  return false;
}

bool WebServer::Authorize(const std::string& method, const std::string& target,
                          const std::string& head, Response* refusal) {
  // With protection off, requests pass without touching any nonce state.
  if (!options_.protect) return true;
  std::string value;
  if (!FindHeader(head, "Authorization", &value)) {
    *refusal = Unauthorized("no Authorization", false);
    return false;
  }
  std::map<std::string, std::string> params;
  if (!ParseDigestAuthorization(value, &params)) {
    Event("auth bad syntax");
    *refusal = Unauthorized("unreadable Authorization", false);
    return false;
  }
  // An empty verdict means the answer passed CheckDigestAnswer; it is worked out before the nonce
  // checks so that each refusal below can report it.
  std::string verdict = CheckDigestAnswer(params, config_, method, target);
  // A missing nonce becomes "", which never equals nonce_, since the constructor already made a
  // 24-character nonce.
  const std::string named = params.count("nonce") ? params["nonce"] : "";
  // A correct answer under a retired nonce gets stale=true so the client can retry with the new
  // nonce without asking for credentials again; a wrong one reports its verdict, and an unknown
  // nonce is refused as "bad nonce".
  if (named != nonce_) {
    bool old =
        std::find(retired_.begin(), retired_.end(), named) != retired_.end();
    if (old && verdict.empty()) {
      Event("auth bad stale");
      *refusal = Unauthorized("stale nonce", true);
    } else {
      std::string reason = old ? verdict : std::string("nonce");
      Event("auth bad %s", reason.c_str());
      *refusal = Unauthorized("bad " + reason, false);
    }
    return false;
  }

  ++authorizationsUnderNonce_;
  // Only the first answer under a nonce made with refuseFirst is refused; if that answer was
  // correct, the challenge says stale=true.
  if (options_.staleNonceFirst && refuseFirst_ &&
      authorizationsUnderNonce_ == 1) {
    // The replacement nonce is not refused again, or no client could ever
    // get in.
    NewNonce(false);
    std::string reason = verdict.empty() ? std::string("stale") : verdict;
    Event("auth bad %s", reason.c_str());
    *refusal = Unauthorized(
        verdict.empty() ? "first answer under a nonce" : "bad " + verdict,
        verdict.empty());
    return false;
  }
  // Rotation happens before the verdict is checked, so wrong answers use up the quota too; with
  // nonceEvery 3, the third answer is still judged on its merits, and the next request must use a
  // fresh nonce, which again refuses its first answer.
  const bool rotate = options_.nonceEvery > 0 &&
                      authorizationsUnderNonce_ >= options_.nonceEvery;
  if (rotate) NewNonce(true);
  if (!verdict.empty()) {
    Event("auth bad %s", verdict.c_str());
    *refusal = Unauthorized("bad " + verdict, false);
    return false;
  }
  Event("auth ok");
  return true;
}

Response WebServer::StatusPage() {
  std::string version;
  {
    // The version is written under this mutex in UpdateFlash and may be read by other threads.
    std::lock_guard<std::mutex> lock(device_->mutex);
    version = device_->softwareVersion;
  }
  const std::pair<const char*, std::string> rows[] = {
      {"Product Name:", options_.product},
      {"MAC Address:", options_.mac},
      {"Software Version:", version},
      {"Hardware Version:", options_.hardwareVersion},
      {"Serial Number:", options_.serial},
  };
  Response r;
  r.body =
      "<html>\n<head><title>DUX Advanced Status</title></head>\n<body>\n"
      "<h1>Advanced Status</h1>\n<table border=\"1\">\n";
  for (const auto& row : rows) {
    r.body += "<tr><td>";
    r.body += row.first;
    r.body += "</td><td><b>" + row.second + "</b></td></tr>\n";
  }
  r.body += "</table>\n</body>\n</html>\n";
  return r;
}

Response WebServer::Upgrade(const std::string& target) {
  Response r;
  UpgradeJob job;
  std::string problem = target.size() > 15 && target[14] == '?'
                            ? ParseUpgradeQuery(target.substr(15), &job)
                            : std::string("no query");
  if (!problem.empty()) {
    r.status = 400;
    r.reason = "bad upgrade URL: " + problem;
    r.body = SmallPage("400 Bad Request");
    return r;
  }
  Event("upgrade %u.%u.%u.%u:%u%s", job.address >> 24,
        (job.address >> 16) & 255, (job.address >> 8) & 255, job.address & 255,
        job.port, job.name.c_str());
  QueueUpgrade(device_, job);
  // A non-empty job lets HandleConnection hold this answer under --trigger-answer.
  r.job = job.name;
  r.reason = "firmware download queued";
  r.body = SmallPage("Upgrade Started");
  return r;
}

Response WebServer::Answer(const std::string& method, const std::string& target,
                           const std::string& head) {
  Response refusal;
  // Checked before Authorize, so a non-GET request gets 405 with no challenge and uses up no nonce
  // count.
  if (method != "GET") {
    Response r;
    r.status = 405;
    r.body = SmallPage("405 Method Not Allowed");
    return r;
  }
  // Authorization comes before routing, so an unknown path without valid credentials gets 401, not
  // 404.
  if (!Authorize(method, target, head, &refusal)) return refusal;
  if (target == "/admin/advanced") return StatusPage();
  // Matches the exact path or the path followed by '?'; "/admin/upgrade2" falls through to 404.
  if (target.compare(0, 14, "/admin/upgrade") == 0 &&
      (target.size() == 14 || target[14] == '?'))
    return Upgrade(target);
  Response r;
  r.status = 404;
  r.body = SmallPage("404 Not Found");
  return r;
}

// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; any error or zero return, including
// EINTR, ends sending silently and may leave a partial response.
void SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Reads until the empty line that ends the head (or the limits).
std::string ReadHead(int fd, bool* complete) {
  std::string head;
  *complete = false;
  auto end = Clock::now() + std::chrono::milliseconds(kHeadTimeoutMs);
  while (head.size() < kMaxHead && !gStopping) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - Clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) <= 0)
      continue;
    char buffer[2048];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // The peer closed or failed: the partial head is returned as incomplete.
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
    size_t stop = head.find("\r\n\r\n");
    if (stop == std::string::npos) stop = head.find("\n\n");
    if (stop != std::string::npos) {
      // For CRLF, this keeps only the '\r' of the last line; FindHeader strips it.
      head.resize(stop + 1);  // keep the last line's break; drop any body
      *complete = true;
      break;
    }
  }
  return head;
}

void WebServer::HandleConnection(int fd) {
  bool complete = false;
  std::string head = ReadHead(fd, &complete);
  // Nothing is sent and no event is written for a connection that sent no bytes.
  if (head.empty()) {
    close(fd);  // a probe: connected and closed without a request
    return;
  }
  // The sleep blocks the whole server, including accepting and releasing held answers.
  if (options_.httpDelayMs > 0)
    std::this_thread::sleep_for(
        std::chrono::milliseconds(options_.httpDelayMs));
  std::string method, target, version;
  Response r;
  // Splits on the first two spaces; "GET /admin/advanced HTTP/1.1" gives GET, /admin/advanced and
  // HTTP/1.1, and an incomplete head leaves all three empty so it falls into the 400 branch.
  size_t lineEnd = head.find_first_of("\r\n");
  std::string line = head.substr(0, lineEnd);
  size_t s1 = line.find(' ');
  size_t s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
  if (complete && s2 != std::string::npos) {
    method = line.substr(0, s1);
    target = line.substr(s1 + 1, s2 - s1 - 1);
    version = line.substr(s2 + 1);
  }
  if (method.empty() || target.empty() || version.compare(0, 5, "HTTP/") != 0) {
    r.status = 400;
    r.reason = complete ? "malformed request line" : "incomplete request head";
    r.body = SmallPage("400 Bad Request");
    // Placeholders so the log and event lines still show a method and target.
    if (method.empty()) method = "?";
    if (target.empty()) target = "?";
  } else {
    // Runs before this request is answered, so an upgrade answer held across a flash goes out when
    // the next well-formed request arrives, ahead of that request's own response.
    if (options_.triggerAnswer == Options::TriggerAnswer::kAfterFlash)
      ReleaseHeld(true);
    r = Answer(method, target, head);
  }
  // Only upgrade answers are held; the socket stays open and belongs to held_ until it is
  // released.
  if (!r.job.empty() &&
      options_.triggerAnswer != Options::TriggerAnswer::kAtOnce) {
    held_.push_back({fd, method, target, r, flashesStarted_, flashesEnded_});
    Event("held %s %s", method.c_str(), target.c_str());
    Log("%s %s: answer held", method.c_str(), target.c_str());
    return;
  }
  Finish(fd, method, target, r);
}

void WebServer::Finish(int fd, const std::string& method,
                       const std::string& target, const Response& r) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " +
                    StatusText(r.status) + "\r\n";
  out += "Server: DUX\r\n";
  if (!r.authenticate.empty())
    out += "WWW-Authenticate: " + r.authenticate + "\r\n";
  // Every request gets exactly one response, after which Finish closes the connection, hence
  // Connection: close.
  if (r.status == 405) out += "Allow: GET\r\n";
  out += "Content-Type: text/html\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += r.body;
  SendAll(fd, out);

  Event("http %s %s %d", method.c_str(), target.c_str(), r.status);
  if (r.reason.empty())
    Log("%s %s -> %d", method.c_str(), target.c_str(), r.status);
  else
    Log("%s %s -> %d (%s)", method.c_str(), target.c_str(), r.status,
        r.reason.c_str());

  // Close gracefully: the client reads until the close, so let it see the
  // end of the response before any unread bytes could turn it into a reset.
  shutdown(fd, SHUT_WR);
  // Reads and discards for up to 500 ms, stopping early when the peer closes.
  auto end = Clock::now() + std::chrono::milliseconds(500);
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[2048];
    if (recv(fd, buffer, sizeof buffer, 0) <= 0) break;
  }
  close(fd);
}

void WebServer::ReleaseHeld(bool takingRequest) {
  // Finish runs inline and the entry is erased, so i is not advanced after a release.
  for (size_t i = 0; i < held_.size();) {
    const HeldAnswer& h = held_[i];
    const bool ended = DownloadEnded(device_, h.response.job);
    bool due = false;
    // Under kAfterDownload, an answer goes out once its job's download ends; otherwise, once a
    // flash has ended since it was held, it goes out only when a request is taken; otherwise it
    // goes out when its download ended with no flash running or started since.
    if (options_.triggerAnswer == Options::TriggerAnswer::kAfterDownload) {
      due = ended;
    } else if (flashesEnded_ > h.flashesEnded) {
      due = takingRequest;  // up again after the flash: the next request
    } else {
      // A download that ended without an image to flash.
      due = ended && !flashing_ && flashesStarted_ == h.flashesStarted;
    }
    if (!due) {
      ++i;
      continue;
    }
    // A copy, since erase invalidates h.
    HeldAnswer released = h;
    held_.erase(held_.begin() + static_cast<long>(i));
    Finish(released.fd, released.method, released.target, released.response);
  }
}

void WebServer::UpdateFlash() {
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(device_->mutex);
    // The flag is cleared as it is taken, so each pending flash starts once.
    if (device_->flashPending) {
      device_->flashPending = false;
      start = true;
    }
  }
  if (start) {
    ++flashesStarted_;
    ++flashesInProgress_;
    flashing_ = true;
    flashEnd_ = Clock::now() + std::chrono::milliseconds(options_.flashTimeMs);
    // With the listener closed, new connections are refused for the length of the flash.
    CloseListener();
    Event("flash %d", options_.flashTimeMs);
    Log("writing the flash: web server down for %d ms", options_.flashTimeMs);
  }
  // Nothing more to do until the flash time is over.
  if (!flashing_ || Clock::now() < flashEnd_) return;

  flashing_ = false;
  ++flashesEnded_;
  int completed = 0;
  {
    std::lock_guard<std::mutex> lock(device_->mutex);
    // The new version and the completed count are set together under the lock, so other threads
    // never see one without the other.
    device_->softwareVersion = device_->flashVersion;
    device_->upgradesCompleted += flashesInProgress_;
    completed = device_->upgradesCompleted;
  }
  flashesInProgress_ = 0;
  if (options_.silentAfterFlash) {
    silent_ = true;
    Log("flash written; the web server stays silent");
  } else {
    // If this fails, Run retries each loop until it succeeds.
    OpenListener();
    Event("up");
    Log("flash written; web server up, software version now \"%s\"",
        device_->flashVersion.c_str());
  }
  // Counts the device's total upgrades completed, not only those of this flash.
  if (options_.exitAfter > 0 && completed >= options_.exitAfter) {
    Log("%d upgrade(s) completed; exiting", completed);
    RequestStop(device_);
  }
}

int WebServer::Run() {
  if (!OpenListener()) return 1;
  Log("web server on %s:%d", options_.address.c_str(), options_.httpPort);
  while (!gStopping) {
    int timeout = 100;
    if (flashing_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      flashEnd_ - Clock::now())
                      .count();
      // Shortens the wait so the loop wakes close to flashEnd_.
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 100));
    }
    // Index 0 is always the wake pipe; a closed listener (-1) is left out through count.
    pollfd p[2] = {{device_->wakeRead, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    int count = listenFd_ >= 0 ? 2 : 1;
    int ready = poll(p, static_cast<nfds_t>(count), timeout);
    if (ready > 0 && (p[0].revents & POLLIN)) {
      char drain[64];
      // The bytes carry no meaning; they only wake the poll and are drained so the next poll
      // blocks again.
      ssize_t ignored = read(device_->wakeRead, drain, sizeof drain);
      (void)ignored;
    }
    // May close the listener, so the accept below checks listenFd_ again instead of trusting the
    // poll result for p[1].
    UpdateFlash();
    if (gStopping) break;
    ReleaseHeld(false);
    // Retry a listening socket that could not be reopened after the flash.
    if (listenFd_ < 0 && !flashing_ && !silent_) {
      if (OpenListener()) Event("up");
      continue;
    }
    if (count == 2 && ready > 0 && (p[1].revents & POLLIN) && listenFd_ >= 0) {
      sockaddr_in peer{};
      socklen_t peerLength = sizeof peer;
      int fd =
          accept(listenFd_, reinterpret_cast<sockaddr*>(&peer), &peerLength);
      if (fd >= 0) {
        uint32_t a = ntohl(peer.sin_addr.s_addr);
        Event("connect %u.%u.%u.%u:%u", a >> 24, (a >> 16) & 255,
              (a >> 8) & 255, a & 255, ntohs(peer.sin_port));
        HandleConnection(fd);
      }
    }
  }
  CloseListener();
  // Held answers still waiting are closed without a response.
  for (const HeldAnswer& h : held_) close(h.fd);
  return 0;
}

}  // namespace

std::string ParseUpgradeQuery(const std::string& query, UpgradeJob* job) {
  const std::string scheme = "tftp://";
  if (query.compare(0, scheme.size(), scheme) != 0) return "not tftp://";
  size_t i = scheme.size();
  uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    long n = 0;
    if (!ParseNumber(query, &i, 3, 255, &n)) return "bad address";
    // Each octet goes in from the top: 10, 0, 0, 1 builds 0x0A000001.
    address = (address << 8) | static_cast<uint32_t>(n);
    char separator = part < 3 ? '.' : ':';
    if (i >= query.size() || query[i] != separator)
      return part < 3 ? "bad address" : "no port";
    ++i;
  }
  long port = 0;
  // Port 0 is refused, and ParseNumber's leading-zero rule also refuses "069".
  if (!ParseNumber(query, &i, 5, 65535, &port) || port < 1) return "bad port";
  std::string name = query.substr(i);
  if (name.size() < 2 || name[0] != '/') return "no file name";
  if (name.size() > 200) return "file name too long";
  // Only printable ASCII without spaces is allowed in the name.
  for (unsigned char c : name)
    if (c <= 0x20 || c >= 0x7f) return "bad character in the file name";
  job->address = address;
  job->port = static_cast<uint16_t>(port);
  job->name = name;
  return "";
}

// Blocks until gStopping; returns 1 only when the first listen fails.
int RunWebServer(Device* device) {
  WebServer server(device);
  return server.Run();
}

}  // namespace duxsim
