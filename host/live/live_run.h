// The live front-end: the machine on a thread of its own, its pictures in an
// SDL window and its sound on the SDL audio device.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "host/common/options.h"

namespace host {

// RunLive's result when no window could be opened; `notice` then says why
// and nothing has been started: the caller runs headless.
inline constexpr int kLiveNoWindow = -1;

// Runs `program` live. Returns its exit code, a front-end code (options.h),
// or kLiveNoWindow. Front-end messages go to `messages`.
int RunLive(const Options& options, const std::string& default_dos_dir,
            const std::function<void()>& program, std::ostream& messages, std::string& notice);

}  // namespace host
