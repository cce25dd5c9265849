// dux-upgrade-batch: the wizard's upgrade for one device or a whole
// inventory, without a person at the keys.
#include "platform/batch/batch.h"
#include "platform/posix/privilege.h"

int main(int argc, char** argv) {
  // Before the options and the inventory are read: the capability only
  // where it binds.
  PosixLowerCapabilities();
  return BatchMain(argc, argv);
}
