#include "platform/batch/image_file.h"

#include <cstdio>
#include <cstring>

#include "firmware/firmware.h"
#include "firmware/product.h"
#include "firmware/synthetic_image.h"
#include "platform/batch/pe_resources.h"
#include "platform/batch/system.h"
#include "platform/resource.h"
#include "process/state.h"

BatchImages& gBatchImages = *new BatchImages;

namespace {

// 65,535 blocks of 512 bytes, the last one short: the most a transfer with
// 16-bit block numbers delivers.
constexpr uint32_t kMaxImageSize = 33553919;
// A Windows build carries at most two such images and the program itself.
constexpr uint64_t kMaxProgramSize = 128u << 20;

// The program's resources from now on: the target image, the transition
// image when given.
PlatResource gResources[3];

std::string Sha256(const unsigned char* bytes, uint32_t size) {
  return SysSha256Hex(bytes, size);
}

// The whole file, read once into memory that is never freed (the devices'
// processes share its pages), so that a file changed or cut afterwards
// cannot change what is sent.
bool ReadWholeFile(const std::string& path, const unsigned char** bytes,
                   size_t* size, std::string* reason) {
  uint64_t length = 0;
  SysFileProblem problem = kSysFileUnreadable;
  std::string error;
  if (SysReadWholeFile(path, kMaxProgramSize, bytes, &length, &problem,
                       &error)) {
    *size = static_cast<size_t>(length);
    return true;
  }
  switch (problem) {
    case kSysFileUnreadable:
      *reason = "cannot read: " + error;
      break;
    case kSysFileIsFolder:
      *reason = "is a directory";
      break;
    case kSysFileNotRegular:
      *reason = "is not a regular file";
      break;
    case kSysFileTooLong:
      *reason = "is " + std::to_string(length) +
                " bytes: too long for an image or a Windows program of this "
                "program";
      break;
    case kSysFileChanged:
      *reason = "changed while it was read (the file system gave its size as " +
                std::to_string(length) + " bytes)";
      break;
  }
  return false;
}

// The checks of the build: the header's size, the NUL that ends the version
// text, the most a transfer delivers.
bool CheckImage(const unsigned char* bytes, size_t size, std::string* reason) {
  if (size < static_cast<size_t>(kImageHeaderSize)) {
    *reason = "is " + std::to_string(size) +
              " bytes: an image is at least 128 bytes (its header holds the "
              "product tag and the version text)";
    return false;
  }
  if (size > kMaxImageSize) {
    *reason = "is " + std::to_string(size) +
              " bytes: a TFTP transfer delivers at most 33553919 bytes";
    return false;
  }
  if (!memchr(bytes + kImageVersionOffset, 0,
              kImageHeaderSize - kImageVersionOffset)) {
    *reason =
        "has no NUL that ends the version text before header offset 128: "
        "not an image";
    return false;
  }
  return true;
}

// Image `id` of a file: the file itself when it is a raw image and
// `rawIsImage`, otherwise resource `id` of a Windows program. `present`
// is false (and no refusal) when the image is `optional` and not there.
bool TakeImage(const std::string& where, const unsigned char* file, size_t size,
               int id, bool rawIsImage, bool optional, BatchImage* image,
               bool* present, std::string* error) {
  *present = false;
  const unsigned char* bytes = file;
  std::string what;
  if (PeLooksLikeProgram(file, size)) {
    size_t offset = 0, length = 0;
    const char* damage = nullptr;
    switch (PeFindResource(file, size, kFirmwareResourceType,
                           static_cast<unsigned>(id), &offset, &length,
                           &damage)) {
      case kPeDamaged:
        *error = where + "a damaged Windows program: " + damage;
        return false;
      case kPeMissing:
        if (optional) return true;
        *error = where + "a Windows program without the resource " +
                 kFirmwareResourceType + " " + std::to_string(id);
        return false;
      case kPeFound:
        bytes = file + offset;
        size = length;
        what = "its resource " + std::to_string(id) + " ";
        break;
    }
  } else if (!rawIsImage) {
    return true;
  }
  std::string problem;
  if (!CheckImage(bytes, size, &problem)) {
    *error = where + what + problem;
    return false;
  }
  image->bytes = bytes;
  image->size = static_cast<uint32_t>(size);
  *present = true;
  return true;
}

std::string ProductOf(const BatchImage& image) {
  ProductProfile profile;
  memset(&profile, 0, sizeof profile);
  IdentifyProduct(image.bytes, &profile);
  return profile.displayName;
}

std::string VersionOf(const BatchImage& image) {
  return reinterpret_cast<const char*>(image.bytes + kImageVersionOffset);
}

// The product of an image for comparing two: its display name, and for a
// tag that no model has, the tag itself (up to 8 bytes).
std::string ProductKey(const BatchImage& image) {
  std::string name = ProductOf(image);
  if (name != "ODM-Product") return name;
  const char* tag = reinterpret_cast<const char*>(image.bytes);
  return name + " (tag '" +
         TerminalSafe(Latin1ToUtf8(std::string(tag, strnlen(tag, 8)))) + "')";
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The weight of a character outside the digits: '~' before the end of the
// text, the end before letters, letters before everything else.
int Weight(char c) {
  if (c == 0 || IsDigit(c)) return 0;
  if (c == '~') return -1;
  if (IsLetter(c)) return static_cast<unsigned char>(c);
  return static_cast<unsigned char>(c) + 256;
}

}  // namespace

int CompareVersions(const std::string& a, const std::string& b) {
  const char* x = a.c_str();
  const char* y = b.c_str();
  while (*x || *y) {
    while ((*x && !IsDigit(*x)) || (*y && !IsDigit(*y))) {
      int wx = Weight(*x), wy = Weight(*y);
      if (wx != wy) return wx < wy ? -1 : 1;
      ++x;
      ++y;
    }
    while (*x == '0') ++x;
    while (*y == '0') ++y;
    int first = 0;
    while (IsDigit(*x) && IsDigit(*y)) {
      if (!first) first = *x - *y;
      ++x;
      ++y;
    }
    if (IsDigit(*x)) return 1;
    if (IsDigit(*y)) return -1;
    if (first) return first < 0 ? -1 : 1;
  }
  return 0;
}

namespace {

// A transition image goes first: of the target's product, another image,
// and an older version (unless `force`, which sends files that look
// swapped in the order given).
bool CheckPair(const BatchImages& g, const std::string& targetPath,
               const std::string& transitionPath, bool force,
               std::string* error) {
  const bool oneFile = transitionPath.empty();
  const std::string where = oneFile
                                ? "--image: " + targetPath +
                                      ": its transition image (resource "
                                      "319) "
                                : "--transition-image: " + transitionPath + " ";
  const std::string target = oneFile ? "its target image (resource 726)"
                                     : "the target image " + targetPath;
  const std::string transitionVersion =
      TerminalSafe(Latin1ToUtf8(VersionOf(g.transition)));
  const std::string targetVersion =
      TerminalSafe(Latin1ToUtf8(VersionOf(g.target)));
  if (ProductKey(g.transition) != ProductKey(g.target)) {
    *error = where + "is for " + ProductKey(g.transition) + ", " + target +
             " for " + ProductKey(g.target) +
             ": a transition image must be of the target's product";
    return false;
  }
  if (g.transition.size == g.target.size &&
      memcmp(g.transition.bytes, g.target.bytes, g.target.size) == 0) {
    *error = where + "is the same image as " + target + " (SHA-256 " +
             Sha256(g.target.bytes, g.target.size) +
             "): a transition image must be another one";
    return false;
  }
  const int order =
      CompareVersions(VersionOf(g.transition), VersionOf(g.target));
  if (order == 0) {
    *error = where + "has the version of " + target + ", " + targetVersion +
             ": a transition image must be an older version";
    return false;
  }
  if (order > 0 && !force) {
    *error = where + "has version " + transitionVersion + ", newer than " +
             targetVersion + " of " + target +
             ": the two look swapped (the transition image is the older, "
             "sent first); --force sends them in this order";
    return false;
  }
  return true;
}

Json Describe(const BatchImage& image) {
  Json j;
  j["source"] = image.source;
  j["product"] = Latin1ToUtf8(ProductOf(image));
  j["version"] = Latin1ToUtf8(VersionOf(image));
  j["size"] = image.size;
  j["sha256"] = image.sha256;
  return j;
}

void Describe(BatchImage* image, const FirmwareImage& loaded,
              const std::string& program) {
  if (image->source.empty()) image->source = program;
  image->bytes = loaded.bytes;
  image->size = loaded.size;
  image->sha256 = Sha256(loaded.bytes, loaded.size);
  image->synthetic = IsSyntheticImage(loaded.bytes, loaded.size) != 0;
}

}  // namespace

bool UseImageFiles(const std::string& targetPath,
                   const std::string& transitionPath, bool force,
                   std::string* error) {
  BatchImages& g = gBatchImages;
  const unsigned char* file = nullptr;
  size_t size = 0;
  std::string reason;
  std::string where = "--image: " + targetPath + ": ";
  if (!ReadWholeFile(targetPath, &file, &size, &reason)) {
    *error = where + reason;
    return false;
  }
  bool present = false;
  // A Windows build that starts in the transition stage carries both.
  if (!TakeImage(where, file, size, kTargetImageId, true, false, &g.target,
                 &present, error) ||
      !TakeImage(where, file, size, kTransitionImageId, false, true,
                 &g.transition, &g.haveTransition, error))
    return false;
  g.target.source = g.transition.source = targetPath;
  if (!transitionPath.empty()) {
    where = "--transition-image: " + transitionPath + ": ";
    if (g.haveTransition) {
      *error = where + targetPath + " carries a transition image already";
      return false;
    }
    if (!ReadWholeFile(transitionPath, &file, &size, &reason)) {
      *error = where + reason;
      return false;
    }
    // Of a Windows build, its transition image.
    if (!TakeImage(where, file, size, kTransitionImageId, true, false,
                   &g.transition, &g.haveTransition, error))
      return false;
    g.transition.source = transitionPath;
  }
  if (g.haveTransition &&
      !CheckPair(g, targetPath, transitionPath, force, error))
    return false;
  g.fromFile = true;
  gResources[0] = {kFirmwareResourceType, kTargetImageId, g.target.bytes,
                   g.target.size};
  gResources[1] = {nullptr, 0, nullptr, 0};
  gResources[2] = {nullptr, 0, nullptr, 0};
  if (g.haveTransition)
    gResources[1] = {kFirmwareResourceType, kTransitionImageId,
                     g.transition.bytes, g.transition.size};
  PlatReplaceResources(gResources);
  OverrideInitialStage(g.haveTransition ? kStageTransition : kStageTarget);
  return true;
}

void DescribeImages(const std::string& program) {
  BatchImages& g = gBatchImages;
  Describe(&g.target, gTargetImage, program);
  g.haveTransition = InitialStage() == kStageTransition;
  if (g.haveTransition) Describe(&g.transition, gTransitionImage, program);
  // This build's own image is synthetic when the build generated it; any
  // image is when its bytes are the generator's.
  g.synthetic = (!g.fromFile && kBuildImageSynthetic != 0) ||
                g.target.synthetic ||
                (g.haveTransition && g.transition.synthetic);
}

void AddImageFields(Json* event) {
  (*event)["image_version"] = Latin1ToUtf8(ImageVersionText(&gTargetImage));
  (*event)["image_sha256"] = gBatchImages.target.sha256;
  (*event)["transition_image_sha256"] =
      gBatchImages.haveTransition ? Json(gBatchImages.transition.sha256)
                                  : Json();
}

std::string ImagesLines(bool check) {
  const BatchImages& g = gBatchImages;
  auto line = [](const char* what, const BatchImage& image) {
    return std::string(what) + TerminalSafe(Latin1ToUtf8(ProductOf(image))) +
           " " + TerminalSafe(Latin1ToUtf8(VersionOf(image))) + " from " +
           TerminalSafe(image.source) + " (sha256 " + image.sha256 + ")\n";
  };
  std::string out = line(
      check ? "firmware judged against: " : "firmware to send: ", g.target);
  if (g.haveTransition)
    out += line("  after the transition firmware ", g.transition);
  return out;
}

std::string ShowImages(bool json) {
  const BatchImages& g = gBatchImages;
  if (json) {
    Json j;
    j["target"] = Describe(g.target);
    j["transition"] = g.haveTransition ? Describe(g.transition) : Json();
    j["synthetic"] = g.synthetic;
    return JsonLine(j);
  }
  std::string out;
  for (const BatchImage* image : {&g.target, &g.transition}) {
    if (image == &g.transition && !g.haveTransition) break;
    out += std::string(image == &g.target ? "target" : "transition") +
           " image: " + TerminalSafe(image->source) + "\n";
    out += "  product: " + TerminalSafe(Latin1ToUtf8(ProductOf(*image))) + "\n";
    out += "  version: " + TerminalSafe(Latin1ToUtf8(VersionOf(*image))) + "\n";
    out += "  size: " + std::to_string(image->size) + " bytes\n";
    out += "  sha256: " + image->sha256 + "\n";
  }
  if (g.synthetic)
    out +=
        "(a synthetic test image for the simulated device, not firmware for "
        "a real device)\n";
  return out;
}
