// The classification of a received response, judged by a reading of its
// own of the status line and the challenge, and the Digest record that the
// classification leaves: untouched unless a 401 carries "WWW-Authenticate:",
// otherwise holding exactly what that challenge says.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "web/digest.h"
#include "web/http.h"

namespace {

[[noreturn]] void Fail(const char* what, long value) {
  fprintf(stderr, "classify fault: %s (%ld)\n", what, value);
  abort();
}

// The record the response meets: an earlier challenge under nonce "n0",
// already used 7 times.
void EarlierChallenge(DigestState* s) {
  memset(s, 0, sizeof *s);
  s->nonceCount = 7;
  strcpy(s->previousNonce, "n0");
  strcpy(s->nonce, "n0");
  strcpy(s->clientNonce, "1a2b");
  strcpy(s->userName, "admin");
  strcpy(s->password, "secret");
  strcpy(s->realm, "earlier");
  strcpy(s->qop, "auth");
  strcpy(s->algorithm, "MD5");
  strcpy(s->opaque, "op0");
}

// What a challenge says for one directive: the value behind the first
// `name="` after the challenge's start, up to the next double quote or the
// end, cut to `limit` characters.
struct Directive {
  bool present = false;
  std::string value;
};
Directive Read(const std::string& challenge, const std::string& name,
               size_t limit) {
  Directive d;
  size_t at = challenge.find(name + "=\"");
  if (at == std::string::npos) return d;
  size_t from = at + name.size() + 2;
  size_t to = challenge.find('"', from);
  d.present = true;
  d.value = challenge.substr(from, to == std::string::npos ? to : to - from);
  if (d.value.size() > limit) d.value.resize(limit);
  return d;
}

struct Reading {
  int32_t kind;
  bool challenge;  // a 401 with "WWW-Authenticate:": the record is read
  Directive realm, nonce, algorithm, qop, opaque;
  bool standard = false;  // the algorithm as a bare token
};

// The status line, by positions: "HTTP/1.1", any one character, blanks and
// tabs, then three characters that decide.
Reading ReadResponse(const std::string& t) {
  Reading r{};
  if (t.size() < 8 || t.compare(0, 8, "HTTP/1.1") != 0) {
    r.kind = kHttpNotHttp11;
    return r;
  }
  size_t code =
      t.size() > 9 ? t.find_first_not_of(" \t", 9) : std::string::npos;
  if (code == std::string::npos) {
    r.kind = kHttpNoStatus;
    return r;
  }
  std::string three = t.substr(code, 3);
  if (three == "200") {
    r.kind = kHttpOk;
    return r;
  }
  r.kind = kHttpOther;
  size_t header = t.find("WWW-Authenticate:", code);
  if (three != "401" || header == std::string::npos) return r;
  r.challenge = true;
  const std::string challenge = t.substr(header);
  r.realm = Read(challenge, "realm", 127);
  r.nonce = Read(challenge, "nonce", 127);
  r.algorithm = Read(challenge, "algorithm", 15);
  if (!r.algorithm.present) {
    // A standard server writes it as a bare token (RFC 7230's characters).
    size_t at = challenge.find("algorithm=");
    if (at != std::string::npos) {
      size_t from = at + 10;
      size_t to = from;
      while (to < challenge.size() &&
             (isalnum(static_cast<unsigned char>(challenge[to])) ||
              std::string("!#$%&'*+-.^_`|~").find(challenge[to]) !=
                  std::string::npos))
        ++to;
      if (to > from) {
        r.algorithm.present = true;
        r.standard = true;
        r.algorithm.value =
            challenge.substr(from, std::min<size_t>(to - from, 15));
      }
    }
  }
  r.qop = Read(challenge, "qop", 15);
  r.opaque = Read(challenge, "opaque", 127);
  if (r.realm.present && r.nonce.present) r.kind = kHttpChallenge;
  return r;
}

void Terminated(const char* field, size_t size) {
  if (!memchr(field, 0, size)) Fail("a challenge field lost its NUL", 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  static DigestState state;
  static DigestState before;
  EarlierChallenge(&state);
  before = state;
  int32_t got = ClassifyHttpResponse(text.data(), &state);
  const Reading r = ReadResponse(std::string(text.data()));
  if (got != r.kind) Fail("classified otherwise", got);

  const DigestState& s = state;
  Terminated(s.previousNonce, sizeof s.previousNonce);
  Terminated(s.nonce, sizeof s.nonce);
  Terminated(s.clientNonce, sizeof s.clientNonce);
  Terminated(s.realm, sizeof s.realm);
  Terminated(s.qop, sizeof s.qop);
  Terminated(s.algorithm, sizeof s.algorithm);
  Terminated(s.opaque, sizeof s.opaque);
  if (strcmp(s.userName, "admin") || strcmp(s.password, "secret") ||
      s.digestUri[0])
    Fail("the credentials or the digest URI changed", 0);

  // No challenge read, or one without a realm: the record stays as it was.
  if (!r.challenge || !r.realm.present) {
    if (memcmp(&s, &before, sizeof s)) Fail("the record changed", got);
    return 0;
  }
  if (r.realm.value != s.realm) Fail("realm", 0);
  // A realm without a nonce: the realm is the only change.
  if (!r.nonce.present) {
    static DigestState onlyRealm;
    onlyRealm = before;
    memcpy(onlyRealm.realm, s.realm, sizeof s.realm);
    if (memcmp(&s, &onlyRealm, sizeof s))
      Fail("more than the realm changed without a nonce", 0);
    return 0;
  }
  if (r.nonce.value != s.nonce || r.nonce.value != s.previousNonce)
    Fail("nonce", 0);
  // The count starts again under a new nonce and goes on under the same one.
  uint32_t count = r.nonce.value == "n0" ? 7 : 0;
  if (s.nonceCount != count) Fail("nonce count", s.nonceCount);
  size_t cnonce = strlen(s.clientNonce);
  if (cnonce < 1 || cnonce > 4 ||
      strspn(s.clientNonce, "0123456789abcdef") != cnonce)
    Fail("client nonce not 1 to 4 lowercase hexadecimal digits",
         static_cast<long>(cnonce));
  // Absent optional directives leave their fields empty.
  if (r.algorithm.value != s.algorithm) Fail("algorithm", 0);
  if (s.standardForm != (r.standard ? 1u : 0u)) Fail("standard form", 0);
  if (r.qop.value != s.qop) Fail("qop", 0);
  if (r.opaque.value != s.opaque) Fail("opaque", 0);
  return 0;
}
