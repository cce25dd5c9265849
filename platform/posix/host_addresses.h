// This host's IPv4 addresses in the order in which the address dialog offers
// them: the address most likely to face a device on the LAN comes first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostAddress {
  uint32_t address;  // host byte order
  unsigned index;    // interface index (creation order)
  bool loopback;
  bool defaultRoute;     // the interface holds an IPv4 default route
  unsigned routeMetric;  // that route's metric (the lowest, when several)
  bool carrier;          // the link is up at the physical layer
  bool physical;         // backed by a device (not a bridge, tunnel, veth...)
};

// Sorts into offer order, stable within equal keys: interfaces that hold the
// default route (lowest metric first), then those with a carrier before those
// without, physical before virtual, interface index; loopback always last.
void OrderHostAddresses(std::vector<HostAddress>* list);

// Whether the kernel reports a device behind interface `name` under
// `sysfsNet` (normally /sys/class/net): virtual interfaces have none.
bool InterfaceIsPhysical(const std::string& sysfsNet, const std::string& name);
// Whether `sysfsNet`/name/carrier reads 1; `fallback` when it cannot be read.
bool InterfaceHasCarrier(const std::string& sysfsNet, const std::string& name,
                         bool fallback);
// The interfaces that hold an IPv4 default route in a routing table in the
// text form of /proc/net/route, each with its lowest metric.
std::vector<std::pair<std::string, unsigned>> DefaultRouteInterfaces(
    const std::string& routeTable);

// Reads the addresses of the interfaces that are up (getifaddrs), with the
// kernel's facts about each interface, in the kernel's order.
bool ReadHostAddresses(std::vector<HostAddress>* list);
