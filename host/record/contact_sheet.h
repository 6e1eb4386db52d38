// A contact sheet of a run: one PNG with its key moments side by side, each
// labelled with its virtual time. The moments are found in the pictures
// themselves, so the sheet follows the run whatever its timing:
//   - a still: a picture held unchanged for a second or more (the title, the
//     poem, the closing line), shown as it stood halfway through;
//   - motion: a stretch of two seconds or more in which the picture keeps
//     changing (a plasma run), shown at a third and two thirds of the way;
//   - black: the last black screen held for a second or more (the end);
//   - text: the last text screen that was on for 50 ms or more (not a flash
//     between two mode sets) before a picture of mode 13h (the answered
//     menu). Text screens that differ only in what blinks count as one.
// Shorter changes (fades, mode sets, the black pauses) are left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/common/output_file.h"
#include "host/common/status.h"
#include "pc/device.h"

namespace host {

struct SheetMoment {
  enum class Kind { kStill, kMotion, kBlack, kEnd, kText };
  Kind kind = Kind::kStill;
  pc::Subticks time = 0;
  int width = pc::Frame::kGraphicsWidth;  // 320 x 400, or 720 x 400 for text
  int height = pc::Frame::kHeight;
  std::vector<uint8_t> rgb;
};

class ContactSheet : public pc::FrameSink {
 public:
  static constexpr int kTileWidth = 320;
  static constexpr int kTileHeight = 240;
  static constexpr int kColumns = 4;

  ContactSheet(std::string path, bool force);

  bool WantsFrame(pc::Subticks) override { return true; }
  void OnFrame(const pc::Frame& frame) override;
  // Closes the last stretch at the end of the run and writes the PNG. A run
  // without any key moment gets its last picture.
  // The end, in two steps: the picture is made (under a temporary name) ...
  Status Complete(const pc::Frame& last_frame);
  // ... and put in place.
  Status Commit() { return file_.Commit(force_); }
  void Abort() { file_.Abort(); }

  // The moments found so far, in time order (for tests).
  const std::vector<SheetMoment>& moments() const { return moments_; }
  // Draws the sheet.
  std::vector<uint8_t> Render(int& width, int& height) const;

 private:
  struct Candidate {
    pc::Subticks time;
    int width;
    std::vector<uint8_t> rgb;
  };
  void CloseHold(pc::Subticks end);
  void EndMotion(pc::Subticks end);
  void AddMoment(SheetMoment::Kind kind, pc::Subticks time, int width,
                 const std::vector<uint8_t>& rgb);

  std::string path_;
  bool force_;
  OutputFile file_;
  std::vector<SheetMoment> moments_;
  // The picture now held, since when, and the time of its last frame.
  std::vector<uint8_t> held_;
  int held_width_ = 0;
  uint64_t held_digest_ = 0;  // of a text screen held, else 0
  bool holding_ = false;
  bool held_black_ = false;
  pc::Subticks hold_start_ = 0;
  pc::Subticks hold_last_ = 0;
  // The stretch of short holds going on, with pictures taken along the way.
  bool in_motion_ = false;
  pc::Subticks motion_start_ = 0;
  std::vector<Candidate> candidates_;
  pc::Subticks candidate_step_ = 0;
  pc::Subticks next_candidate_ = 0;
  // The last text screen held long enough, until mode 13h follows.
  bool have_text_ = false;
  Candidate text_candidate_{};
  // The last long black hold.
  bool have_black_ = false;
  pc::Subticks black_time_ = 0;
};

// Draws `text` (digits, A to Z, space and . : - = /) with the sheet's 5 x 7
// pixel font enlarged `scale` times, top left at (x, y), into an RGB picture.
void DrawLabel(std::vector<uint8_t>& rgb, int width, int height, int x, int y,
               const std::string& text, int scale, const uint8_t colour[3]);

}  // namespace host
