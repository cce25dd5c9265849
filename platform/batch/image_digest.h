// --image-sha256 and --transition-image-sha256: a run sends only the images
// whose SHA-256 the user pinned, whatever file or build they came from.
#pragma once

#include <string>

// Compares the images of gBatchImages (DescribeImages has filled them) with
// the digests given, each 64 lowercase hexadecimal digits or empty for
// none. On a difference, or a digest given for a transition image that the
// run does not send, returns false with `error`: one line that names the
// option, the image's source and both digests.
bool CheckImageDigests(const std::string& targetSha256,
                       const std::string& transitionSha256, std::string* error);
