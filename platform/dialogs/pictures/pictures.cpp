/*
 * Builds the documentation's sample pictures: for each dialog template, a picture name, caption,
 * control texts, focused control and progress bar position, all filled in from one sample device's
 * constants. DialogPictures composes the shared caption, confirmation and success texts once and
 * reuses them across several entries. DeviceFields gives both confirmation dialogs the same device
 * fields; only their intro text differs.
 */
#include "platform/dialogs/pictures/pictures.h"

#include <cstdio>

#include "resources/dialog_ids.h"
#include "ui/dialog_texts.h"

namespace {

// The sample device's product name, target version and address, each reused in several captions
// and texts below.
const char kProduct[] = "DUXT6eM";
const char kVersion[] = "7.2.19c";
const char kDevice[] = "10.1.0.123";

// With transition set, the intro becomes kTransitionNote formatted with the plain intro and a
// version; snprintf cuts longer results at 1023 characters.
std::vector<std::pair<int, std::string>> DeviceFields(bool transition) {
  std::string intro = kConfirmIntro;
  if (transition) {
    char text[1024];
    snprintf(text, sizeof text, kTransitionNote, kConfirmIntro, "6.9.1");
    intro = text;
  }
  return {{kIdText, intro},
          {kIdSerialNumber, "DX6E000123"},
          {kIdMacAddress, "00:0B:82:12:34:56"},
          {kIdSoftwareVersion, "7.1.4a"},
          {kIdHardwareVersion, "1.2"},
          {kIdProductName, kProduct}};
}

}  // namespace

std::vector<DialogPicture> DialogPictures() {
  std::string caption = std::string(kProduct) + " Firmware Upgrade";
  std::string confirm = std::string("Confirm Upgrade to Ver. ") + kVersion;
  std::string success = std::string("DUX@") + kDevice + " Upgrade Successful!";
  std::string version = std::string("Version ") + kVersion;
  // Shared by both success pictures.
  std::vector<std::pair<int, std::string>> done = {
      {kIdText, kSuccessText}, {kIdSoftwareVersion, kVersion}};
  // The last two fields are set only for the progress dialogs, e.g. 700 of 1000 for the upload; a
  // focus of 0 leaves the first tab stop focused.
  return {
      {kDlgWarning,
       "139-warning",
       caption,
       {{kIdWarningText, kWarningText}},
       kIdCancel,
       0,
       0},
      // The same in a build that carries its generated image.
      {kDlgWarning,
       "139-warning-synthetic",
       caption,
       {{kIdWarningText, std::string(kSyntheticImageWarning) + kWarningText}},
       kIdCancel,
       0,
       0},
      {kDlgAddressAdapter,
       "101-address-adapter",
       caption,
       {{kIdText, kAddressIntro},
        {kIdHelpText, kAdapterHelp},
        {kIdVersion, version},
        {kIdAddress, kDevice}},
       kIdAddress,
       0,
       0},
      {kDlgAddressPhone,
       "305-address-phone",
       caption,
       {{kIdText, kAddressIntro},
        {kIdHelpText, kPhoneHelp},
        {kIdVersion, version}},
       kIdAddress,
       0,
       0},
      {kDlgPassword,
       "104-password",
       "",
       {{kIdText, kPasswordText},
        {kIdUserName, "admin"},
        {kIdPassword, "secret"}},
       kIdPassword,
       0,
       0},
      {kDlgConfirmTarget, "103-confirm", confirm, DeviceFields(false), 0, 0, 0},
      {kDlgConfirmTransition, "304-confirm-transition", confirm,
       DeviceFields(true), 0, 0, 0},
      {kDlgConnecting,
       "105-connecting",
       std::string("Connecting with DUX@") + kDevice,
       {},
       0,
       40,
       100},
      {kDlgWaiting,
       "114-waiting",
       "",
       {{kIdWaitingText, kWaitingHelpText}},
       0,
       300,
       1000},
      {kDlgUpload, "110-upload", "", {}, 0, 700, 1000},
      {kDlgSuccess, "111-success", success, done, 0, 0, 0},
      {kDlgSuccessAlt, "113-success", success, done, 0, 0, 0},
  };
}

std::vector<std::string> PictureLocalAddresses() {
  return {"10.1.0.20", "192.168.1.10"};
}
