// The command line of dux-upgrade-batch, its inventory file and the
// password's sources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/batch/settings.h"

constexpr int kExitUsage = 64;
constexpr int kMaxJobs = 100;

enum ParseOutcome { kParsedRun, kParsedHelp, kParsedVersion, kParsedError };

// Parses the command line into `settings`. On kParsedError `error` is the
// one-line message (naming the option or the FILE:LINE). `localAddresses`
// are the entries that the wizard's address dialog offers (this host's
// addresses, at most eight, the preselected one first): a local address
// given must be one of them. Reads the inventory and the password (a
// warning for a password file that others may read goes to `warnings`).
ParseOutcome ParseCommandLine(int argc, char** argv,
                              const std::vector<uint32_t>& localAddresses,
                              BatchSettings* settings, std::string* error,
                              std::vector<std::string>* warnings);

// The text of --help; `defaultTimeout` in seconds.
std::string UsageText(const std::string& program, int defaultTimeout);
