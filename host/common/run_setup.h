// What every front-end does before it starts the machine: find the DOS
// folder and describe the simulated PC the options ask for.
#pragma once

#include <string>

#include "host/common/options.h"
#include "host/common/status.h"
#include "pc/config.h"

namespace host {

// The folder that holds the shipped module: <exe dir>/assets when it exists,
// else the source tree's assets folder.
std::string DefaultDosDirectory(const std::string& argv0);

// The DOS folder of a run: the one the options name, else `default_dos_dir`.
// A folder that is missing (or not a folder) is exit_code::kNoInput.
Status ResolveDosDirectory(const Options& options, const std::string& default_dos_dir,
                           std::string& dos_dir);

// The command at DOS's prompt that starts the show.
inline constexpr const char* kDosCommand = "POEMSHOW";

// The simulated PC the options describe, in the DOS folder `dos_dir`, with
// DOS's prompt around the show.
pc::MachineConfig MachineConfigFor(const Options& options, const std::string& dos_dir);

// The checks every front-end makes before it starts the machine: the DOS
// folder exists (ResolveDosDirectory, which sets `dos_dir`), no two outputs
// are one file, and no screenshot or WAV output would be replaced unasked.
Status CheckRunInputs(const Options& options, const std::string& default_dos_dir,
                      std::string& dos_dir);

// --module FILE: the file read and judged as modrender judges its inputs,
// and put in the machine's DOS folder as poemtune.mod (in memory, found
// before the folder's own). A refusal names the option and the file.
Status UseModuleOption(const Options& options, pc::MachineConfig& config);

}  // namespace host
