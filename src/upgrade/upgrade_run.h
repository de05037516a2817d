#pragma once

#include "textio/text_stream.h"
#include "upgrade/messages.h"

// Upgrades the 1.11 configuration file named by the first argument into the
// 1.20 layout under the name given by the second. Never returns.
[[noreturn]] void UpgradeRun();

// The record loop over two open streams: two lines read, both written back
// and the line "23", until `from` is at its end. Notes the first failure in
// `failure` and the lines cut at 255 bytes in `cut`; leaves both streams open.
void UpgradeRecords(TextStream& from, TextStream& to, CutLines& cut, Failure& failure);
