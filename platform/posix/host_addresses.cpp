/*
 * Collects this host's IPv4 addresses with getifaddrs and marks each with what the kernel reports
 * about its interface: whether it holds an IPv4 default route and with what metric (parsed from
 * /proc/net/route text), whether sysfs shows a carrier, and whether a device backs it.
 * ReadHostAddresses builds the list in the kernel's order, and OrderHostAddresses then sorts it in
 * place by those marks. The sysfs and route-table readers take their paths or text as arguments,
 * so they can be pointed at other directories or text.
 */
#include "platform/posix/host_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// The kernel names an address alias "eth0:1"; sysfs knows only "eth0".
std::string BaseName(const char* name) {
  // Aliases share their base interface's sysfs entry and routes, so "eth0:1" becomes "eth0"; a
  // name without a colon is returned whole.
  std::string n = name;
  size_t colon = n.find(':');
  return colon == std::string::npos ? n : n.substr(0, colon);
}

// A path that cannot be opened yields an empty string, which DefaultRouteInterfaces reads as no
// default routes.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lower sorts first.
int Group(const HostAddress& a) {
  // Loopback is tested first so that a loopback interface holding a default route still sorts
  // last.
  if (a.loopback) return 3;
  if (a.defaultRoute) return 0;
  return a.carrier ? 1 : 2;
}

}  // namespace

void OrderHostAddresses(std::vector<HostAddress>* list) {
  std::stable_sort(
      list->begin(), list->end(),
      [](const HostAddress& a, const HostAddress& b) {
        // Group decides first; within group 0 the lower metric wins (100 before 600). Carrier,
        // physical and index then break ties, and stable_sort keeps aliases of one interface,
        // which share an index, in the kernel's order.
        if (Group(a) != Group(b)) return Group(a) < Group(b);
        if (a.defaultRoute && b.defaultRoute && a.routeMetric != b.routeMetric)
          return a.routeMetric < b.routeMetric;
        if (a.carrier != b.carrier) return a.carrier;
        if (a.physical != b.physical) return a.physical;
        return a.index < b.index;
      });
}

bool InterfaceIsPhysical(const std::string& sysfsNet, const std::string& name) {
  struct stat s;
  // Any stat failure, including a missing interface directory, counts as virtual.
  return stat((sysfsNet + "/" + name + "/device").c_str(), &s) == 0;
}

bool InterfaceHasCarrier(const std::string& sysfsNet, const std::string& name,
                         bool fallback) {
  // Reading fails (EINVAL) while the interface is down.
  std::ifstream in(sysfsNet + "/" + name + "/carrier");
  int value = -1;
  // An unopenable or unparsable file gives `fallback`; of the parsed values, only exactly 1 counts
  // as carrier.
  if (!(in >> value)) return fallback;
  return value == 1;
}

std::vector<std::pair<std::string, unsigned>> DefaultRouteInterfaces(
    const std::string& routeTable) {
  std::vector<std::pair<std::string, unsigned>> out;
  std::istringstream lines(routeTable);
  std::string line;
  std::getline(lines, line);  // column titles
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string name, destination, gateway, mask;
    unsigned flags = 0, refCount = 0, use = 0, metric = 0;
    // Flags are hex and the rest decimal, so metric is the seventh column and mask the eighth; a
    // line with fewer fields fails the stream and is skipped below.
    f >> name >> destination >> gateway >> std::hex >> flags >> std::dec >>
        refCount >> use >> metric >> mask;
    if (!f || destination != "00000000" || mask != "00000000") continue;
    if (!(flags & 1)) continue;  // RTF_UP
    auto known = std::find_if(out.begin(), out.end(),
                              [&](const auto& e) { return e.first == name; });
    // Several default routes on one interface collapse to the lowest metric: 100 then 50 on eth0
    // leaves 50.
    if (known == out.end())
      out.push_back({name, metric});
    else
      known->second = std::min(known->second, metric);
  }
  return out;
}

bool ReadHostAddresses(std::vector<HostAddress>* list) {
  const std::string sysfsNet = "/sys/class/net";
  std::vector<std::pair<std::string, unsigned>> routes =
      DefaultRouteInterfaces(ReadText("/proc/net/route"));
  ifaddrs* all = nullptr;
  // On failure the list is left untouched.
  if (getifaddrs(&all) != 0) return false;
  for (ifaddrs* i = all; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP)) continue;
    HostAddress h{};
    h.address =
        ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    if (h.address == 0) continue;
    std::string name = BaseName(i->ifa_name);
    h.index = if_nametoindex(name.c_str());
    // Any 127.x.x.x address counts as loopback even without the flag: 0x7F000001 >> 24 is 127.
    h.loopback = (i->ifa_flags & IFF_LOOPBACK) || (h.address >> 24) == 127;
    for (const auto& r : routes) {
      if (r.first != name) continue;
      h.defaultRoute = true;
      h.routeMetric = r.second;
    }
    h.carrier =
        InterfaceHasCarrier(sysfsNet, name, (i->ifa_flags & IFF_RUNNING) != 0);
    h.physical = InterfaceIsPhysical(sysfsNet, name);
    list->push_back(h);
  }
  freeifaddrs(all);
  return true;
}
