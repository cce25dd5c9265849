// Texts that the frontends add to the wizard's dialogs, the same on every
// frontend.
#pragma once

// What the password dialog says first when it opens again: the device
// refused the user name and password given last (the wizard asks again only
// then).
inline constexpr char kPasswordRefusedNotice[] =
    "The device did not accept the user name and password.";
