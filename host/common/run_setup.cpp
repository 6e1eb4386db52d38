#include "host/common/run_setup.h"

#include <filesystem>
#include <system_error>

#ifndef POEM_SOURCE_ASSETS
#define POEM_SOURCE_ASSETS "assets"
#endif

namespace host {

namespace fs = std::filesystem;

std::string DefaultDosDirectory(const std::string& argv0) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe = fs::path(argv0);
  fs::path assets = exe.parent_path() / "assets";
  if (fs::is_directory(assets, ec)) return assets.string();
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

}  // namespace host
