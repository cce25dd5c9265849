// The order in which this host's addresses are offered, read from the
// kernel on the test network's interfaces.
#include <gtest/gtest.h>

#include "platform/net.h"
#include "tests/net/segment/segment_support.h"
#include "tests/support/test_network.h"

namespace {

std::vector<std::string> HostAddresses() {
  std::vector<std::string> out;
  const uint32_t* list = PlatLookupHostAddresses();
  for (int i = 0; list && list[i] && i < 64; ++i)
    out.push_back(DottedQuad(list[i]));
  return out;
}

TEST(AddressOrder, InterfaceFacingTheLanComesFirst) {
  struct Case {
    const char* name;
    TestNetworkLayout layout;
    std::vector<std::string> expected;
  };
  TestNetworkLayout lanLast;
  lanLast.lanFirst = false;
  TestNetworkLayout lanFirst;
  TestNetworkLayout noRoute;
  noRoute.lanFirst = false;
  noRoute.defaultRoute = false;
  const Case cases[] = {
      // The layout where interface order alone put the bridge first.
      {"bridge, wire, tunnel, then the LAN with the default route",
       lanLast,
       {"10.77.0.1", "10.99.0.1", "10.88.0.1", "10.98.0.1", "127.0.0.1"}},
      {"LAN made first",
       lanFirst,
       {"10.77.0.1", "10.99.0.1", "10.88.0.1", "10.98.0.1", "127.0.0.1"}},
      // Without a default route the interfaces with a carrier lead, in
      // interface order, and the tunnel without one follows them.
      {"no default route",
       noRoute,
       {"10.99.0.1", "10.88.0.1", "10.77.0.1", "10.98.0.1", "127.0.0.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestNetwork net;
    ASSERT_TRUE(BuildTestNetwork(c.layout, MakeTempDir(), &net))
        << ReadWholeFile(net.log);
    EXPECT_EQ(HostAddresses(), c.expected);
    TearDownTestNetwork(&net);
  }
}

}  // namespace
