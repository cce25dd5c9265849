// The order of this host's addresses, from the kernel's facts about each
// interface (the real interfaces are in tests/net/segment).
#include "platform/posix/host_addresses.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

// Addresses 10.0.0.<n>; loopback 127.0.0.1.
HostAddress Entry(unsigned n, unsigned index, bool defaultRoute, bool carrier,
                  bool physical, unsigned metric = 0) {
  return HostAddress{0x0A000000u + n, index,   false,   defaultRoute,
                     metric,          carrier, physical};
}

std::vector<unsigned> Order(std::vector<HostAddress> list) {
  OrderHostAddresses(&list);
  std::vector<unsigned> out;
  for (const HostAddress& h : list) out.push_back(h.address & 255);
  return out;
}

TEST(HostAddressOrder, RulesInPrecedence) {
  const HostAddress loopback{0x7F000001, 1, true, false, 0, true, false};
  struct Case {
    const char* name;
    std::vector<HostAddress> in;
    std::vector<unsigned> out;  // last byte of each address; 1 is loopback
  };
  const Case cases[] = {
      {"default route beats an earlier physical interface with carrier",
       {Entry(2, 2, false, true, true), Entry(3, 3, true, true, false)},
       {3, 2}},
      {"carrier beats no carrier",
       {Entry(2, 2, false, false, true), Entry(3, 3, false, true, false)},
       {3, 2}},
      {"physical beats virtual among interfaces with carrier",
       {Entry(2, 2, false, true, false), Entry(3, 3, false, true, true)},
       {3, 2}},
      {"physical beats virtual among interfaces without carrier",
       {Entry(2, 2, false, false, false), Entry(3, 3, false, false, true)},
       {3, 2}},
      {"interface order within a group, whatever the kernel's list order",
       {Entry(4, 9, false, true, false), Entry(5, 4, false, true, false)},
       {5, 4}},
      {"addresses of one interface keep their order",
       {Entry(7, 3, false, true, true), Entry(6, 3, false, true, true)},
       {7, 6}},
      {"the default route with the lower metric first",
       {Entry(2, 2, true, true, true, 600), Entry(3, 3, true, true, true, 100)},
       {3, 2}},
      {"loopback last, even before all others in the kernel's list",
       {loopback, Entry(2, 2, false, false, false)},
       {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Order(c.in), c.out);
  }
}

TEST(HostAddressOrder, DefaultRoutesFromTheRoutingTable) {
  const std::string table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\t"
      "Window\tIRTT\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t00000000\t0200000A\t0003\t0\t0\t50\t00000000\t0\t0\t0\n"
      "tun0\t00000000\t00000000\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
      "br0\t0000000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "vpn0\t00000000\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0\n";
  std::vector<std::pair<std::string, unsigned>> want = {{"wlan0", 600},
                                                        {"eth0", 50}};
  // tun0's route is down; br0's and vpn0's are not default routes.
  EXPECT_EQ(DefaultRouteInterfaces(table), want);
  EXPECT_TRUE(DefaultRouteInterfaces("").empty());
}

// Physical or virtual and the carrier come from sysfs, not from names.
TEST(HostAddressOrder, KernelFactsFromSysfs) {
  char dir[] = "/tmp/dux-sysfs-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string root = dir;
  // "virt0" has no device link, like /sys/class/net/br0; "eth9" has one.
  for (const char* n : {"/virt0", "/eth9", "/down0", "/devices"})
    ASSERT_EQ(mkdir((root + n).c_str(), 0755), 0);
  ASSERT_EQ(symlink("../devices", (root + "/eth9/device").c_str()), 0);
  std::ofstream(root + "/virt0/carrier") << "1\n";
  std::ofstream(root + "/eth9/carrier") << "0\n";
  EXPECT_FALSE(InterfaceIsPhysical(root, "virt0"));
  EXPECT_TRUE(InterfaceIsPhysical(root, "eth9"));
  EXPECT_TRUE(InterfaceHasCarrier(root, "virt0", false));
  EXPECT_FALSE(InterfaceHasCarrier(root, "eth9", true));
  // Unreadable (the interface is down): the fallback decides.
  EXPECT_TRUE(InterfaceHasCarrier(root, "down0", true));
  EXPECT_FALSE(InterfaceHasCarrier(root, "down0", false));
  std::string rm = "rm -rf '" + root + "'";
  EXPECT_EQ(system(rm.c_str()), 0);
}

}  // namespace
