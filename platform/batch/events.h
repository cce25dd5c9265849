// The events of one device, as JSON objects (one per line on standard
// output with --json; the manual page lists every field). The builders take
// a device's texts as the bytes it sent and write them as UTF-8.
#pragma once

#include <string>

#include "platform/batch/text.h"

// The five facts of the status page, as the device sent them.
struct DeviceFacts {
  std::string product;
  std::string mac;
  std::string serial;
  std::string softwareVersion;
  std::string hardwareVersion;
};

// How one device ended. Texts are bytes from the device or the wizard
// (taken as Latin-1), except `message`, which is UTF-8 already.
struct DeviceVerdict {
  std::string code;  // a result code (below)
  std::string message;
  bool changed = false;  // the device was told to fetch the firmware
  bool haveFacts = false;
  DeviceFacts facts;  // when haveFacts
  bool haveVersionAfter = false;
  std::string versionAfter;
};

// Result codes.
extern const char kCodeUpgraded[];
extern const char kCodeCurrent[];
extern const char kCodeNeedsUpgrade[];
extern const char kCodeWrongProduct[];
extern const char kCodeAuthFailed[];
extern const char kCodeNoResponse[];
extern const char kCodeUploadIncomplete[];
extern const char kCodeVersionMismatch[];
extern const char kCodeUnverified[];
extern const char kCodeFailed[];
extern const char kCodeTimeout[];
extern const char kCodeCrashed[];
extern const char kCodeInterrupted[];
extern const char kCodeBusy[];
extern const char kCodeNotADevice[];  // a scan's address without a status page
extern const char kCodeSkipped[];

// 1 for the codes of a device that ended well (upgraded, current,
// needs-upgrade).
bool CodeIsOk(const std::string& code);

// The code of a wizard's failure message ("Upgrade Failed: ...").
const char* CodeForMessage(const char* text);

// The message of a device of another product.
std::string WrongProductMessage(const std::string& reportedBytes,
                                const std::string& productName);

Json StatusEvent(const std::string& device, const DeviceFacts& facts,
                 const std::string& targetVersion, bool needsUpgrade,
                 bool productMatches);
Json TriggerEvent(const std::string& device, const char* stage, int port);
Json ProgressEvent(const std::string& device, const char* stage, long bytes,
                   long total);
Json FlashEvent(const std::string& device, const char* stage, double seconds);
Json VerifiedEvent(const std::string& device, const char* stage,
                   const std::string& versionBytes);
Json ResultEvent(const std::string& device, const DeviceVerdict& verdict);

// Internal events between a device's process and the program (never on
// standard output): their names begin with '_'.
bool IsInternalEvent(const Json& event);
