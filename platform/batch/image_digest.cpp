/*
 * Checks the digests pinned on the command line against the images in gBatchImages. An empty
 * target digest skips the target check. An empty transition digest skips the transition check,
 * while a non-empty one with no transition image fails.
 */
#include "platform/batch/image_digest.h"

#include "platform/batch/image_file.h"

namespace {

bool Matches(const char* option, const char* what, const BatchImage& image,
             const std::string& want, std::string* error) {
  // An image whose digest could not be made matches nothing.
  if (!image.sha256.empty() && image.sha256 == want) return true;
  *error = std::string(option) + ": the " + what + " image (" + image.source +
           ") has the SHA-256 " +
           (image.sha256.empty() ? std::string("(none)") : image.sha256) +
           ", not " + want + " as given";
  return false;
}

}  // namespace

bool CheckImageDigests(const std::string& targetSha256,
                       const std::string& transitionSha256,
                       std::string* error) {
  const BatchImages& g = gBatchImages;
  if (!targetSha256.empty() &&
      !Matches("--image-sha256", "target", g.target, targetSha256, error))
    return false;
  // The target is checked first, so when both images differ, the target mismatch is the one
  // reported.
  if (transitionSha256.empty()) return true;
  if (!g.haveTransition) {
    *error = "--transition-image-sha256: the run sends no transition image (" +
             g.target.source + " carries none)";
    return false;
  }
  return Matches("--transition-image-sha256", "transition", g.transition,
                 transitionSha256, error);
}
