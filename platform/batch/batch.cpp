#include "platform/batch/batch.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "firmware/firmware.h"
#include "firmware/product.h"
#include "platform/batch/options.h"
#include "platform/batch/report_file.h"
#include "platform/batch/run.h"
#include "platform/net.h"
#include "process/state.h"

namespace {

std::string ProgramName(const char* argv0) {
  const char* slash = argv0 ? strrchr(argv0, '/') : nullptr;
  return slash ? slash + 1 : (argv0 ? argv0 : "dux-upgrade-batch");
}

// The entries of the wizard's address dialog: this host's addresses, at
// most as many as the dialog lists, the preselected one first.
std::vector<uint32_t> OfferedLocalAddresses() {
  std::vector<uint32_t> out;
  const uint32_t* list = PlatLookupHostAddresses();
  for (int i = 0; list && list[i] != 0 && i < kLocalAddressSlots; ++i)
    out.push_back(list[i]);
  return out;
}

void PrintVersion(const std::string& program) {
  printf("%s %s\n", program.c_str(), DUX_BATCH_VERSION);
  printf("product: %s\n", gProductProfile.displayName);
  printf("firmware: %s\n", ImageVersionText(&gTargetImage));
  if (kBuildInitialStage == kStageTransition)
    printf("transition firmware: %s\n", ImageVersionText(&gTransitionImage));
  printf("Copyright dux-upgrade developers, MIT licence (Expat)\n");
}

}  // namespace

int BatchMain(int argc, char** argv) {
  const std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
  // A reader of standard output that goes away is no reason to stop.
  signal(SIGPIPE, SIG_IGN);
  LoadFirmwareImages(kBuildInitialStage);
  IdentifyProduct(gTargetImage.header, &gProductProfile);

  BatchSettings settings;
  std::string error;
  std::vector<std::string> warnings;
  ParseOutcome outcome = ParseCommandLine(argc, argv, OfferedLocalAddresses(),
                                          &settings, &error, &warnings);
  for (const std::string& w : warnings)
    fprintf(stderr, "%s: %s\n", program.c_str(), w.c_str());
  switch (outcome) {
    case kParsedHelp:
      fputs(UsageText(program, DefaultTimeoutSeconds()).c_str(), stdout);
      return 0;
    case kParsedVersion:
      PrintVersion(program);
      return 0;
    case kParsedError:
      fprintf(stderr, "%s: %s (see --help)\n", program.c_str(), error.c_str());
      return kExitUsage;
    case kParsedRun:
      break;
  }
  ReportFile report;
  if (!settings.reportPath.empty() &&
      !ReportOpen(settings.reportPath, &report, &error)) {
    fprintf(stderr, "%s: --report: cannot write %s: %s (see --help)\n",
            program.c_str(), settings.reportPath.c_str(), error.c_str());
    return kExitUsage;
  }
  fflush(stdout);
  fflush(stderr);
  return RunDevices(settings, program,
                    settings.reportPath.empty() ? nullptr : &report);
}
