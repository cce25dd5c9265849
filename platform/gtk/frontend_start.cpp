/*
 * Starts the desktop frontend whenever the platform starts its frontend.
 */
#include "platform/frontend.h"
#include "platform/gtk/desktop.h"

void PlatFrontendStart(void) { DesktopStart(); }
