// The flash wait: its length by product, the wrap of the 32 ms count, and
// the report of an incomplete transfer.
#include "app/verify.h"

#include <gtest/gtest.h>

#include <cstring>

#include "firmware/product.h"
#include "platform/frontend.h"
#include "platform/scripted/scripted.h"
#include "platform/testing.h"
#include "platform/thread.h"
#include "process/frame.h"
#include "process/state.h"
#include "resources/dialog_ids.h"
#include "ui/dialogs.h"

namespace {

TEST(FlashWait, LengthByDisplayName) {
  const struct {
    const char* name;
    uint32_t units;
  } cases[] = {
      {"DUXQ800", 6250}, {"DUXQ880", 6250},     {"DUXT6eM", 3279},
      {"DUXT4gN", 4699}, {"ODM-Product", 1093}, {"DUX-Q900", 1093},
      {"DUXQ900", 1093}, {"duxt6em", 1093},     {"DUXT6e", 1093},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FlashWaitUnits(c.name), c.units) << c.name;
}

// Started 28 units before the 27-bit count wraps, a 1,093-unit wait ends
// after 1,093 units, not at once and not 2^27 units later: at the first
// step that finds its length gone by, and showing no more than has gone by
// when it returns. The steps run on a clock 1000 times as fast, so a
// machine under load lets dozens of units pass between two of them; how
// many passed is not the wait's to decide.
TEST(FlashWait, EndsAfterItsLengthAcrossTheWrapOfTheCount) {
  ScriptedInstall();
  gInstance = PlatDefaultInstance();
  strcpy(gProductProfile.displayName, "ODM-Product");
  UpgradeStage.store(kStageTarget);
  strcpy(DeviceAddressText, "10.1.0.9");
  PlatTestSetClockDouble(1000, 134217700u * 32u);
  PlatWindow d =
      PlatCreateDialog(gInstance, kDlgUpload, nullptr, AbortOnlyDialogProc, 0);
  PlatShowWindow(d);
  WaitForFlash(d);
  // Units since the start, across the wrap of the 27-bit count.
  uint32_t gone = ((PlatMilliseconds() >> 5) - 134217700u) & 0x7ffffffu;
  PlatTestSetClockDouble(0, 0);
  std::vector<int> positions = ScriptedPositions(kDlgUpload);
  ASSERT_GE(positions.size(), 2u);
  EXPECT_LT(positions[positions.size() - 2], 1093);
  EXPECT_GE(positions.back(), 1093);
  EXPECT_LE(positions.back(), static_cast<int>(gone));
  for (size_t i = 1; i < positions.size(); ++i)
    EXPECT_GE(positions[i], positions[i - 1]) << i;
  EXPECT_EQ(ScriptedLines("range 110 1010 0 1093").size(), 1u);
  EXPECT_EQ(ScriptedLines("caption 110 Updating Target Firmware to "
                          "DUX@10.1.0.9")
                .size(),
            1u);
  EXPECT_EQ(ScriptedLines("close 110").size(), 1u);
}

// Where the bar is drawn, the flash wait moves it every 32 ms of the model's
// clock, as the user has always seen it. Where nobody sees it (the batch
// program's device process, whose parent records the flash's progress at
// most once a second) it wakes only once a second of real time and at the
// end: 105 s of the model's wait, on a clock 50 times as fast, is about 2 s
// and its positions those of the start (twice: the opening's and the first
// look's), about 1 s, about 2 s and the end, not 3,279.
TEST(FlashWait, MovesTheBarEvery32MsOnlyWhereItIsDrawn) {
  const struct {
    bool drawn;
    uint32_t clockFactor;
    size_t fewest, most;  // positions set
  } cases[] = {
      // No upper bound where the bar is drawn: on Windows the clock
      // double's sleeps shorter than a millisecond return at once, and the
      // same position is set many times.
      {true, 1000, 20, static_cast<size_t>(-1)},
      {false, 50, 4, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drawn ? "bar drawn" : "no bar drawn");
    ScriptedInstall();
    ScriptedDrawBars(c.drawn);
    gInstance = PlatDefaultInstance();
    strcpy(gProductProfile.displayName, "DUXT6eM");
    UpgradeStage.store(kStageTarget);
    PlatTestSetClockDouble(c.clockFactor, 0);
    PlatWindow d = PlatCreateDialog(gInstance, kDlgUpload, nullptr,
                                    AbortOnlyDialogProc, 0);
    PlatShowWindow(d);
    WaitForFlash(d);
    PlatTestSetClockDouble(0, 0);
    std::vector<int> positions = ScriptedPositions(kDlgUpload);
    EXPECT_GE(positions.size(), c.fewest);
    EXPECT_LE(positions.size(), c.most);
    ASSERT_FALSE(positions.empty());
    EXPECT_GE(positions.back(), 3279);
  }
}

TEST(Verification, IncompleteTransferIsReportedWithoutAsking) {
  ScriptedInstall();
  VerifyUpgrade(1, 0x7F000001, 0x7F000002);
  EXPECT_EQ(
      ScriptedMessageBoxes(),
      std::vector<std::string>{"Upgrade Failed: Firmware Upload Incomplete"});
  EXPECT_TRUE(ScriptedLines("open 105").empty());
}

}  // namespace
