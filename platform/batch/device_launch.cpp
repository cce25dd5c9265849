/*
 * Turns a DeviceLaunch into one JSON line and reads it back. It also checks, in the device's
 * process, that the images loaded there are the ones the program hashed. DeviceLaunchText writes
 * each member that ParseDeviceLaunch reads, under the same key, so the two must change together.
 * Parsing goes through a Reader that keeps only the first fault, so once one member fails every
 * later read does nothing. LaunchImagesMatch compares against gBatchImages, so it must run after
 * those images are filled.
 */
#include "platform/batch/device_launch.h"

#include "platform/batch/image_file.h"
#include "platform/batch/text.h"

namespace {

// These are the bounds ParseDeviceLaunch enforces on `jobs` (1 to 1000) and `timeout_seconds` (0
// to 86400). A value outside them refuses the whole request; it is not clamped.
constexpr int kMaxJobs = 1000;
constexpr int kMaxTimeoutSeconds = 86400;

Json DeviceJson(const BatchDevice& d) {
  Json j;
  j["address"] = d.address;
  j["local_address"] = d.localAddress;
  return j;
}

// Reads the members of the request one by one; the first fault is kept.
struct Reader {
  const Json& object;
  std::string error;

  // Returns the member only when it exists and the type test `is` holds. Once `error` is set,
  // every later call returns null without looking, so the message names the first bad key. A null
  // return leaves the caller's output as it was.
  const Json* Member(const char* key, bool (Json::*is)() const,
                     const char* type) {
    if (!error.empty()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !((*it).*is)()) {
      error = std::string("the request's \"") + key + "\" is not " + type;
      return nullptr;
    }
    return &*it;
  }
  void Text(const char* key, std::string* out) {
    const Json* j = Member(key, &Json::is_string, "a string");
    if (j) *out = j->get<std::string>();
  }
  void Flag(const char* key, bool* out) {
    const Json* j = Member(key, &Json::is_boolean, "true or false");
    if (j) *out = j->get<bool>();
  }
  // The value is read as long long before the range test, so 5000000000 for `jobs` fails the range
  // check instead of wrapping in the cast to int. A number such as 2.5 already fails
  // is_number_integer.
  void Number(const char* key, int low, int high, int* out) {
    const Json* j = Member(key, &Json::is_number_integer, "a whole number");
    if (!j) return;
    const long long v = j->get<long long>();
    if (v < low || v > high) {
      error = std::string("the request's \"") + key + "\" is out of range";
      return;
    }
    *out = static_cast<int>(v);
  }
};

// Both address members must be strings, but an empty one passes here. An empty `address` is
// refused later, by ParseDeviceLaunch.
bool ReadDevice(const Json& j, BatchDevice* d, std::string* error) {
  if (!j.is_object()) {
    *error = "a device of the request is not an object";
    return false;
  }
  Reader r{j, {}};
  r.Text("address", &d->address);
  r.Text("local_address", &d->localAddress);
  *error = r.error;
  return r.error.empty();
}

}  // namespace

std::string DeviceLaunchText(const DeviceLaunch& launch) {
  const BatchSettings& s = launch.settings;
  Json j;
  j["device"] = DeviceJson(launch.device);
  j["user"] = s.user;
  j["password"] = s.password;
  j["have_password"] = s.havePassword;
  j["check"] = s.check;
  j["force"] = s.force;
  j["json"] = s.json;
  j["jobs"] = s.jobs;
  j["timeout_seconds"] = s.timeoutSeconds;
  j["image_path"] = s.imagePath;
  j["transition_image_path"] = s.transitionImagePath;
  j["test_image"] = s.testImage;
  j["image_sha256"] = launch.imageSha256;
  j["transition_image_sha256"] = launch.transitionImageSha256;
  Json networks = Json::array();
  for (const ScanNetwork& n : s.networks) {
    Json net;
    net["text"] = n.text;
    net["first"] = n.first;
    net["count"] = n.count;
    networks.push_back(net);
  }
  j["networks"] = networks;
  j["scan_local_address"] = s.scanLocalAddress;
  return JsonLine(j);
}

bool ParseDeviceLaunch(const std::string& text, DeviceLaunch* launch,
                       std::string* error) {
  Json j;
  if (!ParseJsonObject(text, &j)) {
    *error = "the request is not a JSON object";
    return false;
  }
  // Parsing goes into a local copy, so `*launch` keeps its old value on any failure.
  DeviceLaunch out;
  BatchSettings& s = out.settings;
  Reader r{j, {}};
  // A missing or non-object `device` sets r.error here, which turns every following read into a
  // no-op. ReadDevice runs only when `device` is an object.
  const Json* device = r.Member("device", &Json::is_object, "an object");
  if (device && !ReadDevice(*device, &out.device, &r.error)) {
    *error = r.error;
    return false;
  }
  r.Text("user", &s.user);
  r.Text("password", &s.password);
  r.Flag("have_password", &s.havePassword);
  r.Flag("check", &s.check);
  r.Flag("force", &s.force);
  r.Flag("json", &s.json);
  r.Number("jobs", 1, kMaxJobs, &s.jobs);
  r.Number("timeout_seconds", 0, kMaxTimeoutSeconds, &s.timeoutSeconds);
  r.Text("image_path", &s.imagePath);
  r.Text("transition_image_path", &s.transitionImagePath);
  r.Flag("test_image", &s.testImage);
  r.Text("image_sha256", &out.imageSha256);
  r.Text("transition_image_sha256", &out.transitionImageSha256);
  r.Text("scan_local_address", &s.scanLocalAddress);
  // Each network gets its own Reader, so a fault inside one entry is copied to `r` and ends the
  // loop. A network that is not an object stops the loop at that entry.
  const Json* networks = r.Member("networks", &Json::is_array, "an array");
  if (networks) {
    for (const Json& n : *networks) {
      if (!n.is_object()) {
        r.error = "a network of the request is not an object";
        break;
      }
      Reader nr{n, {}};
      ScanNetwork net;
      nr.Text("text", &net.text);
      // `first` and `count` must be non-negative integers, since a negative number fails
      // is_number_unsigned. The tests against 0xffffffff keep the uint32_t reads below from
      // truncating: 4294967295 is accepted and 4294967296 is refused.
      const Json* first =
          nr.Member("first", &Json::is_number_unsigned, "a whole number");
      const Json* count =
          nr.Member("count", &Json::is_number_unsigned, "a whole number");
      if (first && first->get<unsigned long long>() > 0xffffffffull)
        nr.error = "the request's \"first\" is out of range";
      if (count && count->get<unsigned long long>() > 0xffffffffull)
        nr.error = "the request's \"count\" is out of range";
      // Past this check both members were found, so `first` and `count` below are not null.
      if (!nr.error.empty()) {
        r.error = nr.error;
        break;
      }
      net.first = first->get<uint32_t>();
      net.count = count->get<uint32_t>();
      s.networks.push_back(net);
    }
  }
  // The empty-address test runs only when no other fault was found, so it never hides an earlier,
  // more specific message.
  if (r.error.empty() && out.device.address.empty())
    r.error = "the request names no device";
  if (!r.error.empty()) {
    *error = r.error;
    return false;
  }
  *launch = out;
  return true;
}

// An empty digest never matches, so a target image with no digest refuses the launch. When neither
// the request nor the loaded images have a transition image, the check passes. One named by the
// request but not loaded refuses. One loaded but not named is compared with an empty digest and so
// refuses.
bool LaunchImagesMatch(const DeviceLaunch& launch, std::string* error) {
  const BatchImages& g = gBatchImages;
  auto same = [error](const char* what, const BatchImage& image,
                      const std::string& want) {
    if (!image.sha256.empty() && image.sha256 == want) return true;
    *error = std::string("the ") + what + " image " + image.source +
             " changed since the program read it (SHA-256 " +
             (image.sha256.empty() ? std::string("unknown") : image.sha256) +
             " now, " + want + " then): the device is left alone";
    return false;
  };
  if (!same("target", g.target, launch.imageSha256)) return false;
  if (launch.transitionImageSha256.empty() && !g.haveTransition) return true;
  if (!g.haveTransition) {
    *error =
        "the transition image the program read is gone: the device is "
        "left alone";
    return false;
  }
  return same("transition", g.transition, launch.transitionImageSha256);
}
