// A render as a FLAC file, through libFLAC, lossless: the Sound Blaster's
// 8-bit levels stored as 8-bit samples (level - 80h, so each byte maps back
// exactly), 16-bit samples as they are. To a file, the stream's header is
// completed at the end (length, MD5 of the samples); to a stream that
// cannot seek (standard output), it states the length when it is known in
// advance and 0, "unknown", otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "apps/modrender/output.h"

namespace modrender {

// A FLAC writer on `fd`; `seekable` for a file, which it completes at the
// end, its stream starting at byte `base` of it. `name` says what it writes
// in messages.
std::unique_ptr<SoundWriter> MakeFlacWriter(int fd, bool seekable, std::string name, uint64_t base);

}  // namespace modrender
