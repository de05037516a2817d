// Room for the program's own line table. The build fills it in after the
// link, in place, so the addresses it describes do not move; until then it
// holds no file and no row. Kept apart from its reader so that the compiler
// cannot fold the empty content into the lookup.
#include "process/fault_location.h"

extern "C" {
[[gnu::section(".cfgloc"), gnu::used, gnu::aligned(8)]] const unsigned char LocationTableImage[LocationTableSize] = {
    'C', 'F', 'G', 'L', 'O', 'C', '0', '1'};
}
