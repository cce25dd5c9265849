// The images that a run of dux-upgrade-batch sends: the ones this program
// carries, or the ones of --image and --transition-image, read once before
// any device starts and handed to every device's process in place of the
// program's own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/batch/text.h"

struct BatchImage {
  std::string source;  // the file, or this program for its own image
  const unsigned char* bytes = nullptr;  // never freed
  uint32_t size = 0;
  std::string sha256;      // lowercase hexadecimal
  bool synthetic = false;  // the generator's bytes (a synthetic test image)
};

struct BatchImages {
  bool fromFile = false;  // --image was given
  BatchImage target;
  bool haveTransition = false;
  BatchImage transition;
  // An image is a synthetic test image for the simulated device, not
  // firmware for a real device: sent only with --test-image.
  bool synthetic = false;
};

// Made once, never destroyed.
extern BatchImages& gBatchImages;

// Reads the images of --image `targetPath` and, when not empty, of
// --transition-image `transitionPath` (each a raw image or a Windows build
// of this program), checks them as a build checks its images, and makes
// them the program's resources and initial stage for the rest of the
// process. A transition image must be of the target's product, another
// image and an older version (CompareVersions); with `force` a pair that
// looks swapped is taken in the order given. Call before any thread or
// device process starts. On a refusal returns false with `error`, one line
// that names the file and the reason.
bool UseImageFiles(const std::string& targetPath,
                   const std::string& transitionPath, bool force,
                   std::string* error);

// Orders two firmware version texts as Debian orders the upstream part of
// a package version: runs of digits by their value, other characters with
// '~' first, then the end of the text, letters, everything else.
// Negative, 0 or positive.
int CompareVersions(const std::string& a, const std::string& b);

// Fills gBatchImages from the images that the program has loaded (its own
// or those of UseImageFiles): sources and SHA-256. `program` names this
// program's file for its own images.
void DescribeImages(const std::string& program);

// Adds the target image's version and SHA-256, and the transition image's
// SHA-256 (null without one), to an event.
void AddImageFields(Json* event);

// What a run without --json says first on standard error: the product,
// version, file and SHA-256 of each image it sends (with `check`: of the
// image the devices are judged against), one line each.
std::string ImagesLines(bool check);

// What --show-image prints: a text, or with `json` one JSON object.
std::string ShowImages(bool json);
