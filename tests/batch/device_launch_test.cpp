// The request a device's process is started with on Windows, on any
// system: what the program writes is read back the same, anything else is
// refused with a sentence, and images that changed since the program read
// them are found.
#include "platform/batch/device_launch.h"

#include <gtest/gtest.h>

#include "platform/batch/image_file.h"

namespace {

// Every member gets a non-default value, with quotes, a backslash, a newline, a control byte and
// UTF-8 in the credentials and a Windows path with a space, so that a round trip exercises
// escaping.
DeviceLaunch Full() {
  DeviceLaunch l;
  BatchSettings& s = l.settings;
  s.user = "Admin \xc3\xa9";
  s.password = "p\"a\\s\ns\x01w";
  s.havePassword = true;
  s.check = true;
  s.force = true;
  s.json = true;
  s.jobs = 100;
  s.timeoutSeconds = 900;
  s.imagePath = "C:\\images\\dux 1.bin";
  s.transitionImagePath = "/srv/t.bin";
  s.testImage = true;
  s.networks.push_back(ScanNetwork{"10.0.0.0/24", 0x0a000001u, 254});
  s.networks.push_back(ScanNetwork{"10.9.9.9", 0xffffffffu, 1});
  s.scanLocalAddress = "10.0.0.250";
  l.device.address = "10.0.0.7";
  l.device.localAddress = "10.0.0.250";
  // 64 hex characters, the length of a SHA-256 digest in hex.
  l.imageSha256 = std::string(64, 'a');
  l.transitionImageSha256 = std::string(64, 'b');
  return l;
}

// The network count is asserted before the loop so that indexing y cannot run past its end.
void ExpectSame(const DeviceLaunch& a, const DeviceLaunch& b) {
  const BatchSettings &x = a.settings, &y = b.settings;
  EXPECT_EQ(x.user, y.user);
  EXPECT_EQ(x.password, y.password);
  EXPECT_EQ(x.havePassword, y.havePassword);
  EXPECT_EQ(x.check, y.check);
  EXPECT_EQ(x.force, y.force);
  EXPECT_EQ(x.json, y.json);
  EXPECT_EQ(x.jobs, y.jobs);
  EXPECT_EQ(x.timeoutSeconds, y.timeoutSeconds);
  EXPECT_EQ(x.imagePath, y.imagePath);
  EXPECT_EQ(x.transitionImagePath, y.transitionImagePath);
  EXPECT_EQ(x.testImage, y.testImage);
  EXPECT_EQ(x.scanLocalAddress, y.scanLocalAddress);
  ASSERT_EQ(x.networks.size(), y.networks.size());
  for (size_t i = 0; i < x.networks.size(); ++i) {
    EXPECT_EQ(x.networks[i].text, y.networks[i].text);
    EXPECT_EQ(x.networks[i].first, y.networks[i].first);
    EXPECT_EQ(x.networks[i].count, y.networks[i].count);
  }
  EXPECT_EQ(a.device.address, b.device.address);
  EXPECT_EQ(a.device.localAddress, b.device.localAddress);
  EXPECT_EQ(a.imageSha256, b.imageSha256);
  EXPECT_EQ(a.transitionImageSha256, b.transitionImageSha256);
}

// Both a fully set request and one with only an address must come back unchanged.
TEST(DeviceLaunch, ReadBackAsWritten) {
  DeviceLaunch bare;
  bare.device.address = "192.0.2.1";
  for (const DeviceLaunch& given : {Full(), bare}) {
    const std::string text = DeviceLaunchText(given);
    // The only newline is the last character, so the newline inside the password must have been
    // escaped.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
    DeviceLaunch read;
    std::string error;
    ASSERT_TRUE(ParseDeviceLaunch(text, &read, &error)) << error;
    ExpectSame(given, read);
  }
}

// A request edited in one member at a time: each is refused, naming it.
TEST(DeviceLaunch, RefusesWhatItDidNotWrite) {
  struct Case {
    const char* key;
    Json value;  // null: the member removed
  };
  // Each case breaks one rule: a missing or non-object device, wrong types, jobs of 0, 1001 or 2.5
  // when Full's 100 is accepted, a negative timeout, networks as an object, a negative first, a
  // count of 4294967296 (2^32) or a missing image digest.
  const Case cases[] = {
      {"device", Json()},
      {"device", "10.0.0.7"},
      {"user", 5},
      {"have_password", "yes"},
      {"jobs", 0},
      {"jobs", 1001},
      {"jobs", 2.5},
      {"timeout_seconds", -1},
      {"networks", Json::object()},
      {"networks",
       Json::array({Json{{"text", "x"}, {"first", -1}, {"count", 1}}})},
      {"networks",
       Json::array({Json{{"text", "x"}, {"first", 1}, {"count", 4294967296}}})},
      {"image_sha256", Json()},
  };
  // Edits start from Full's own text, so each request differs from a valid one in a single member.
  Json full;
  ASSERT_TRUE(ParseJsonObject(DeviceLaunchText(Full()), &full));
  for (const Case& c : cases) {
    Json edited = full;
    if (c.value.is_null())
      edited.erase(c.key);
    else
      edited[c.key] = c.value;
    DeviceLaunch read;
    std::string error;
    EXPECT_FALSE(ParseDeviceLaunch(edited.dump(), &read, &error))
        << c.key << " = " << c.value.dump();
    // Each refusal must be worded as being about the request.
    EXPECT_NE(error.find("request"), std::string::npos) << error;
  }
  // Not an object, cut short, or with an empty address: these only need some error text.
  Json noAddress = full;
  noAddress["device"]["address"] = "";
  for (const std::string& text :
       {std::string(), std::string("[]"), std::string("{\"device\":"),
        std::string("\"text\""), noAddress.dump()}) {
    DeviceLaunch read;
    std::string error;
    EXPECT_FALSE(ParseDeviceLaunch(text, &read, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// The device's process read the images again: they must be those the
// program read.
TEST(DeviceLaunch, ImagesThatChangedAreFound) {
  // gBatchImages is global; the test uses only EXPECTs, so the restore at the end always runs.
  const BatchImages saved = gBatchImages;
  gBatchImages.target.source = "new.bin";
  gBatchImages.target.sha256 = std::string(64, '1');
  gBatchImages.haveTransition = false;
  DeviceLaunch l;
  l.imageSha256 = std::string(64, '1');
  std::string error;
  EXPECT_TRUE(LaunchImagesMatch(l, &error)) << error;
  l.imageSha256 = std::string(64, '2');
  EXPECT_FALSE(LaunchImagesMatch(l, &error));
  EXPECT_NE(error.find("new.bin changed"), std::string::npos) << error;
  // A transition image the program sent and the process no longer has.
  l.imageSha256 = std::string(64, '1');
  // A transition digest in the request while the process has no transition image is refused.
  l.transitionImageSha256 = std::string(64, '3');
  EXPECT_FALSE(LaunchImagesMatch(l, &error));
  gBatchImages.haveTransition = true;
  gBatchImages.transition.source = "t.bin";
  gBatchImages.transition.sha256 = std::string(64, '4');
  EXPECT_FALSE(LaunchImagesMatch(l, &error));
  EXPECT_NE(error.find("t.bin changed"), std::string::npos) << error;
  gBatchImages.transition.sha256 = std::string(64, '3');
  EXPECT_TRUE(LaunchImagesMatch(l, &error)) << error;
  // An image whose digest could not be made matches nothing.
  gBatchImages.target.sha256.clear();
  // Empty digests on both sides still do not count as a match.
  l.imageSha256.clear();
  EXPECT_FALSE(LaunchImagesMatch(l, &error));
  gBatchImages = saved;
}

}  // namespace
