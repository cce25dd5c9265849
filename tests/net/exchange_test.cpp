// One HTTP exchange against a small scripted web server on loopback, in the
// test's private network namespace.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "platform/scripted/scripted.h"
#include "web/digest.h"
#include "web/http.h"

namespace {

constexpr uint32_t kLocal = 0x7F000001;   // 127.0.0.1
constexpr uint32_t kDevice = 0x7F000002;  // 127.0.0.2
// This is the first local port the exchange binds. The busy-port tests show it moving up one port
// at a time, as far as kFirstPort + 100.
constexpr uint16_t kFirstPort = 23456;

// The product cell wraps its value in <b>, and the test expects "DUX-T" without the tag.
const char kStatusPage[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<table>"
    "<tr><td>Product Name:</td><td><b>DUX-T</b></td></tr>"
    "<tr><td>MAC Address:</td><td>00:0E:08:AA:BB:CC</td></tr>"
    "<tr><td>Software Version:</td><td>7.1.4a</td></tr>"
    "<tr><td>Hardware Version:</td><td>2.0.1</td></tr>"
    "<tr><td>Serial Number:</td><td>SN123</td></tr></table>";

// The body carries a "Product Name:" label whose value is NO. A usable challenge must not be
// scraped, so finding NO in gDeviceInfo would show that it was.
const char kChallenge[] =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"dux\", "
    "nonce=\"abc123\", qop=\"auth\"\r\n\r\n<p>Product Name:</td><td>NO</p>";

// Returns a socket that is bound but not yet listening, or -1. The same helper makes the server's
// listener and occupies client ports in OccupyPorts. SO_REUSEADDR is set only when asked for,
// before the bind.
int BindTcp(uint32_t address, uint16_t port, bool reuse = false) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  if (fd >= 0 && reuse)
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// What the server saw of one connection.
struct Seen {
  // Holds the bytes read up to the blank line. Anything the client sent in the same segment after
  // it is kept as well.
  std::string request;
  // The client's source port, in host byte order.
  uint16_t peerPort = 0;
};

// Accepts `responses.size()` connections on 127.0.0.2:80, one at a time;
// reads each request up to its empty line (or the close) and answers with
// the next response (an empty one: close without sending). Every wait is
// bounded.
struct ScriptedServer {
  int listenFd = -1;
  std::vector<std::string> responses;
  std::vector<Seen> seen;
  std::thread thread;

  // Returns false when bind or listen fails, and the serving thread starts only after both
  // succeed.
  bool Start(std::vector<std::string> answers) {
    responses = std::move(answers);
    // The device's end of earlier exchanges lingers in TIME_WAIT.
    listenFd = BindTcp(kDevice, 80, true);
    if (listenFd < 0 || listen(listenFd, 4) != 0) return false;
    thread = std::thread([this] { Serve(); });
    return true;
  }

  // Serves one connection per response, in order. It returns as soon as no connection arrives
  // within 5 s. In that case seen has fewer entries than responses, which the tests detect through
  // seen.size().
  void Serve() {
    for (const std::string& response : responses) {
      pollfd p{listenFd, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1) return;
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      int fd = accept(listenFd, reinterpret_cast<sockaddr*>(&peer), &length);
      if (fd < 0) return;
      Seen s;
      s.peerPort = ntohs(peer.sin_port);
      char chunk[4096];
      // Reading stops at the blank line, at 5 s of silence, or at close or error, and it is capped
      // at 1000 reads. A request that never completes therefore still gets an answer.
      for (int i = 0;
           i < 1000 && s.request.find("\r\n\r\n") == std::string::npos; ++i) {
        pollfd q{fd, POLLIN, 0};
        if (poll(&q, 1, 5000) != 1) break;
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        s.request.append(chunk, static_cast<size_t>(n));
      }
      size_t sent = 0;
      // send may take only part of the response, so the loop resends the remainder. An empty
      // response skips the loop, which gives a close with no data.
      for (int i = 0; i < 10000 && sent < response.size(); ++i) {
        ssize_t n = send(fd, response.data() + sent, response.size() - sent,
                         MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      close(fd);
      // The server thread is the only writer of seen. Tests read it only after Stop has joined
      // that thread.
      seen.push_back(s);
    }
  }

  // The join waits until Serve has used every response or has timed out. The tests call Stop
  // before reading seen for this reason. Stop is also harmless when Start never ran or failed.
  void Stop() {
    if (thread.joinable()) thread.join();
    if (listenFd >= 0) close(listenFd);
    listenFd = -1;
  }
};

std::string RequestWithoutPassword(const std::string& path) {
  return "GET " + path +
         " HTTP/1.1\r\nHost: 192.168.0.1\r\nConnection: close\r\n\r\n";
}

// An exchange that ends the process where it should have returned would
// otherwise end the test run with status 0, as if it had passed.
bool gInsideExchangeTest = false;

// This runs as an atexit handler. It uses _exit because calling exit from inside an exit handler
// is undefined. _exit also skips the remaining handlers.
void FailIfEndedInsideATest() {
  if (gInsideExchangeTest) {
    fprintf(stderr, "the process ended inside an exchange test\n");
    _exit(1);
  }
}

class ExchangeTest : public testing::Test {
 protected:
  void SetUp() override {
    // The handler is registered once per process, however many tests run.
    static bool registered = false;
    if (!registered) atexit(FailIfEndedInsideATest);
    registered = true;
    gInsideExchangeTest = true;
    ScriptedInstall();
    PlatNetStartup(1, 1);
    // Clearing the digest state and device info makes every test start with no password, a nonce
    // count of 0 and empty scraped fields.
    memset(&gDigestState, 0, sizeof gDigestState);
    memset(&gDeviceInfo, 0, sizeof gDeviceInfo);
  }
  void TearDown() override {
    // The flag is cleared first, so a process that ends during the rest of TearDown is not counted
    // as a failure.
    gInsideExchangeTest = false;
    server_.Stop();
    for (int fd : busy_) close(fd);
  }

  // Occupies local ports first .. first + count - 1 on 127.0.0.1.
  bool OccupyPorts(uint16_t first, int count) {
    // Each socket stays bound without SO_REUSEADDR until TearDown closes it, so the exchange
    // cannot bind that local port.
    for (int i = 0; i < count; ++i) {
      int fd = BindTcp(kLocal, static_cast<uint16_t>(first + i));
      if (fd < 0) return false;
      busy_.push_back(fd);
    }
    return true;
  }

  int32_t Get(const char* path = "/admin/advanced") {
    return DeviceHttpGet(kLocal, kFirstPort, kDevice, 80, path, ResponseBuffer,
                         kResponseCapacity);
  }

  // Puts a stored challenge and credentials into the record.
  void KnowPassword() {
    // After a successful parse the stored nonce is abc123 with a count of 0, so the next request
    // carries nc=000000001. Because this ASSERT sits inside a helper, a failure returns only from
    // the helper.
    ASSERT_EQ(ParseDigestChallenge("WWW-Authenticate: Digest realm=\"dux\", "
                                   "nonce=\"abc123\", qop=\"auth\"",
                                   &gDigestState),
              0);
    strcpy(gDigestState.userName, "admin");
    strcpy(gDigestState.password, "secret");
  }

  void FillDeviceInfo() {
    // These sentinel values show afterwards whether an exchange scraped anything into gDeviceInfo.
    strcpy(gDeviceInfo.productName, "old product");
    strcpy(gDeviceInfo.macAddress, "old mac");
    strcpy(gDeviceInfo.softwareVersion, "old software");
    strcpy(gDeviceInfo.hardwareVersion, "old hardware");
    strcpy(gDeviceInfo.serialNumber, "old serial");
  }

  bool DeviceInfoIsOld() {
    return strcmp(gDeviceInfo.productName, "old product") == 0 &&
           strcmp(gDeviceInfo.macAddress, "old mac") == 0 &&
           strcmp(gDeviceInfo.softwareVersion, "old software") == 0 &&
           strcmp(gDeviceInfo.hardwareVersion, "old hardware") == 0 &&
           strcmp(gDeviceInfo.serialNumber, "old serial") == 0;
  }

  ScriptedServer server_;
  std::vector<int> busy_;
};

TEST_F(ExchangeTest, StatusPageWithoutPassword) {
  ASSERT_TRUE(server_.Start({kStatusPage}));
  // The return value is the length of the whole response, not of its body.
  EXPECT_EQ(Get(), static_cast<int32_t>(strlen(kStatusPage)));
  server_.Stop();
  ASSERT_EQ(server_.seen.size(), 1u);
  EXPECT_EQ(server_.seen[0].request, RequestWithoutPassword("/admin/advanced"));
  EXPECT_EQ(server_.seen[0].peerPort, kFirstPort);
  EXPECT_STREQ(gDeviceInfo.productName, "DUX-T");
  EXPECT_STREQ(gDeviceInfo.macAddress, "00:0E:08:AA:BB:CC");
  EXPECT_STREQ(gDeviceInfo.softwareVersion, "7.1.4a");
  EXPECT_STREQ(gDeviceInfo.hardwareVersion, "2.0.1");
  EXPECT_STREQ(gDeviceInfo.serialNumber, "SN123");
  // With no password known, the exchange leaves the count at 0.
  EXPECT_EQ(gDigestState.nonceCount, 0u);
}

// With a password known, each request carries the Authorization line built
// for the count after its increment; the path goes out verbatim.
TEST_F(ExchangeTest, RequestsCarryTheAuthorizationLine) {
  KnowPassword();
  const char* path = "/admin/upgrade?tftp://127.0.0.1:69/dux1a2b.bi1";
  ASSERT_TRUE(server_.Start({kStatusPage, kStatusPage}));
  std::vector<std::string> expected;
  for (int i = 0; i < 2; ++i) {
    // The expected line is built from a copy with the count already advanced. This mirrors the
    // exchange, which increments before it sends. The first request of the pair therefore expects
    // count 1 and the second count 2.
    DigestState next = gDigestState;
    next.nonceCount += 1;
    char line[1024];
    ASSERT_GT(BuildDigestAuthorization(&next, line, sizeof line), 0);
    expected.push_back(std::string("GET ") + path +
                       " HTTP/1.1\r\nHost: 192.168.0.1\r\nConnection: "
                       "close\r\n" +
                       line + "\r\n");
    EXPECT_GT(Get(path), 0);
    EXPECT_EQ(gDigestState.nonceCount, static_cast<uint32_t>(i + 1));
  }
  server_.Stop();
  ASSERT_EQ(server_.seen.size(), 2u);
  EXPECT_EQ(server_.seen[0].request, expected[0]);
  EXPECT_EQ(server_.seen[1].request, expected[1]);
  EXPECT_NE(server_.seen[0].request.find(",nc=000000001,"), std::string::npos);
  EXPECT_NE(server_.seen[1].request.find(",nc=000000002,"), std::string::npos);
  // The password itself never appears on the wire, only the digest computed from it.
  EXPECT_EQ(server_.seen[0].request.find("secret"), std::string::npos);
}

// A repeated challenge with the same nonce keeps the count running; a new
// nonce restarts it, so the next request carries nc=000000001 and the new
// nonce.
TEST_F(ExchangeTest, ChallengesKeepOrRestartTheCount) {
  KnowPassword();
  const std::string again =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"dux\", "
      "nonce=\"abc123\", qop=\"auth\"\r\n\r\n";
  const std::string fresh =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"dux\", "
      "nonce=\"fresh9\", qop=\"auth\"\r\n\r\n";
  // Each Get increments the count before sending. Trace: 1, then 2, which meets the same nonce, so
  // the count is kept. Then 3, then 4, which meets fresh9, so the count restarts at 0. Then 1 with
  // fresh9. A challenge returns -1 and a page returns its length, and the count ends at 1.
  struct {
    std::string response;
    int32_t result;
    const char* ncSent;
    const char* nonceSent;
  } steps[] = {
      {kStatusPage, static_cast<int32_t>(strlen(kStatusPage)), "000000001",
       "abc123"},
      {again, -1, "000000002", "abc123"},
      {kStatusPage, static_cast<int32_t>(strlen(kStatusPage)), "000000003",
       "abc123"},
      {fresh, -1, "000000004", "abc123"},
      {kStatusPage, static_cast<int32_t>(strlen(kStatusPage)), "000000001",
       "fresh9"},
  };
  std::vector<std::string> responses;
  for (const auto& step : steps) responses.push_back(step.response);
  ASSERT_TRUE(server_.Start(responses));
  for (const auto& step : steps) EXPECT_EQ(Get(), step.result);
  server_.Stop();
  ASSERT_EQ(server_.seen.size(), responses.size());
  for (size_t i = 0; i < responses.size(); ++i) {
    const std::string& request = server_.seen[i].request;
    EXPECT_NE(request.find(std::string(",nc=") + steps[i].ncSent + ","),
              std::string::npos)
        << "request " << i << ": " << request;
    EXPECT_NE(request.find(std::string("nonce=\"") + steps[i].nonceSent + "\""),
              std::string::npos)
        << "request " << i << ": " << request;
  }
  EXPECT_EQ(gDigestState.nonceCount, 1u);
}

// A standard server's challenge (the algorithm a bare token): the next
// requests carry the standard form with their own target as uri; a later
// challenge in the device's form brings back the device's line, uri empty.
TEST_F(ExchangeTest, StandardServerGetsTheRequestTargetAsUri) {
  const std::string standard =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"dux\", "
      "algorithm=MD5, nonce=\"s1\", qop=\"auth\"\r\n\r\n";
  const int32_t page = static_cast<int32_t>(strlen(kStatusPage));
  // Step 0 goes out with no password and gets the standard challenge. From step 1 on, the requests
  // use the spaced standard form with their own path as uri. Step 3 is still sent in that form,
  // and its reply is the device's challenge. Step 4 returns to the device's form, with an empty
  // uri and algorithm.
  struct {
    const char* path;
    std::string response;
    int32_t result;
    const char* shown;  // a piece of the line the request carries
  } steps[] = {
      {"/admin/advanced", standard, -1, nullptr},
      {"/admin/advanced", kStatusPage, page,
       ", uri=\"/admin/advanced\", algorithm=MD5, "},
      {"/admin/upgrade?tftp://127.0.0.1:69/dux1a2b.bi1", kStatusPage, page,
       ", uri=\"/admin/upgrade?tftp://127.0.0.1:69/dux1a2b.bi1\", "},
      {"/admin/advanced", kChallenge, -1, ", nc=00000003, "},
      {"/admin/advanced", kStatusPage, page,
       ",uri=\"\",algorithm=\"\",response="},
  };
  std::vector<std::string> responses;
  for (const auto& step : steps) responses.push_back(step.response);
  ASSERT_TRUE(server_.Start(responses));
  std::vector<std::string> expected;
  for (const auto& step : steps) {
    std::string request = "GET " + std::string(step.path) +
                          " HTTP/1.1\r\nHost: 192.168.0.1\r\nConnection: "
                          "close\r\n";
    // This mirrors the exchange's rule: an Authorization line is added only once a password is
    // stored.
    if (gDigestState.password[0]) {
      DigestState next = gDigestState;
      next.nonceCount += 1;
      // digestUri is set from the step's path only in the standard form. The device's form leaves
      // it empty.
      snprintf(next.digestUri, sizeof next.digestUri, "%s",
               next.standardForm ? step.path : "");
      char line[1024];
      ASSERT_GT(BuildDigestAuthorization(&next, line, sizeof line), 0);
      request += line;
    }
    expected.push_back(request + "\r\n");
    EXPECT_EQ(Get(step.path), step.result) << step.path;
    if (!gDigestState.password[0]) {  // as the password dialog would
      strcpy(gDigestState.userName, "admin");
      strcpy(gDigestState.password, "secret");
    }
  }
  server_.Stop();
  ASSERT_EQ(server_.seen.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(server_.seen[i].request, expected[i]) << i;
    if (steps[i].shown) {
      EXPECT_NE(server_.seen[i].request.find(steps[i].shown), std::string::npos)
          << server_.seen[i].request;
    }
  }
}

TEST_F(ExchangeTest, BusyPortMovesUpAndNextExchangeStartsAfresh) {
  // The first exchange finds 23456 taken and binds 23457. Once the port is freed, the second
  // exchange binds 23456 again, so each exchange restarts its search at the first port.
  ASSERT_TRUE(OccupyPorts(kFirstPort, 1));
  ASSERT_TRUE(server_.Start({kStatusPage, kStatusPage}));
  EXPECT_GT(Get(), 0);
  close(busy_.back());
  busy_.pop_back();
  EXPECT_GT(Get(), 0);
  server_.Stop();
  ASSERT_EQ(server_.seen.size(), 2u);
  EXPECT_EQ(server_.seen[0].peerPort, kFirstPort + 1);
  EXPECT_EQ(server_.seen[0].request, RequestWithoutPassword("/admin/advanced"));
  EXPECT_EQ(server_.seen[1].peerPort, kFirstPort);
}

// 100 busy ports leave the 101st, the last one tried.
TEST_F(ExchangeTest, LastOfTheHundredAndOneBindsIsTried) {
  // Ports 23456 to 23555 are occupied, so the exchange can bind only 23556.
  ASSERT_TRUE(OccupyPorts(kFirstPort, 100));
  ASSERT_TRUE(server_.Start({kStatusPage}));
  EXPECT_GT(Get(), 0);
  server_.Stop();
  ASSERT_EQ(server_.seen.size(), 1u);
  EXPECT_EQ(server_.seen[0].peerPort, kFirstPort + 100);
}

TEST_F(ExchangeTest, AllPortsBusyEndsTheProcess) {
  ASSERT_TRUE(OccupyPorts(kFirstPort, 101));
  // EXPECT_EXIT runs its block in a child process. The flag is cleared there, so the atexit hook
  // does not turn the expected exit into status 1. ScriptedEcho lets the regex see the message box
  // line on stderr.
  EXPECT_EXIT(
      {
        gInsideExchangeTest = false;  // this end is the expected one
        ScriptedEcho(true);
        Get();
      },
      testing::ExitedWithCode(0),
      "msgbox .*\\| Upgrade Failed: Can't bind HTTP socket");
}

// Nobody listens at the device: nothing is received or scraped, and with a
// password known the count has still advanced.
TEST_F(ExchangeTest, RefusedConnection) {
  // Even a refused connection advances the count when a password is known, from 4 to 5. With no
  // password the count stays at 0, and nothing is scraped in either case.
  FillDeviceInfo();
  EXPECT_EQ(Get(), 0);
  EXPECT_EQ(gDigestState.nonceCount, 0u);
  KnowPassword();
  gDigestState.nonceCount = 4;
  EXPECT_EQ(Get(), 0);
  EXPECT_EQ(gDigestState.nonceCount, 5u);
  EXPECT_TRUE(DeviceInfoIsOld());
}

TEST_F(ExchangeTest, CloseWithoutData) {
  FillDeviceInfo();
  // An empty response makes the server close without sending. The exchange returns 0 and scrapes
  // nothing.
  ASSERT_TRUE(server_.Start({""}));
  EXPECT_EQ(Get(), 0);
  server_.Stop();
  ASSERT_EQ(server_.seen.size(), 1u);
  EXPECT_TRUE(DeviceInfoIsOld());
}

TEST_F(ExchangeTest, UsableChallengeIsStoredAndNothingScraped) {
  FillDeviceInfo();
  ASSERT_TRUE(server_.Start({kChallenge}));
  // A return of -1 marks a stored challenge, and the client nonce is generated at the same time.
  EXPECT_EQ(Get(), -1);
  server_.Stop();
  EXPECT_TRUE(DeviceInfoIsOld());
  EXPECT_STREQ(gDigestState.realm, "dux");
  EXPECT_STREQ(gDigestState.nonce, "abc123");
  EXPECT_STREQ(gDigestState.qop, "auth");
  EXPECT_NE(gDigestState.clientNonce[0], '\0');
}

// Every response that is not a usable challenge gives its byte count and is
// scraped, whatever its status; a missing label keeps the earlier value.
TEST_F(ExchangeTest, OtherResponsesAreCountedAndScraped) {
  // None of these four is a usable challenge: an HTTP/1.0 challenge, a 401 without a nonce, a 404,
  // and a status line with no code. Each returns its full size and is scraped. A product or
  // hardware label that is missing keeps the sentinel.
  struct {
    const char* what;
    std::string response;
    const char* product;
    const char* hardware;
  } cases[] = {
      {"HTTP/1.0 challenge",
       "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", "
       "nonce=\"n\"\r\n\r\nProduct Name:<b>P10</b>",
       "P10", "old hardware"},
      {"401 without nonce",
       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\""
       "\r\n\r\nProduct Name:<b>P401</b>",
       "P401", "old hardware"},
      {"not found",
       "HTTP/1.1 404 Not Found\r\n\r\nProduct Name:<b>P404</b>"
       "Hardware Version:<td>H404</td>",
       "P404", "H404"},
      {"no code after the version", "HTTP/1.1 \r\n\r\nHardware Version:<td>H",
       "old product", "H"},
  };
  std::vector<std::string> responses;
  for (const auto& c : cases) responses.push_back(c.response);
  ASSERT_TRUE(server_.Start(responses));
  for (const auto& c : cases) {
    FillDeviceInfo();
    EXPECT_EQ(Get(), static_cast<int32_t>(c.response.size())) << c.what;
    EXPECT_STREQ(gDeviceInfo.productName, c.product) << c.what;
    EXPECT_STREQ(gDeviceInfo.hardwareVersion, c.hardware) << c.what;
    EXPECT_STREQ(gDeviceInfo.serialNumber, "old serial") << c.what;
  }
  server_.Stop();
  EXPECT_EQ(server_.seen.size(), responses.size());
}

// Responses of the capacity and beyond are cut at it; the NUL lands in the
// buffer's last byte.
TEST_F(ExchangeTest, LongResponsesStopAtTheCapacity) {
  std::string exact = "HTTP/1.1 200 OK\r\n\r\n";
  // This pads the response to exactly kResponseCapacity bytes. The longer one then runs 50000
  // bytes past the capacity.
  exact +=
      std::string(static_cast<size_t>(kResponseCapacity) - exact.size(), 'a');
  std::string longer = exact + std::string(50000, 'b');
  ASSERT_TRUE(server_.Start({exact, longer}));
  for (const std::string* r : {&exact, &longer}) {
    memset(ResponseBuffer, 'X', sizeof ResponseBuffer);
    EXPECT_EQ(Get(), kResponseCapacity);
    EXPECT_EQ(ResponseBuffer[kResponseBufferSize - 1], '\0');
    EXPECT_EQ(memcmp(ResponseBuffer, r->data(),
                     static_cast<size_t>(kResponseCapacity)),
              0);
  }
  server_.Stop();
}

// A request that cannot fit the buffer is not sent at all, and nothing is
// written beyond the buffer's capacity + 1 bytes.
TEST_F(ExchangeTest, OverlongRequestIsNotSent) {
  constexpr int32_t kCapacity = 100;
  struct {
    const char* what;
    std::string path;
    bool password;
  } cases[] = {
      {"path alone too long", "/" + std::string(300, 'p'), false},
      {"no room for the Authorization line", "/short", true},
  };
  std::vector<std::string> responses(2, kStatusPage);
  ASSERT_TRUE(server_.Start(responses));
  for (const auto& c : cases) {
    if (c.password) KnowPassword();
    // The 64 bytes past capacity + 1 act as a guard, and they must still hold 'G' after the call.
    char buffer[kCapacity + 1 + 64];
    memset(buffer, 'G', sizeof buffer);
    EXPECT_EQ(DeviceHttpGet(kLocal, kFirstPort, kDevice, 80, c.path.c_str(),
                            buffer, kCapacity),
              0)
        << c.what;
    for (size_t i = kCapacity + 1; i < sizeof buffer; ++i)
      ASSERT_EQ(buffer[i], 'G') << c.what << " byte " << i;
  }
  // Only the second case knows a password. Its count rises to 1 even though the request was never
  // sent.
  EXPECT_EQ(gDigestState.nonceCount, 1u);  // counted although not sent
  server_.Stop();
  ASSERT_EQ(server_.seen.size(), 2u);
  // The server still accepted both connections but received nothing. The exchange connects, then
  // closes without writing the request.
  EXPECT_EQ(server_.seen[0].request, "");
  EXPECT_EQ(server_.seen[1].request, "");
}

}  // namespace
