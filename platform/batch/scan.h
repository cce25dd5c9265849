// dux-upgrade-batch --scan: finds the devices of a network. A sweep of TCP
// connects to port 80, many at once, then the --check status query for each
// address that answered; only what gave a device's status page (or refused
// the password) is listed.
#pragma once

#include <string>

#include "platform/batch/scan_list.h"
#include "platform/batch/settings.h"

struct ReportFile;

// Runs the scan of `settings.networks` (the addresses that answered are
// checked in ascending order); returns the exit status: 0 when a
// device was listed, 1 when none or when a signal interrupted the scan.
int RunScan(const BatchSettings& settings, const std::string& program,
            ReportFile* report);
