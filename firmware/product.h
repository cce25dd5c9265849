// The product catalogue: which device model an image is for.
#pragma once

constexpr int kDisplayNameSize = 16;

struct ProductProfile {
  char displayName[kDisplayNameSize];
  int phoneFamily;  // 1 for the IP-phone family
};

extern ProductProfile gProductProfile;

// Identifies the product from the first bytes of an image header.
void IdentifyProduct(const unsigned char* header, ProductProfile* profile);

// Whether the Product Name that a device reports (its status page) names a
// model of this profile: the display name itself, or one of the models it
// stands for. A display name such as "DUX-R100/R200" stands for "DUX-R100"
// and "DUX-R200": each part after a '/' replaces as many characters at the
// end of the first part. Blanks around the reported name do not count;
// everything else must match byte for byte, letter case included. 1 when it
// matches, 0 otherwise (also for a null or empty name).
int ProductNameMatches(const char* reportedName, const ProductProfile* profile);
