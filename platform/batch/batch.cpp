/*
 * Runs the batch program's start-up in a fixed order: parse the command line, put any image files
 * in place of the built-in images, load the images and identify their product, then check digests
 * and print warnings before acting on the parse outcome. Help, version, errors and --show-image
 * return from here. Otherwise a synthetic image is refused unless --check or --test-image, the
 * report file is opened, and the run goes to RunScan when networks were given or to RunDevices
 * otherwise.
 */
#include "platform/batch/batch.h"

#include <cstdio>
#include <cstring>

#include "firmware/firmware.h"
#include "firmware/product.h"
#include "platform/batch/image_digest.h"
#include "platform/batch/image_file.h"
#include "platform/batch/options.h"
#include "platform/batch/report_file.h"
#include "platform/batch/run.h"
#include "platform/batch/scan.h"
#include "platform/batch/system.h"
#include "platform/batch/view.h"
#include "platform/net.h"
#include "process/state.h"

namespace {

// The entries of the wizard's address dialog: this host's addresses, at
// most as many as the dialog lists, the preselected one first.
std::vector<uint32_t> OfferedLocalAddresses() {
  std::vector<uint32_t> out;
  const uint32_t* list = PlatLookupHostAddresses();
  // The host's list ends at a 0 entry; a null list gives no entries, and at most
  // kLocalAddressSlots are taken.
  for (int i = 0; list && list[i] != 0 && i < kLocalAddressSlots; ++i)
    out.push_back(list[i]);
  return out;
}

void PrintVersion(const std::string& program) {
  printf("%s %s\n", program.c_str(), DUX_BATCH_VERSION);
  printf("product: %s\n", gProductProfile.displayName);
  if (kBuildImageSynthetic == 1)
    printf("firmware: %s (%s)\n", ImageVersionText(&gTargetImage),
           kSyntheticImageLabel);
  else
    printf("firmware: %s\n", ImageVersionText(&gTargetImage));
  // The transition image's version is shown only when the run starts in the transition stage.
  if (InitialStage() == kStageTransition)
    printf("transition firmware: %s\n", ImageVersionText(&gTransitionImage));
  printf("Copyright dux-upgrade developers, MIT licence (Expat)\n");
}

}  // namespace

int BatchMain(int argc, char** argv) {
  const std::string program =
      argc > 0 && argv[0] ? SysProgramName(argv[0]) : "dux-upgrade-batch";
  SysProgramStart();

  BatchSettings settings;
  std::string error;
  std::vector<std::string> warnings;
  ParseOutcome outcome = ParseCommandLine(argc, argv, OfferedLocalAddresses(),
                                          &settings, &error, &warnings);
  // The images of the files given, in place of this program's own, before
  // the wizard's start-up in any device's process loads them.
  if (outcome == kParsedRun && !settings.imagePath.empty() &&
      !UseImageFiles(settings.imagePath, settings.transitionImagePath,
                     settings.force, &error)) {
    fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
    return kExitUsage;
  }
  // Images are loaded only after any image files have replaced this program's own, and before the
  // product is identified from the target's header.
  LoadFirmwareImages(InitialStage());
  // The product is identified for every outcome, help and version included, since PrintVersion
  // prints its name.
  IdentifyProduct(gTargetImage.header, &gProductProfile);
  if (outcome == kParsedRun) {
    // This program's file, for the source of the images it carries.
    DescribeImages(SysProgramPath(program));
    // The images pinned by their digest, before anything else is said or
    // done (--show-image included).
    if (!CheckImageDigests(settings.imageSha256, settings.transitionImageSha256,
                           &error)) {
      fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
      return kExitUsage;
    }
    // "ODM-Product" is the name IdentifyProduct gives when no catalogue row matches the target
    // header; --force and --show-image leave this warning out.
    if (!settings.force && !settings.showImage &&
        strcmp(gProductProfile.displayName, "ODM-Product") == 0)
      warnings.push_back("warning: " + gBatchImages.target.source +
                         ": its product tag is not in the catalogue (" +
                         gProductProfile.displayName +
                         "): every device will be left alone as another "
                         "product unless --force");
  }
  // Warnings are printed before the outcome is acted on, so they also appear with --help,
  // --version or a parse error.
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
  if (settings.showImage) {
    fputs(ShowImages(settings.json).c_str(), stdout);
    return 0;
  }
  // A synthetic image is refused unless --check or --test-image is given. When it came from a
  // file, the message names the target file if that image is synthetic, and the transition file
  // otherwise.
  if (gBatchImages.synthetic && !settings.check && !settings.testImage) {
    if (gBatchImages.fromFile)
      fprintf(stderr,
              "%s: %s: a synthetic test image for the simulated device, not "
              "firmware for a real device: give the maker's image for a real "
              "device, or --test-image for the simulated one\n",
              program.c_str(),
              (gBatchImages.target.synthetic ? gBatchImages.target
                                             : gBatchImages.transition)
                  .source.c_str());
    else
      fprintf(stderr,
              "%s: this program carries a synthetic test image for the "
              "simulated device, not firmware for a real device: give the "
              "maker's image with --image FILE for a real device, or "
              "--test-image for the simulated one\n",
              program.c_str());
    return kExitUsage;
  }
  ReportFile report;
  if (!settings.reportPath.empty() &&
      !ReportOpen(settings.reportPath, &report, &error)) {
    fprintf(stderr, "%s: --report: cannot write %s: %s (see --help)\n",
            program.c_str(), settings.reportPath.c_str(), error.c_str());
    return kExitUsage;
  }
  if (!settings.json)
    fputs(WrapForTerminal(ImagesLines(settings.check)).c_str(), stderr);
  // Both streams are emptied before any device runs, so nothing printed so far is left waiting in
  // a buffer.
  fflush(stdout);
  fflush(stderr);
  // A null report means no --report path was given.
  ReportFile* reportFile = settings.reportPath.empty() ? nullptr : &report;
  if (!settings.networks.empty()) return RunScan(settings, program, reportFile);
  return RunDevices(settings, program, reportFile);
}
