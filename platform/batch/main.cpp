// dux-upgrade-batch: the wizard's upgrade for one device or a whole
// inventory, without a person at the keys.
#include "platform/batch/batch.h"

int main(int argc, char** argv) { return BatchMain(argc, argv); }
