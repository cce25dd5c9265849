// What the command line of dux-upgrade-batch asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BatchDevice {
  std::string address;       // as given: a dotted quad
  std::string localAddress;  // dotted quad; empty: the preselected one
};

// A network given to --scan: `first` and `count` addresses from it.
struct ScanNetwork {
  std::string text;  // as given
  uint32_t first = 0;
  uint32_t count = 0;
};

struct BatchSettings {
  std::vector<BatchDevice> devices;
  std::string user = "admin";
  std::string password;
  bool havePassword = false;
  bool check = false;
  bool force = false;
  bool json = false;
  int jobs = 10;
  bool jobsGiven = false;  // --jobs on the command line
  std::string reportPath;
  int timeoutSeconds = 0;  // 0: the default for the model
  std::string imagePath;   // empty: the image this program carries
  std::string transitionImagePath;
  bool showImage = false;
  bool testImage = false;   // sending a synthetic image is meant
  std::string imageSha256;  // lowercase hexadecimal; empty: any
  std::string transitionImageSha256;
  int canary = 0;       // the first N devices run alone first; 0: none
  int maxFailures = 0;  // no new device after N failed once triggered; 0: no
  std::vector<ScanNetwork> networks;  // --scan: find the devices there
  std::string scanLocalAddress;       // --local-address with --scan
};
