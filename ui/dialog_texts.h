// The fixed texts of the wizard's dialogs.
#pragma once

extern const char kWarningText[];
// Put before the warning in a build that carries a synthetic image.
extern const char kSyntheticImageWarning[];
extern const char kAddressIntro[];
extern const char kPhoneHelp[];
extern const char kAdapterHelp[];
extern const char kPasswordText[];
extern const char kConfirmIntro[];
// Format: the introduction, then the transition image's version.
extern const char kTransitionNote[];
extern const char kSuccessText[];
extern const char kWaitingHelpText[];
