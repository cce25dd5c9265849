// What bounds a fleet run: how long one device may take, how long its
// process waits for an answer. Shared by the options (--help names the
// defaults), the run and the devices' processes.
#pragma once

// The default bound on one device's run for this build, in seconds: the
// model's flash wait and a margin for each image it sends, and a margin
// for the rest.
int DefaultTimeoutSeconds(void);
// The default bound on one device's status read (--check), in seconds.
constexpr int kCheckTimeoutSeconds = 180;
// How long a device's process waits for the answer to one HTTP exchange
// (the upgrade request excepted), in milliseconds: a web server that takes
// the connection and never answers ends as no-response.
constexpr unsigned kHttpAnswerMs = 30000;
// The same for the status reads of a scan: a host that takes the
// connection and never answers is no device worth a longer wait.
constexpr unsigned kScanAnswerMs = 5000;
