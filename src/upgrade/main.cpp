/*
 * Starts the process with the command line and UpgradeRun as its work.
 */
#include "process/process.h"
#include "upgrade/upgrade_run.h"

int main(int argc, char** argv) { StartProcess(argc, argv, UpgradeRun); }
