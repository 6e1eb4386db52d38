// Says why a show will be silent. The show keeps its described behaviour —
// a module it cannot open or play, or menu answers that find no sound card,
// give a silent show that ends with exit code 0 — and this tells the user
// in one line on the front-end's messages, as soon as the machine shows it:
// when the show opens its module, and when it sets its first picture mode.
// A run-time error's report, which the program writes on its screen, is
// repeated there too.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "pc/config.h"
#include "pc/timeline.h"

namespace host {

class SilenceWatch {
 public:
  // The machine the show runs on; its DOS folder (or in-memory file) holds
  // the module the show will look for.
  SilenceWatch(const pc::MachineConfig& config, std::ostream& messages);

  // For pc::Timeline::SetObserver.
  void OnEvent(const pc::TimelineEvent& event);

 private:
  void Note(const std::string& text);

  std::ostream& messages_;
  std::string folder_;
  std::string cards_;  // "a Sound Blaster at 220h and a GUS at 240h"
  // Why the module in the folder cannot be played, when it cannot.
  std::optional<std::string> unplayable_;
  bool module_opened_ = false;
  bool handler_installed_ = false;
  bool picture_mode_seen_ = false;
};

}  // namespace host
