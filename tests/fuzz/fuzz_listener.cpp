// The listener's decision on one received datagram, and on every cut of it
// to fewer bytes (0 to 3 bytes among them), each in a block of exactly its
// own size so that a read beyond the received bytes is caught.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tftp/listener.h"

namespace {

// A read request for `name`: opcode 1, then the name and its NUL within the
// received bytes, whatever follows.
bool ExpectedVerdict(const std::vector<unsigned char>& d, const char* name) {
  size_t nameSize = strlen(name) + 1;
  return d.size() >= 2 + nameSize && d[0] == 0 && d[1] == 1 &&
         memcmp(d.data() + 2, name, nameSize) == 0;
}

void Judge(const std::vector<unsigned char>& datagram, const char* name) {
  int length = static_cast<int>(datagram.size());
  // A heap block of exactly the datagram's size (none for 0 bytes).
  unsigned char* copy = length ? new unsigned char[datagram.size()] : nullptr;
  if (length) memcpy(copy, datagram.data(), datagram.size());
  int accepted = IsExpectedReadRequest(copy, length, name);
  delete[] copy;
  if (accepted != (ExpectedVerdict(datagram, name) ? 1 : 0)) {
    fprintf(stderr, "datagram of %d bytes for %s: accepted %d\n", length, name,
            accepted);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the expected name, so that names of every length
  // the wizard makes ("/dux%x.bi%d", 1 to 4 hex digits) are tried.
  static const char* const kNames[] = {"/dux0.bi1", "/dux3f.bi0", "/dux3f0.bi1",
                                       "/dux3f0a.bi1"};
  if (size < 1 || size > 1024 + 1) return 0;
  const char* name = kNames[data[0] % 4];
  std::vector<unsigned char> datagram(data + 1, data + size);
  Judge(datagram, name);
  // The same bytes cut short: runts of 0 to 3 bytes, and every cut through
  // the opcode, the name and its NUL.
  size_t cuts = datagram.size() < 20 ? datagram.size() : 20;
  for (size_t n = 0; n < cuts; ++n)
    Judge(std::vector<unsigned char>(datagram.begin(),
                                     datagram.begin() + static_cast<long>(n)),
          name);
  return 0;
}
