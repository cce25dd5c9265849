#include "web/digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// --- an independent computation of the line, over OpenSSL's MD5 -----------

std::string RawMd5(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

std::string HexMd5(const std::string& bytes) {
  std::string raw = RawMd5(bytes), hex;
  char two[3];
  for (unsigned char b : raw) {
    snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string ExpectedHA1(const std::string& algorithm, const std::string& user,
                        const std::string& realm, const std::string& password,
                        const std::string& nonce, const std::string& cnonce) {
  std::string plain = user + ":" + realm + ":" + password;
  if (Lower(algorithm) == "md5-sess")
    return HexMd5(RawMd5(plain) + ":" + nonce + ":" + cnonce);
  return HexMd5(plain);
}

std::string ExpectedResponse(const std::string& ha1, const std::string& nonce,
                             const std::string& nc, const std::string& cnonce,
                             const std::string& qop, const std::string& method,
                             const std::string& uri,
                             const std::string& entity) {
  std::string a2 = method + ":" + uri;
  if (Lower(qop) == "auth-int") {
    a2 += ':';
    a2 += HexMd5(entity);
  }
  std::string ha2 = HexMd5(a2);
  if (qop.empty()) return HexMd5(ha1 + ":" + nonce + ":" + ha2);
  return HexMd5(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" +
                ha2);
}

std::string ExpectedLine(const DigestState& s) {
  char nc[16];
  snprintf(nc, sizeof nc, "%09x", s.nonceCount);
  std::string ha1 = ExpectedHA1(s.algorithm, s.userName, s.realm, s.password,
                                s.nonce, s.clientNonce);
  std::string response =
      ExpectedResponse(ha1, s.nonce, nc, s.clientNonce, s.qop, "GET", "", "");
  std::string line = std::string("Authorization: Digest username=\"") +
                     s.userName + "\",realm=\"" + s.realm + "\",nonce=\"" +
                     s.nonce + "\",uri=\"\",algorithm=\"" + s.algorithm +
                     "\",response=\"" + response + "\"";
  if (s.opaque[0]) line += std::string(",opaque=\"") + s.opaque + "\"";
  if (s.qop[0])
    line += std::string(",qop=") + s.qop + ",nc=" + nc + ",cnonce=\"" +
            s.clientNonce + "\"";
  return line + "\r\n";
}

// The standard form (RFC 7616): ", " between directives, the digest URI as
// uri, the algorithm unquoted, an eight-digit nc, one qop of a list (auth
// before auth-int), and for MD5-sess the hexadecimal text of the first hash.
std::string ExpectedStandardLine(const DigestState& s) {
  // The options of the list: separated by commas, blanks around each.
  std::vector<std::string> offered;
  std::string rest = Lower(s.qop) + ",";
  for (size_t comma; (comma = rest.find(',')) != std::string::npos;
       rest.erase(0, comma + 1)) {
    std::string item = rest.substr(0, comma);
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    offered.push_back(item);
  }
  auto has = [&](const char* q) {
    return std::find(offered.begin(), offered.end(), q) != offered.end();
  };
  std::string qop = has("auth") ? "auth" : has("auth-int") ? "auth-int" : s.qop;
  char nc[16];
  snprintf(nc, sizeof nc, "%08x", s.nonceCount);
  std::string ha1 =
      HexMd5(std::string(s.userName) + ":" + s.realm + ":" + s.password);
  if (Lower(s.algorithm) == "md5-sess")
    ha1 = HexMd5(ha1 + ":" + s.nonce + ":" + s.clientNonce);
  std::string response = ExpectedResponse(ha1, s.nonce, nc, s.clientNonce, qop,
                                          "GET", s.digestUri, "");
  std::string line = std::string("Authorization: Digest username=\"") +
                     s.userName + "\", realm=\"" + s.realm + "\", nonce=\"" +
                     s.nonce + "\", uri=\"" + s.digestUri +
                     "\", algorithm=" + s.algorithm + ", response=\"" +
                     response + "\"";
  if (s.opaque[0]) line += std::string(", opaque=\"") + s.opaque + "\"";
  if (!qop.empty())
    line +=
        ", qop=" + qop + ", nc=" + nc + ", cnonce=\"" + s.clientNonce + "\"";
  return line + "\r\n";
}

std::string Built(const DigestState& state) {
  char line[2048];
  memset(line, 'X', sizeof line);
  int32_t n = BuildDigestAuthorization(&state, line, sizeof line);
  EXPECT_EQ(n, static_cast<int32_t>(strlen(line)));
  return std::string(line, static_cast<size_t>(n));
}

DigestState WithCredentials(const char* user, const char* password) {
  DigestState state{};
  snprintf(state.userName, sizeof state.userName, "%s", user);
  snprintf(state.password, sizeof state.password, "%s", password);
  return state;
}

}  // namespace

// RFC 2617, section 3.5: the request digest of its worked example.
TEST(Digest, Rfc2617WorkedExample) {
  char ha1[33], response[33];
  ComputeDigestHA1("MD5", "Mufasa", "testrealm@host.com", "Circle Of Life",
                   "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b", ha1);
  EXPECT_STREQ(ha1, "939e7578ed9e3c518a452acee763bce9");
  ComputeDigestResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001",
                        "0a4f113b", "auth", "GET", "/dir/index.html", "",
                        response);
  EXPECT_STREQ(response, "6629fae49393a05397450978507c4ef1");
}

TEST(Digest, HA1PlainAndSessionForms) {
  const char* algorithms[] = {"",         "MD5",      "md5",       "md5-sess",
                              "MD5-sess", "MD5-SESS", "md5-sess2", "SHA-256"};
  for (const char* algorithm : algorithms) {
    char ha1[33];
    ComputeDigestHA1(algorithm, "admin", "dux", "s3cret", "abc123", "7f1", ha1);
    EXPECT_EQ(ha1,
              ExpectedHA1(algorithm, "admin", "dux", "s3cret", "abc123", "7f1"))
        << algorithm;
  }
  // The session form hashes the raw 16-byte digest, not its hexadecimal text.
  char session[33];
  ComputeDigestHA1("md5-sess", "admin", "dux", "s3cret", "abc123", "7f1",
                   session);
  EXPECT_NE(session, HexMd5(HexMd5("admin:dux:s3cret") + ":abc123:7f1"));
}

TEST(Digest, ResponseFormsByQop) {
  struct {
    const char* qop;
    const char* body;
  } cases[] = {
      {"", ""},          {"auth", ""},           {"auth-int", ""},
      {"AUTH-INT", "x"}, {"auth-int", "a body"}, {"auth,auth-int", "body"},
  };
  char ha1[33];
  ComputeDigestHA1("", "u", "r", "p", "n", "c", ha1);
  for (const auto& c : cases) {
    char response[33];
    ComputeDigestResponse(ha1, "nonce1", "000000002", "1a2b", c.qop, "GET",
                          "/admin/advanced", c.body, response);
    EXPECT_EQ(response,
              ExpectedResponse(ha1, "nonce1", "000000002", "1a2b", c.qop, "GET",
                               "/admin/advanced", c.body))
        << "qop '" << c.qop << "' body '" << c.body << "'";
  }
  // Only auth-int hashes the entity; a list does not count as auth-int.
  char withBody[33], withoutBody[33];
  ComputeDigestResponse(ha1, "n", "1", "c", "auth,auth-int", "GET", "", "b",
                        withBody);
  ComputeDigestResponse(ha1, "n", "1", "c", "auth,auth-int", "GET", "", "",
                        withoutBody);
  EXPECT_STREQ(withBody, withoutBody);
}

TEST(Digest, ParsesDirectivesByKeySearch) {
  const std::string long200(200, 'v');
  struct Case {
    const char* what;
    std::string challenge;
    int32_t result;
    std::string realm, nonce, qop, algorithm, opaque;
    uint32_t standard = 0;  // the algorithm written as a bare token
  } cases[] = {
      {"all directives",
       "WWW-Authenticate: Digest realm=\"dux\", nonce=\"n1\", qop=\"auth\", "
       "algorithm=\"MD5-sess\", opaque=\"op\"\r\n\r\n",
       0, "dux", "n1", "auth", "MD5-sess", "op"},
      {"order does not matter, list kept whole",
       "WWW-Authenticate: Digest "
       "opaque=\"o\",qop=\"auth,auth-int\",nonce=\"n\","
       "realm=\"r\"",
       0, "r", "n", "auth,auth-int", "", "o"},
      {"unquoted directives are absent, but for the algorithm",
       "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=auth, "
       "algorithm=MD5, opaque=o",
       0, "r", "n", "", "MD5", "", 1},
      {"a standard server's challenge (lighttpd)",
       "WWW-Authenticate: Digest realm=\"DUX\", charset=\"UTF-8\", "
       "algorithm=MD5, nonce=\"6b1e807a:4cedefd7\", qop=\"auth\"\r\n",
       0, "DUX", "6b1e807a:4cedefd7", "auth", "MD5", "", 1},
      {"a standard server's challenge (Apache httpd)",
       "WWW-Authenticate: Digest realm=\"DUX\", "
       "nonce=\"vYDu4pVABgA=c1fc0b9a\", algorithm=MD5-sess, qop=\"auth\"",
       0, "DUX", "vYDu4pVABgA=c1fc0b9a", "auth", "MD5-sess", "", 1},
      {"a quoted algorithm wins over a bare one",
       "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=MD5, "
       "algorithm=\"MD5-sess\"",
       0, "r", "n", "", "MD5-sess", ""},
      {"a bare algorithm ends at the first non-token character",
       "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", "
       "algorithm=MD5;x\r\n",
       0, "r", "n", "", "MD5", "", 1},
      {"an empty bare algorithm is absent",
       "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=, "
       "qop=\"auth\"",
       0, "r", "n", "auth", "", ""},
      {"a quoted empty algorithm is the device's form",
       "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=\"\"", 0,
       "r", "n", "", "", ""},
      {"an overlong bare algorithm is cut at its field",
       "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=" +
           long200,
       0, "r", "n", "", long200.substr(0, 15), "", 1},
      {"keys after the header line and in the body",
       "WWW-Authenticate: Digest realm=\"r\"\r\nX-Other: nonce=\"late\"\r\n\r\n"
       "<p>qop=\"auth\"</p>",
       0, "r", "late", "auth", "", ""},
      {"repeated directives: the first wins",
       "WWW-Authenticate: Digest realm=\"r1\", nonce=\"n1\", realm=\"r2\", "
       "nonce=\"n2\", qop=\"auth\", qop=\"auth-int\"",
       0, "r1", "n1", "auth", "", ""},
      {"first match wins, even inside a longer name",
       "WWW-Authenticate: Digest cnonce=\"c\", nonce=\"n\", realm=\"r\"", 0,
       "r", "c", "", "", ""},
      {"keys are case-sensitive",
       "WWW-Authenticate: Digest Realm=\"R\", realm=\"r\", NONCE=\"N\", "
       "nonce=\"n\", QOP=\"auth\"",
       0, "r", "n", "", "", ""},
      {"empty values",
       "WWW-Authenticate: Digest realm=\"\", nonce=\"\", qop=\"\", "
       "algorithm=\"\", opaque=\"\"",
       0, "", "", "", "", ""},
      {"value without closing quote runs to the end",
       "WWW-Authenticate: Digest realm=\"r\", nonce=\"to the end", 0, "r",
       "to the end", "", "", ""},
      {"values copied verbatim",
       "WWW-Authenticate: Digest realm=\" a\\\\b \", nonce=\"n&amp;\"", 0,
       " a\\\\b ", "n&amp;", "", "", ""},
      {"overlong values cut at their fields",
       "WWW-Authenticate: Digest realm=\"" + long200 + "\", nonce=\"" +
           long200 + "\", qop=\"" + long200 + "\", algorithm=\"" + long200 +
           "\", opaque=\"" + long200 + "\"",
       0, long200.substr(0, 127), long200.substr(0, 127), long200.substr(0, 15),
       long200.substr(0, 15), long200.substr(0, 127)},
  };
  for (const Case& c : cases) {
    DigestState state{};
    memset(&state, 0, sizeof state);
    EXPECT_EQ(ParseDigestChallenge(c.challenge.c_str(), &state), c.result)
        << c.what;
    EXPECT_EQ(state.realm, c.realm) << c.what;
    EXPECT_EQ(state.nonce, c.nonce) << c.what;
    EXPECT_EQ(state.qop, c.qop) << c.what;
    EXPECT_EQ(state.algorithm, c.algorithm) << c.what;
    EXPECT_EQ(state.opaque, c.opaque) << c.what;
    EXPECT_EQ(state.previousNonce, c.nonce) << c.what;
    EXPECT_EQ(state.standardForm, c.standard) << c.what;
  }

  // A later challenge in the device's form ends the standard form.
  DigestState state{};
  ASSERT_EQ(ParseDigestChallenge("WWW-Authenticate: Digest realm=\"r\", "
                                 "nonce=\"n\", algorithm=MD5",
                                 &state),
            0);
  EXPECT_EQ(state.standardForm, 1u);
  ASSERT_EQ(ParseDigestChallenge(
                "WWW-Authenticate: Digest realm=\"r\", nonce=\"n2\"", &state),
            0);
  EXPECT_EQ(state.standardForm, 0u);
}

// An overlong value never reaches past its field: the bytes behind each
// field in the record are still what they were.
TEST(Digest, OverlongValuesNeverOverrunTheRecord) {
  const std::string v(500, 'z');
  std::string challenge = "WWW-Authenticate: Digest realm=\"" + v +
                          "\", nonce=\"" + v + "\", qop=\"" + v +
                          "\", algorithm=\"" + v + "\", opaque=\"" + v + "\"";
  struct Guarded {
    DigestState state;
    char guard[64];
  } g;
  memset(&g, 'G', sizeof g);
  g.state.previousNonce[0] = 0;
  ASSERT_EQ(ParseDigestChallenge(challenge.c_str(), &g.state), 0);
  EXPECT_EQ(strlen(g.state.realm), 127u);
  EXPECT_EQ(strlen(g.state.nonce), 127u);
  EXPECT_EQ(strlen(g.state.previousNonce), 127u);
  EXPECT_EQ(strlen(g.state.qop), 15u);
  EXPECT_EQ(strlen(g.state.algorithm), 15u);
  EXPECT_EQ(strlen(g.state.opaque), 127u);
  // Fields the parser does not own keep their bytes.
  for (char c : g.state.userName) ASSERT_EQ(c, 'G');
  for (char c : g.state.password) ASSERT_EQ(c, 'G');
  for (char c : g.state.digestUri) ASSERT_EQ(c, 'G');
  for (char c : g.guard) ASSERT_EQ(c, 'G');
}

// With every field at its limit (values cut from an overlong challenge, user
// name of 127 characters, a four-digit client nonce) the line is 697
// characters long, and 824 with a full digest URI as well.
TEST(Digest, LongestLineStaysBounded) {
  const std::string v(500, 'z');
  std::string challenge = "WWW-Authenticate: Digest realm=\"" + v +
                          "\", nonce=\"" + v + "\", qop=\"" + v +
                          "\", algorithm=\"" + v + "\", opaque=\"" + v + "\"";
  DigestState state = WithCredentials(std::string(127, 'u').c_str(),
                                      std::string(127, 'p').c_str());
  ASSERT_EQ(ParseDigestChallenge(challenge.c_str(), &state), 0);
  snprintf(state.clientNonce, sizeof state.clientNonce, "7fff");
  state.nonceCount = 0xffffffffu;
  std::string line = Built(state);
  EXPECT_EQ(line.size(), 697u);
  EXPECT_EQ(line, ExpectedLine(state));

  memset(state.digestUri, 'd', sizeof state.digestUri - 1);
  EXPECT_EQ(Built(state).size(), 824u);

  // The standard form: six characters more (the blanks after the commas, an
  // unquoted algorithm, one digit less in nc), with the longest qop a list
  // can give (auth-int, 8 characters, where the list was cut at 15).
  state.standardForm = 1;
  snprintf(state.qop, sizeof state.qop, "auth-int");
  std::string standard = Built(state);
  EXPECT_EQ(standard, ExpectedStandardLine(state));
  EXPECT_EQ(standard.size(), 824u + 6u - 7u);
}

TEST(Digest, MissingRealmOrNonce) {
  DigestState before{};
  snprintf(before.realm, sizeof before.realm, "old realm");
  snprintf(before.nonce, sizeof before.nonce, "old nonce");
  snprintf(before.previousNonce, sizeof before.previousNonce, "old nonce");
  snprintf(before.clientNonce, sizeof before.clientNonce, "abc");
  snprintf(before.qop, sizeof before.qop, "auth");
  snprintf(before.opaque, sizeof before.opaque, "old opaque");
  before.nonceCount = 5;

  // Without a realm nothing changes.
  DigestState state = before;
  EXPECT_EQ(
      ParseDigestChallenge(
          "WWW-Authenticate: Digest nonce=\"new\", qop=\"auth-int\"", &state),
      1);
  EXPECT_EQ(memcmp(&state, &before, sizeof state), 0);

  // Without a nonce only the realm is taken; no client nonce is made.
  state = before;
  EXPECT_EQ(
      ParseDigestChallenge(
          "WWW-Authenticate: Digest realm=\"new realm\", opaque=\"x\"", &state),
      1);
  DigestState expected = before;
  snprintf(expected.realm, sizeof expected.realm, "new realm");
  EXPECT_EQ(memcmp(&state, &expected, sizeof state), 0);
}

// The count survives a repeated nonce and restarts at a new one; the client
// nonce is drawn afresh at every challenge: the generator's next number
// taken into 0..32767, in "%x".
TEST(Digest, NonceChangeResetsCountAndClientNonceIsRenewed) {
  DigestState state = WithCredentials("admin", "pw");
  const char* first = "WWW-Authenticate: Digest realm=\"r\", nonce=\"AAA\"";
  const char* second = "WWW-Authenticate: Digest realm=\"r\", nonce=\"BBB\"";
  struct {
    const char* challenge;
    uint32_t countBefore;
    uint32_t countAfter;
  } steps[] = {
      {first, 0, 0},  {first, 3, 3}, {second, 3, 0},
      {second, 1, 1}, {first, 7, 0},
  };
  unsigned seed = 4242;
  for (const auto& step : steps) {
    state.nonceCount = step.countBefore;
    srand(++seed);
    char cnonce[16];
    snprintf(cnonce, sizeof cnonce, "%x",
             static_cast<unsigned>(rand() % 32768));
    srand(seed);  // the parser draws the same value
    ASSERT_EQ(ParseDigestChallenge(step.challenge, &state), 0);
    EXPECT_EQ(state.nonceCount, step.countAfter) << step.challenge;
    EXPECT_STREQ(state.previousNonce, state.nonce);
    EXPECT_STREQ(state.clientNonce, cnonce);
  }
}

TEST(Digest, BuiltLinesMatchIndependentComputation) {
  struct Case {
    const char* what;
    const char* challenge;
    const char* user;
    uint32_t count;
  } cases[] = {
      {"qop auth and opaque",
       "WWW-Authenticate: Digest realm=\"dux\", nonce=\"5f2a\", qop=\"auth\", "
       "opaque=\"0p4q\"",
       "admin", 1},
      {"no qop, no opaque",
       "WWW-Authenticate: Digest realm=\"dux\", nonce=\"5f2a\"", "admin", 1},
      {"md5-sess",
       "WWW-Authenticate: Digest realm=\"dux\", nonce=\"5f2a\", "
       "algorithm=\"MD5-sess\", qop=\"auth\"",
       "admin", 2},
      {"plain MD5 named",
       "WWW-Authenticate: Digest realm=\"dux\", nonce=\"5f2a\", "
       "algorithm=\"MD5\", qop=\"auth\"",
       "admin", 0x1234},
      {"auth-int in capitals",
       "WWW-Authenticate: Digest realm=\"dux\", nonce=\"5f2a\", "
       "qop=\"AUTH-INT\"",
       "admin", 1},
      {"qop list sent whole",
       "WWW-Authenticate: Digest realm=\"dux\", nonce=\"5f2a\", "
       "qop=\"auth,auth-int\"",
       "admin", 9},
      {"empty user name and nonce",
       "WWW-Authenticate: Digest realm=\"dux\", nonce=\"\", qop=\"auth\"", "",
       1},
      {"largest count",
       "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", "
       "qop=\"auth\"",
       "admin", 0xffffffffu},
  };
  srand(7);
  for (const Case& c : cases) {
    DigestState state = WithCredentials(c.user, "Circle Of Life");
    ASSERT_EQ(ParseDigestChallenge(c.challenge, &state), 0) << c.what;
    state.nonceCount = c.count;
    EXPECT_EQ(Built(state), ExpectedLine(state)) << c.what;
  }
}

// RFC 7616, section 3.9.1: the MD5 example's HA1 and response.
TEST(Digest, Rfc7616WorkedExample) {
  char ha1[33], response[33];
  ComputeStandardDigestHA1("MD5", "Mufasa", "http-auth@example.org",
                           "Circle of Life",
                           "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
                           "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", ha1);
  EXPECT_STREQ(ha1, "3d78807defe7de2157e2b0b6573a855f");
  ComputeDigestResponse(ha1, "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
                        "00000001",
                        "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "auth",
                        "GET", "/dir/index.html", "", response);
  EXPECT_STREQ(response, "8ca523f5e9506fed4657c9700eebdbec");
}

// Whole lines for a standard server's challenges, spelled out; the
// responses were computed with Python's hashlib from the formulas of RFC
// 7616 (user admin, password admin, client nonce 1f2e).
TEST(Digest, StandardServerLinesOnTheWire) {
  const char* kNonce = "6b1e807a:4cedefd774de55deb5d2c6dad372c4ef";
  struct Case {
    const char* what;
    std::string challenge;
    const char* uri;
    uint32_t count;
    std::string line;
  } cases[] = {
      {"MD5, qop auth (lighttpd's challenge)",
       std::string("WWW-Authenticate: Digest realm=\"DUX\", charset=\"UTF-8\", "
                   "algorithm=MD5, nonce=\"") +
           kNonce + "\", qop=\"auth\"",
       "/admin/advanced", 1,
       std::string("Authorization: Digest username=\"admin\", realm=\"DUX\", "
                   "nonce=\"") +
           kNonce +
           "\", uri=\"/admin/advanced\", algorithm=MD5, "
           "response=\"6ba3e0cc9915f0283728a9ccd0fbc4b8\", qop=auth, "
           "nc=00000001, cnonce=\"1f2e\"\r\n"},
      {"a qop list answered with auth",
       std::string("WWW-Authenticate: Digest realm=\"DUX\", algorithm=MD5, "
                   "nonce=\"") +
           kNonce + "\", qop=\"auth-int, auth\"",
       "/admin/advanced", 1,
       std::string("Authorization: Digest username=\"admin\", realm=\"DUX\", "
                   "nonce=\"") +
           kNonce +
           "\", uri=\"/admin/advanced\", algorithm=MD5, "
           "response=\"6ba3e0cc9915f0283728a9ccd0fbc4b8\", qop=auth, "
           "nc=00000001, cnonce=\"1f2e\"\r\n"},
      {"MD5-sess with opaque, on the upgrade path",
       std::string("WWW-Authenticate: Digest realm=\"DUX\", nonce=\"") +
           kNonce + "\", algorithm=MD5-sess, qop=\"auth\", opaque=\"0p4q\"",
       "/admin/upgrade?tftp://10.1.0.5:69/dux1a2b.bi1", 3,
       std::string("Authorization: Digest username=\"admin\", realm=\"DUX\", "
                   "nonce=\"") +
           kNonce +
           "\", uri=\"/admin/upgrade?tftp://10.1.0.5:69/dux1a2b.bi1\", "
           "algorithm=MD5-sess, response=\"9e2f23f06061dc078d91fc9f8c1185de\", "
           "opaque=\"0p4q\", qop=auth, nc=00000003, cnonce=\"1f2e\"\r\n"},
      {"auth-int alone, over the empty body",
       std::string("WWW-Authenticate: Digest realm=\"DUX\", nonce=\"") +
           kNonce + "\", algorithm=MD5, qop=\"auth-int\"",
       "/admin/advanced", 10,
       std::string("Authorization: Digest username=\"admin\", realm=\"DUX\", "
                   "nonce=\"") +
           kNonce +
           "\", uri=\"/admin/advanced\", algorithm=MD5, "
           "response=\"c471d9de7cedc48c93a1fe1f709750bc\", qop=auth-int, "
           "nc=0000000a, cnonce=\"1f2e\"\r\n"},
      {"no qop",
       std::string("WWW-Authenticate: Digest realm=\"DUX\", nonce=\"") +
           kNonce + "\", algorithm=MD5",
       "/admin/advanced", 1,
       std::string("Authorization: Digest username=\"admin\", realm=\"DUX\", "
                   "nonce=\"") +
           kNonce +
           "\", uri=\"/admin/advanced\", algorithm=MD5, "
           "response=\"0ebc334f61080193a847fd14ad89c0a8\"\r\n"},
  };
  for (const Case& c : cases) {
    DigestState state = WithCredentials("admin", "admin");
    ASSERT_EQ(ParseDigestChallenge(c.challenge.c_str(), &state), 0) << c.what;
    snprintf(state.clientNonce, sizeof state.clientNonce, "1f2e");
    snprintf(state.digestUri, sizeof state.digestUri, "%s", c.uri);
    state.nonceCount = c.count;
    EXPECT_EQ(Built(state), c.line) << c.what;
  }
}

TEST(Digest, StandardServerLinesMatchIndependentComputation) {
  const char* challenges[] = {
      "WWW-Authenticate: Digest realm=\"dux\", nonce=\"5f2a\", algorithm=MD5, "
      "qop=\"auth\", opaque=\"o\"",
      "WWW-Authenticate: Digest realm=\"dux\", nonce=\"5f2a\", "
      "algorithm=md5-sess, qop=\"AUTH,AUTH-INT\"",
      "WWW-Authenticate: Digest realm=\"dux\", nonce=\"5f2a\", "
      "algorithm=MD5-SESS, qop=\"auth-int\"",
      "WWW-Authenticate: Digest realm=\"dux\", nonce=\"\", algorithm=MD5, "
      "qop=\"x-other\"",
      "WWW-Authenticate: Digest realm=\"\", nonce=\"n\", algorithm=MD5",
  };
  const uint32_t counts[] = {1, 0x1234, 0xffffffffu};
  srand(11);
  for (const char* challenge : challenges) {
    for (uint32_t count : counts) {
      DigestState state = WithCredentials("admin", "Circle Of Life");
      ASSERT_EQ(ParseDigestChallenge(challenge, &state), 0) << challenge;
      ASSERT_EQ(state.standardForm, 1u) << challenge;
      snprintf(state.digestUri, sizeof state.digestUri, "/admin/advanced");
      state.nonceCount = count;
      EXPECT_EQ(Built(state), ExpectedStandardLine(state)) << challenge;
    }
  }
}

// What the wire shows, spelled out for one challenge with qop and opaque and
// one without: directive order, bare commas, quoting, nine-digit count.
TEST(Digest, LineLayoutOnTheWire) {
  DigestState state = WithCredentials("admin", "pw");
  ASSERT_EQ(ParseDigestChallenge("WWW-Authenticate: Digest realm=\"dux\", "
                                 "nonce=\"n1\", qop=\"auth\", opaque=\"o1\", "
                                 "algorithm=\"MD5\"",
                                 &state),
            0);
  snprintf(state.clientNonce, sizeof state.clientNonce, "1f");
  state.nonceCount = 1;
  std::string response =
      ExpectedResponse(ExpectedHA1("", "admin", "dux", "pw", "n1", "1f"), "n1",
                       "000000001", "1f", "auth", "GET", "", "");
  EXPECT_EQ(Built(state),
            "Authorization: Digest username=\"admin\",realm=\"dux\","
            "nonce=\"n1\",uri=\"\",algorithm=\"MD5\",response=\"" +
                response +
                "\",opaque=\"o1\",qop=auth,nc=000000001,cnonce=\"1f\"\r\n");

  // A later challenge without qop, algorithm or opaque empties them.
  ASSERT_EQ(ParseDigestChallenge(
                "WWW-Authenticate: Digest realm=\"dux\", nonce=\"n2\"", &state),
            0);
  state.nonceCount = 1;
  response = ExpectedResponse(ExpectedHA1("", "admin", "dux", "pw", "n2", ""),
                              "n2", "", "", "", "GET", "", "");
  EXPECT_EQ(Built(state),
            "Authorization: Digest username=\"admin\",realm=\"dux\","
            "nonce=\"n2\",uri=\"\",algorithm=\"\",response=\"" +
                response + "\"\r\n");
}

// A room too small for the whole line gets an empty text and 0 (no room at
// all gets nothing); one byte more than the line's length is enough.
TEST(Digest, LineNeverOverrunsItsRoom) {
  DigestState state = WithCredentials("admin", "pw");
  ASSERT_EQ(ParseDigestChallenge("WWW-Authenticate: Digest realm=\"dux\", "
                                 "nonce=\"n1\", qop=\"auth\", opaque=\"o1\"",
                                 &state),
            0);
  state.nonceCount = 1;
  const std::string full = ExpectedLine(state);
  const int32_t n = static_cast<int32_t>(full.size());
  for (int32_t room : {0, 1, 2, 40, n - 2, n - 1, n, n + 1}) {
    std::vector<char> out(static_cast<size_t>(room) + 16, 'X');
    int32_t written = BuildDigestAuthorization(&state, out.data(), room);
    if (room == 0) {
      EXPECT_EQ(written, 0);  // no room even for the NUL: nothing written
    } else if (room > n) {
      EXPECT_EQ(written, n);
      EXPECT_EQ(std::string(out.data()), full);
    } else {
      EXPECT_EQ(written, 0) << room;
      EXPECT_EQ(out[0], '\0') << room;
    }
    for (size_t i = static_cast<size_t>(room); i < out.size(); ++i)
      ASSERT_EQ(out[i], 'X') << "room " << room << " byte " << i;
  }
}
