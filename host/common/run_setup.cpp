#include "host/common/run_setup.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "host/common/module_input.h"
#include "host/common/output_file.h"

#ifndef POEM_SOURCE_ASSETS
#define POEM_SOURCE_ASSETS "assets"
#endif

namespace host {

namespace fs = std::filesystem;

std::string DefaultDosDirectory(const std::string& argv0) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe = fs::path(argv0);
  // Beside the program in a build tree; in share/poemshow once installed
  // (found relative to the program, so an installed tree can be moved).
  fs::path assets = exe.parent_path() / "assets";
  if (fs::is_directory(assets, ec)) return assets.string();
  fs::path installed = exe.parent_path().parent_path() / "share" / "poemshow";
  if (fs::is_regular_file(installed / "poemtune.mod", ec)) return installed.string();
  return POEM_SOURCE_ASSETS;
}

Status ResolveDosDirectory(const Options& options, const std::string& default_dos_dir,
                           std::string& dos_dir) {
  dos_dir = options.machine.dos_directory.empty() ? default_dos_dir : options.machine.dos_directory;
  std::error_code ec;
  if (!fs::is_directory(dos_dir, ec)) {
    return Status::Fail(exit_code::kNoInput,
                        "the DOS folder \"" + dos_dir + "\" " +
                            (fs::exists(dos_dir, ec) ? "is not a folder" : "does not exist"));
  }
  return {};
}

pc::MachineConfig MachineConfigFor(const Options& options, const std::string& dos_dir) {
  pc::MachineConfig config = options.machine;
  config.dos_directory = dos_dir;
  config.dos_command = kDosCommand;
  return config;
}

Status UseModuleOption(const Options& options, pc::MachineConfig& config) {
  if (options.module_path.empty()) return {};
  std::vector<uint8_t> bytes;
  Status status = ReadModuleInput(options.module_path, bytes);
  if (status) status = JudgeModule(bytes);
  if (!status) return status.Prefixed("--module \"" + options.module_path + "\": ");
  config.dos_files.push_back({"POEMTUNE.MOD", std::move(bytes)});
  return {};
}

Status CheckRunInputs(const Options& options, const std::string& default_dos_dir,
                      std::string& dos_dir) {
  if (Status found = ResolveDosDirectory(options, default_dos_dir, dos_dir); !found) return found;
  // Every output file, with its option: no two may be one file, however
  // they are spelt.
  std::vector<std::pair<std::string, std::string>> outputs;
  for (const Screenshot& shot : options.screenshots) outputs.push_back({"--screenshot", shot.path});
  if (!options.wav_path.empty()) outputs.push_back({"--wav", options.wav_path});
  if (!options.video_path.empty()) outputs.push_back({"--video", options.video_path});
  if (!options.contact_sheet_path.empty()) {
    outputs.push_back({"--contact-sheet", options.contact_sheet_path});
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (SameFile(outputs[i].second, outputs[j].second)) {
        return Status::Fail(exit_code::kUsage, outputs[i].first + " \"" + outputs[i].second +
                                                   "\" is the same file as " + outputs[j].first +
                                                   " \"" + outputs[j].second + "\"");
      }
    }
  }
  for (const Screenshot& shot : options.screenshots) {
    if (Status checked = CheckOutputPath(shot.path, options.force); !checked) {
      return checked.Prefixed("--screenshot: ");
    }
  }
  if (!options.wav_path.empty())
    return CheckOutputPath(options.wav_path, options.force).Prefixed("--wav: ");
  return {};
}

}  // namespace host
