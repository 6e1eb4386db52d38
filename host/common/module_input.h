// A module file named on a command line, read and judged the same way by
// every program that takes one (modrender's inputs, poemshow's --module):
// the same refusals, with the same messages and exit codes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/common/status.h"

namespace host {

// Reads the whole file at `path`, at most one byte more than any module can
// have. A file that cannot be opened or read (missing, a folder, no
// permission) is exit_code::kNoInput. `file`, when given, is told which file
// was read (its device and inode), so that no output is written over it.
Status ReadModuleInput(const std::string& path, std::vector<uint8_t>& bytes,
                       struct stat* file = nullptr);

// Whether the player can play `bytes`: a file that is not a four-channel
// module is exit_code::kNotAModule, one of a kind the player does not play
// exit_code::kRefused, each with the reason.
Status JudgeModule(const std::vector<uint8_t>& bytes);

}  // namespace host
