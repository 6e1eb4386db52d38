#include "host/common/silence_watch.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <system_error>

#include "lib/modfile/module_file.h"
#include "pc/dos.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// The show's module, whatever the case of its name (DOS names have none).
constexpr const char* kModuleName = "POEMTUNE.MOD";

bool IsModuleName(const std::string& name) {
  if (name.size() != std::char_traits<char>::length(kModuleName)) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != kModuleName[i]) return false;
  }
  return true;
}

std::string Hex(uint16_t port) {
  char text[8];
  std::snprintf(text, sizeof text, "%Xh", port);
  return text;
}

}  // namespace

SilenceWatch::SilenceWatch(const pc::MachineConfig& config, std::ostream& messages)
    : messages_(messages), folder_(config.dos_directory) {
  std::vector<std::string> cards;
  if (config.sb.present) cards.push_back("a Sound Blaster at " + Hex(config.sb.port));
  if (config.gus.present) cards.push_back("a GUS at " + Hex(config.gus.port));
  cards_ = cards.empty()       ? "no sound card"
           : cards.size() == 1 ? cards[0]
                               : cards[0] + " and " + cards[1];
  // The bytes the show will find: an in-memory file first, then the folder.
  std::vector<uint8_t> bytes;
  bool found = false;
  for (const pc::DosMemoryFile& file : config.dos_files) {
    if (IsModuleName(file.name)) {
      bytes = file.bytes;
      found = true;
      break;
    }
  }
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !found && !ec && it != end; it.increment(ec)) {
    if (!IsModuleName(it->path().filename().string())) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) return;  // the show's open fails too: said when it tries
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    found = true;
  }
  if (!found) return;
  const modfile::Verdict verdict = modfile::Inspect(modfile::Read(bytes));
  if (verdict.playability != modfile::Playability::kPlayable) unplayable_ = verdict.reason;
}

void SilenceWatch::Note(const std::string& text) {
  messages_ << "poemshow: note: " << text << "\n" << std::flush;
}

void SilenceWatch::OnEvent(const pc::TimelineEvent& event) {
  if (const auto* open = std::get_if<pc::timeline::FileOpen>(&event)) {
    if (!IsModuleName(open->name)) return;
    if (!open->opened) {
      Note("the show could not open poemtune.mod in \"" + folder_ + "\"; the show runs silent");
    } else {
      module_opened_ = true;
    }
    return;
  }
  if (const auto* vector = std::get_if<pc::timeline::VectorSet>(&event)) {
    if (vector->vector == 0x08 && vector->handler == pc::timeline::Handler::kProgram) {
      handler_installed_ = true;
    }
    return;
  }
  if (const auto* error = std::get_if<pc::timeline::RunError>(&event)) {
    // The report the program's screen shows, also where the user looks for
    // errors.
    messages_ << "poemshow: " << pc::RunErrorMessage(error->code) << "\n" << std::flush;
    return;
  }
  if (const auto* mode = std::get_if<pc::timeline::ModeSet>(&event)) {
    if (mode->mode != 0x13 || picture_mode_seen_) return;
    picture_mode_seen_ = true;
    // The show has loaded its module and started its player by now (a file
    // that breaks off has ended the program with its run-time error before).
    if (!module_opened_) return;
    if (unplayable_) {
      Note("poemtune.mod in \"" + folder_ + "\" is not a module the player plays: " + *unplayable_ +
           "; the show runs silent");
    } else if (!handler_installed_) {
      // With no timer handler of its own the player found no card.
      Note("the menu's answers found no sound card (this machine has " + cards_ +
           "); the show runs silent");
    }
  }
}

}  // namespace host
