// The yardstick for the wizard's delivery under wine: the smallest TFTP
// sender that Windows Sockets allow, written apart from the program. It
// serves one read request with the same option acknowledgement (tsize and
// timeout) and the same lockstep of 512-byte blocks as the wizard, waits for
// each ACK with select and a 1 ms limit, and has no dialog. The GUI test
// (tests/wine/gui_upgrade.sh) runs it under wine against the same simulated
// device and the same image and compares the device's delivery times.
//
//   dux_control_sender ADDRESS PORT IMAGE
//
// Ends with status 0 after the ACK of the last block, 1 when the device
// stays silent for 10 s, 2 on a usage or set-up error.

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool ReadImage(const char* path, std::vector<unsigned char>* image) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  unsigned char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
    image->insert(image->end(), buffer, buffer + n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// 1 when a datagram waits, within `milliseconds`.
int Readable(SOCKET s, int milliseconds) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval limit = {milliseconds / 1000, (milliseconds % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &limit) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s ADDRESS PORT IMAGE\n", argv[0]);
    return 2;
  }
  std::vector<unsigned char> image;
  if (!ReadImage(argv[3], &image) || image.size() > 65535u * 512u - 1u) {
    fprintf(stderr, "cannot read a servable image from %s\n", argv[3]);
    return 2;
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 2;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<u_short>(atoi(argv[2])));
  local.sin_addr.s_addr = inet_addr(argv[1]);
  if (s == INVALID_SOCKET ||
      bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    fprintf(stderr, "cannot bind %s:%s\n", argv[1], argv[2]);
    return 2;
  }
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);

  // The read request, from whoever asks first (any name).
  unsigned char packet[1024];
  sockaddr_in peer = {};
  int peerLength = sizeof peer;
  int n = -1;
  for (int waited = 0; n < 2 && waited < 60000; ++waited) {
    if (!Readable(s, 1)) continue;
    peerLength = sizeof peer;
    n = recvfrom(s, reinterpret_cast<char*>(packet), sizeof packet, 0,
                 reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (n >= 2 && packet[1] != 1) n = -1;
  }
  if (n < 2) {
    fprintf(stderr, "no read request\n");
    return 1;
  }
  LARGE_INTEGER frequency, started, ended;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&started);

  const uint32_t size = static_cast<uint32_t>(image.size());
  const uint32_t blocks = size / 512 + 1;
  unsigned char last[4 + 512];
  int lastLength = snprintf(reinterpret_cast<char*>(last + 2), sizeof last - 2,
                            "tsize%c%u%ctimeout%c5", 0, size, 0, 0) +
                   3;
  last[0] = 0;
  last[1] = 6;
  auto sendLast = [&] {
    sendto(s, reinterpret_cast<char*>(last), lastLength, 0,
           reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  };
  sendLast();
  uint32_t next = 0;  // the block whose ACK is awaited
  DWORD heard = GetTickCount();
  DWORD resent = heard;
  for (;;) {
    if (GetTickCount() - heard > 10000) {
      fprintf(stderr, "the device fell silent at block %u\n", next);
      return 1;
    }
    if (!Readable(s, 1)) {
      // Silence: the last packet again after each second of it.
      if (GetTickCount() - resent >= 1000) {
        sendLast();
        resent = GetTickCount();
      }
      continue;
    }
    sockaddr_in from = {};
    int fromLength = sizeof from;
    n = recvfrom(s, reinterpret_cast<char*>(packet), sizeof packet, 0,
                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 4 || from.sin_addr.s_addr != peer.sin_addr.s_addr ||
        from.sin_port != peer.sin_port || packet[1] != 4 ||
        ((packet[2] << 8) | packet[3]) != static_cast<int>(next & 0xffff))
      continue;
    heard = resent = GetTickCount();
    if (++next > blocks) break;
    uint32_t length = next == blocks ? size % 512 : 512;
    last[0] = 0;
    last[1] = 3;
    last[2] = static_cast<unsigned char>((next >> 8) & 0xff);
    last[3] = static_cast<unsigned char>(next & 0xff);
    memcpy(last + 4, image.data() + (next - 1) * 512u, length);
    lastLength = static_cast<int>(4 + length);
    sendLast();
  }
  QueryPerformanceCounter(&ended);
  printf("control sender: %u bytes in %.3f s\n", size,
         static_cast<double>(ended.QuadPart - started.QuadPart) /
             static_cast<double>(frequency.QuadPart));
  closesocket(s);
  return 0;
}
