#pragma once

// Upgrades the 1.11 configuration file named by the first argument into the
// 1.20 layout under the name given by the second. Never returns.
[[noreturn]] void UpgradeRun();
