// What a device's process needs to know when it is a new program rather
// than a copy of the running one (Windows has no fork): the settings of the
// run that concern one device, the device, and the SHA-256 of each image
// as the program read it. One JSON object, written by the program to the
// process's standard input and read back there.
#pragma once

#include <string>

#include "platform/batch/settings.h"

struct DeviceLaunch {
  BatchSettings settings;  // without `devices`
  BatchDevice device;
  std::string imageSha256;  // empty: the program's own image
  std::string transitionImageSha256;
};

// The request as one line of JSON (UTF-8; the password included: it goes
// through a pipe, never on a command line).
std::string DeviceLaunchText(const DeviceLaunch& launch);

// Reads a request back; false with `error` (a sentence) for anything that is
// not one written by DeviceLaunchText: not JSON, a member missing or of
// another type, a number out of its range.
bool ParseDeviceLaunch(const std::string& text, DeviceLaunch* launch,
                       std::string* error);

// In the device's process, after it loaded the images of the request
// (UseImageFiles, DescribeImages): false with `error` when an image read now
// is not the one the program read (the file changed in between).
bool LaunchImagesMatch(const DeviceLaunch& launch, std::string* error);
