// Which file an open handle reaches, learnt from the handle itself, so that
// no name can be swapped between the check and the use.
#pragma once

#include <cstdint>

#include "textio/text_stream.h"

// What the file device's open returns, besides the platform's codes, for a
// stream that must not reach another stream's file.
enum : std::uint32_t {
  ErrorSameFile = 106,         // the opened file is the refused one
  ErrorIdentityUnknown = 107,  // two disk files whose identities cannot be learnt
  ErrorSameAsInput = 108,      // the opened file is a disk file that standard input reads
};

// Makes the next CreateForWriting of `stream` (assigned, not yet open) refuse
// the file that the open stream `reading` reads: the file is opened without
// being emptied, compared with it by identity (volume and file index), and
// emptied only once it is known to be another one. A refused file is closed
// untouched and the open latches one of the codes above; a disk file that
// standard input reads is refused as well. For an empty name the standard
// output handle is compared, and never emptied.
void RefuseSameFileAs(TextStream& stream, const TextStream& reading);

// For FileDeviceOpen: 0 when `opened`, the new handle of `stream`, may be
// written, else the code to refuse it with.
std::uint32_t SameFileRefusal(const TextStream& stream, HANDLE opened);
