#include "web/digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "web/md5.h"

DigestState gDigestState;

namespace {

// Copies `length` characters of value into field, cut at the field's size.
void CopyCut(const char* value, size_t length, char* field, int fieldSize) {
  if (length > static_cast<size_t>(fieldSize - 1))
    length = static_cast<size_t>(fieldSize - 1);
  memcpy(field, value, length);
  field[length] = 0;
}

// The value behind the first `key` anywhere in the text, up to the next
// double quote or the end; copied into field (cut at its size). 0 when the
// key is absent.
int FindDirective(const char* text, const char* key, char* field,
                  int fieldSize) {
  const char* at = strstr(text, key);
  if (!at) return 0;
  const char* value = at + strlen(key);
  const char* end = strchr(value, '"');
  CopyCut(value, end ? static_cast<size_t>(end - value) : strlen(value), field,
          fieldSize);
  return 1;
}

// The algorithm written as a bare token ("algorithm=MD5", RFC 7616), copied
// into field (cut at its size); 0 when there is none, or it is empty.
int FindTokenAlgorithm(const char* text, char* field, int fieldSize) {
  const char* at = strstr(text, "algorithm=");
  if (!at) return 0;
  const char* value = at + strlen("algorithm=");
  // RFC 7230's token characters.
  size_t length = strspn(value,
                         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                         "0123456789!#$%&'*+-.^_`|~");
  if (length == 0) return 0;
  CopyCut(value, length, field, fieldSize);
  return 1;
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
    if (!*a) return true;
  }
}

// The n characters at p are `word` (lower case), ignoring the case of ASCII
// letters in p.
bool WordIs(const char* p, size_t n, const char* word) {
  if (n != strlen(word)) return false;
  for (size_t i = 0; i < n; ++i)
    if (LowerAscii(p[i]) != word[i]) return false;
  return true;
}

void Feed(Md5Context* c, const char* text) {
  Md5Update(c, reinterpret_cast<const unsigned char*>(text),
            static_cast<uint32_t>(strlen(text)));
}

void FeedColon(Md5Context* c) {
  static const unsigned char kColon = ':';
  Md5Update(c, &kColon, 1);
}

}  // namespace

int32_t ParseDigestChallenge(const char* challenge, DigestState* s) {
  if (!FindDirective(challenge, "realm=\"", s->realm, kDigestTextSize))
    return 1;
  if (!FindDirective(challenge, "nonce=\"", s->nonce, kDigestTextSize))
    return 1;
  if (strcmp(s->nonce, s->previousNonce) != 0) {
    memcpy(s->previousNonce, s->nonce, kDigestTextSize);
    s->nonceCount = 0;
  }
  // A number from 0 to 32767 (the generator's range on the target), so the
  // client nonce is 1 to 4 hexadecimal digits whatever this library's range.
  snprintf(s->clientNonce, kDigestTextSize, "%x",
           static_cast<unsigned>(rand() % 32768));
  s->standardForm = 0;
  if (!FindDirective(challenge, "algorithm=\"", s->algorithm,
                     kDigestShortSize)) {
    s->algorithm[0] = 0;
    if (FindTokenAlgorithm(challenge, s->algorithm, kDigestShortSize))
      s->standardForm = 1;
  }
  if (!FindDirective(challenge, "qop=\"", s->qop, kDigestShortSize))
    s->qop[0] = 0;
  if (!FindDirective(challenge, "opaque=\"", s->opaque, kDigestTextSize))
    s->opaque[0] = 0;
  return 0;
}

namespace {

// HA1: MD5(user:realm:password), and for md5-sess MD5(that ":" nonce ":"
// client nonce) over its raw 16 bytes or over its hexadecimal text.
void DigestHA1(const char* algorithm, const char* userName, const char* realm,
               const char* password, const char* nonce, const char* clientNonce,
               bool hexSessionKey, char* out) {
  unsigned char ha1[16];
  Md5Context c;
  Md5Init(&c);
  Feed(&c, userName);
  FeedColon(&c);
  Feed(&c, realm);
  FeedColon(&c);
  Feed(&c, password);
  Md5Final(ha1, &c);
  if (EqualsIgnoringCase(algorithm, "md5-sess")) {
    Md5Init(&c);
    if (hexSessionKey) {
      char hex[33];
      DigestToHex(ha1, hex);
      Feed(&c, hex);
    } else {
      Md5Update(&c, ha1, 16);
    }
    FeedColon(&c);
    Feed(&c, nonce);
    FeedColon(&c);
    Feed(&c, clientNonce);
    Md5Final(ha1, &c);
  }
  DigestToHex(ha1, out);
}

// The one qop a standard server is answered with: auth when the challenge
// offered it, else auth-int, else the text as stored.
void ChooseQop(const char* offered, char* out, size_t size) {
  const char* chosen = offered;
  bool auth = false, authInt = false;
  // The options are separated by commas, each with blanks around it or not.
  for (const char* p = offered;;) {
    p += strspn(p, " \t");
    size_t n = strcspn(p, ",");
    size_t word = n;
    while (word > 0 && (p[word - 1] == ' ' || p[word - 1] == '\t')) --word;
    if (WordIs(p, word, "auth")) auth = true;
    if (WordIs(p, word, "auth-int")) authInt = true;
    if (p[n] == 0) break;
    p += n + 1;
  }
  if (auth)
    chosen = "auth";
  else if (authInt)
    chosen = "auth-int";
  snprintf(out, size, "%s", chosen);
}

}  // namespace

void ComputeDigestHA1(const char* algorithm, const char* userName,
                      const char* realm, const char* password,
                      const char* nonce, const char* clientNonce, char* out) {
  // The raw 16-byte digest enters the session hash, not its hex text.
  DigestHA1(algorithm, userName, realm, password, nonce, clientNonce, false,
            out);
}

void ComputeStandardDigestHA1(const char* algorithm, const char* userName,
                              const char* realm, const char* password,
                              const char* nonce, const char* clientNonce,
                              char* out) {
  DigestHA1(algorithm, userName, realm, password, nonce, clientNonce, true,
            out);
}

void ComputeDigestResponse(const char* ha1, const char* nonce,
                           const char* nonceCountText, const char* clientNonce,
                           const char* qop, const char* method,
                           const char* digestUri, const char* entityBody,
                           char* out) {
  unsigned char digest[16];
  char ha2[33];
  Md5Context c;
  Md5Init(&c);
  Feed(&c, method);
  FeedColon(&c);
  Feed(&c, digestUri);
  if (EqualsIgnoringCase(qop, "auth-int")) {
    char entityHash[33];
    Md5Context e;
    Md5Init(&e);
    Feed(&e, entityBody);
    Md5Final(digest, &e);
    DigestToHex(digest, entityHash);
    FeedColon(&c);
    Feed(&c, entityHash);
  }
  Md5Final(digest, &c);
  DigestToHex(digest, ha2);

  Md5Init(&c);
  Md5Update(&c, reinterpret_cast<const unsigned char*>(ha1), 32);
  FeedColon(&c);
  Feed(&c, nonce);
  FeedColon(&c);
  if (qop[0]) {
    Feed(&c, nonceCountText);
    FeedColon(&c);
    Feed(&c, clientNonce);
    FeedColon(&c);
    Feed(&c, qop);
    FeedColon(&c);
  }
  Feed(&c, ha2);
  Md5Final(digest, &c);
  DigestToHex(digest, out);
}

int32_t BuildDigestAuthorization(const DigestState* s, char* out,
                                 int32_t capacity) {
  if (capacity <= 0) return 0;
  const bool standard = s->standardForm != 0;
  char qop[kDigestShortSize];
  if (standard)
    ChooseQop(s->qop, qop, sizeof qop);
  else
    snprintf(qop, sizeof qop, "%s", s->qop);
  char nonceCountText[16] = "";
  if (qop[0])
    snprintf(nonceCountText, sizeof nonceCountText, standard ? "%08x" : "%09x",
             s->nonceCount);
  char ha1[33], response[33];
  DigestHA1(s->algorithm, s->userName, s->realm, s->password, s->nonce,
            s->clientNonce, standard, ha1);
  ComputeDigestResponse(ha1, s->nonce, nonceCountText, s->clientNonce, qop,
                        "GET", s->digestUri, "", response);
  // Each piece is formatted into what is left of the room; a line that does
  // not fit whole is not sent at all: the room is left holding an empty text.
  size_t room = static_cast<size_t>(capacity);
  size_t n = 0;
  bool fits = true;
  auto append = [&](int written) {
    if (written < 0 || static_cast<size_t>(written) >= room - n) {
      fits = false;
      return;
    }
    n += static_cast<size_t>(written);
  };
  // The device's server: bare commas, the algorithm quoted; a standard
  // server: ", " between directives, the algorithm a bare token.
  const char* const head =
      standard ? "Authorization: Digest username=\"%s\", realm=\"%s\", "
                 "nonce=\"%s\", uri=\"%s\", algorithm=%s, response=\"%s\""
               : "Authorization: Digest username=\"%s\",realm=\"%s\","
                 "nonce=\"%s\",uri=\"%s\",algorithm=\"%s\",response=\"%s\"";
  const char* const opaque = standard ? ", opaque=\"%s\"" : ",opaque=\"%s\"";
  const char* const qopClause = standard ? ", qop=%s, nc=%s, cnonce=\"%s\""
                                         : ",qop=%s,nc=%s,cnonce=\"%s\"";
  append(snprintf(out, room, head, s->userName, s->realm, s->nonce,
                  s->digestUri, s->algorithm, response));
  if (fits && s->opaque[0])
    append(snprintf(out + n, room - n, opaque, s->opaque));
  if (fits && qop[0])
    append(snprintf(out + n, room - n, qopClause, qop, nonceCountText,
                    s->clientNonce));
  if (fits) append(snprintf(out + n, room - n, "\r\n"));
  if (!fits) {
    out[0] = 0;
    return 0;
  }
  return static_cast<int32_t>(n);
}
