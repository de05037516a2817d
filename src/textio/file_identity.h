#pragma once

#include "textio/text_stream.h"

// True when `assigned`, a stream bound but not yet opened, would reach the
// very file that the open stream `open` reads: the same name, another
// spelling of it, a hard or symbolic link, or, for an empty name, a standard
// output that leads there. Opens nothing for writing and changes no file.
bool DesignatesSameFile(const TextStream& open, const TextStream& assigned);
