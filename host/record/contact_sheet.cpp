/*
 * Splits the frames it is shown into holds, stretches of one unchanged picture, and motion, runs
 * of short holds, and draws the moments found there as labelled tiles in one PNG. OnFrame compares
 * each usable frame with the held picture; a change closes the hold through CloseHold, which may
 * in turn end the motion through EndMotion. What they find goes to moments_, which AddMoment keeps
 * in time order, while the last text and black screens wait in slots of their own until it is
 * known that they count. Complete closes what is still open, and Render then works from moments_
 * alone.
 */
#include "host/record/contact_sheet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/media/png_writer.h"

namespace host {

namespace {

constexpr pc::Subticks kStillHold = pc::kSubticksPerSecond;         // 1 s unchanged: a still
// Shorter than kStillHold on purpose: a hold of 0.7 s ends the motion before it but is no still
// itself.
constexpr pc::Subticks kMotionBreak = pc::kSubticksPerSecond / 2;   // 0.5 s unchanged ends motion
constexpr pc::Subticks kMotionLength = 2 * pc::kSubticksPerSecond;  // 2 s of change: motion
constexpr pc::Subticks kTextHold = pc::kSubticksPerSecond / 20;     // a text screen, not a flash
// Each candidate is a whole RGB picture, so this bounds the memory a long motion takes.
constexpr size_t kMaxCandidates = 32;
constexpr size_t kGraphicsBytes = size_t{pc::Frame::kGraphicsWidth} * pc::Frame::kHeight * 3;

constexpr int kMargin = 8;
constexpr int kLabelScale = 2;
// Seven font rows at scale 2 are 14 pixels; the other 8 leave 4 above and 4 below the text.
constexpr int kLabelHeight = 7 * kLabelScale + 8;
constexpr uint8_t kBackground[3] = {24, 24, 28};
constexpr uint8_t kInk[3] = {235, 235, 225};

struct Glyph {
  char c;
  uint8_t rows[7];  // bit 4 is the leftmost of five columns
};

constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
};

const Glyph* FindGlyph(char c) {
  for (const Glyph& g : kFont) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

// An empty picture would count as black, but OnFrame turns those away before it asks.
bool IsBlack(const std::vector<uint8_t>& rgb) {
  return std::all_of(rgb.begin(), rgb.end(), [](uint8_t v) { return v == 0; });
}

std::string TimeText(pc::Subticks time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f S", double(time) / double(pc::kSubticksPerSecond));
  return text;
}

// The show's still pictures come in a fixed order: title, poem, closing;
// its first text screen is the menu.
const char* KindText(SheetMoment::Kind kind, int still_number, int text_number) {
  // The numbers count the stills and texts already labelled on this sheet, from 0, so a fourth
  // still is plainly STILL.
  static const char* const kStillNames[] = {"TITLE", "POEM", "CLOSING"};
  switch (kind) {
    case SheetMoment::Kind::kText:
      return text_number == 0 ? "MENU" : "TEXT";
    case SheetMoment::Kind::kStill:
      return still_number < 3 ? kStillNames[still_number] : "STILL";
    case SheetMoment::Kind::kMotion:
      return "PLASMA";
    case SheetMoment::Kind::kBlack:
      return "BLACK";
    case SheetMoment::Kind::kEnd:
      return "END";
  }
  return "";
}

}  // namespace

// Clips pixel by pixel, so a label may run over any edge of the picture. A character takes 6 *
// scale pixels: at scale 2 a label of 17 characters is 204 wide and stays within a 320-pixel tile.
void DrawLabel(std::vector<uint8_t>& rgb, int width, int height, int x, int y,
               const std::string& text, int scale, const uint8_t colour[3]) {
  int pen = x;
  for (char c : text) {
    // The font has capitals only; in ASCII a small letter lies 32 above its capital.
    const Glyph* glyph = FindGlyph(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    if (glyph) {
      for (int row = 0; row < 7; ++row) {
        for (int column = 0; column < 5; ++column) {
          // Column 0 tests bit 4 and column 4 tests bit 0.
          if ((glyph->rows[row] >> (4 - column) & 1) == 0) continue;
          for (int dy = 0; dy < scale; ++dy) {
            for (int dx = 0; dx < scale; ++dx) {
              const int px = pen + column * scale + dx;
              const int py = y + row * scale + dy;
              if (px < 0 || py < 0 || px >= width || py >= height) continue;
              uint8_t* p = &rgb[(static_cast<size_t>(py) * width + px) * 3];
              p[0] = colour[0];
              p[1] = colour[1];
              p[2] = colour[2];
            }
          }
        }
      }
    }
    // Five columns and a blank one. The pen moves for characters without a glyph too, which is how
    // a space gets its width.
    pen += 6 * scale;
  }
}

ContactSheet::ContactSheet(std::string path, bool force) : path_(std::move(path)), force_(force) {}

// Copies the picture, since the caller's buffer is soon reused. Of moments with equal times, the
// one added first stays first.
void ContactSheet::AddMoment(SheetMoment::Kind kind, pc::Subticks time, int width,
                             const std::vector<uint8_t>& rgb) {
  SheetMoment moment;
  moment.kind = kind;
  moment.time = time;
  moment.width = width;
  moment.rgb = rgb;
  // Motion is only known when it ends, after pictures taken during it.
  auto at = std::upper_bound(moments_.begin(), moments_.end(), time,
                             [](pc::Subticks t, const SheetMoment& m) { return t < m.time; });
  moments_.insert(at, std::move(moment));
}

// Turns the motion that began at motion_start_ into two moments, if it lasted long enough. For a
// motion from 10 s to 16 s the wanted times are 12 s and 14 s, and the candidate nearest to each
// is shown under its own time, not the wanted one.
void ContactSheet::EndMotion(pc::Subticks end) {
  if (!in_motion_) return;
  in_motion_ = false;
  if (end - motion_start_ >= kMotionLength && !candidates_.empty()) {
    for (int third = 1; third <= 2; ++third) {
      // Multiplying before dividing keeps the rounding below one subtick.
      const pc::Subticks wanted = motion_start_ + (end - motion_start_) * third / 3;
      const Candidate* best = &candidates_.front();
      for (const Candidate& c : candidates_) {
        const auto distance = [wanted](pc::Subticks t) {
          // Subtracts the smaller from the larger, so the distance cannot wrap below zero.
          return t > wanted ? t - wanted : wanted - t;
        };
        // On a tie the earlier candidate stays.
        if (distance(c.time) < distance(best->time)) best = &c;
      }
      AddMoment(SheetMoment::Kind::kMotion, best->time, best->width, best->rgb);
    }
  }
  // Also drops the pictures of a motion too short to show, so that they cannot turn up in the next
  // one.
  candidates_.clear();
}

// Judges the hold that ends at `end`, the time of the first frame that differs. Under 0.5 s it is
// left as part of a motion; from 0.5 s it ends the motion, at the time the hold began; from 1 s it
// is also a still or a black screen.
void ContactSheet::CloseHold(pc::Subticks end) {
  if (!holding_) return;
  holding_ = false;
  const pc::Subticks length = end - hold_start_;
  if (length >= kMotionBreak) EndMotion(hold_start_);
  if (length < kStillHold) return;
  if (held_black_) {
    // Only the time is kept, and a later long black hold overwrites it; Complete adds the moment
    // once no more can follow.
    have_black_ = true;
    black_time_ = hold_start_ + length / 2;
  } else {
    // The picture as it stood halfway through (it did not change).
    AddMoment(SheetMoment::Kind::kStill, hold_start_ + (hold_last_ - hold_start_) / 2, held_width_,
              held_);
  }
}

void ContactSheet::OnFrame(const pc::Frame& frame) {
  // Render reads kHeight full rows from each picture, so a frame with missing pixels or another
  // height must not get in.
  if (frame.rgb.empty() || frame.rgb.size() != frame.bytes() || frame.height != pc::Frame::kHeight)
    return;
  // Text screens are compared by digest, graphics by their pixels. A held_digest_ of 0 marks a
  // graphics hold, so a change between the two modes is a new picture even if the pixels agree.
  const bool same = frame.text_mode ? holding_ && frame.text_digest == held_digest_
                                    : holding_ && held_digest_ == 0 && frame.rgb == held_;
  if (same) {
    hold_last_ = frame.time;
    // A long enough pause ends the motion before it.
    if (in_motion_ && frame.time - hold_start_ >= kMotionBreak) EndMotion(hold_start_);
    return;
  }
  // A new picture. A text screen that was on long enough is a moment when
  // mode 13h follows it; text screens make no motion.
  const bool was_holding = holding_;
  const pc::Subticks previous_start = hold_start_;
  if (holding_ && held_digest_ != 0) {
    // With the hold marked as over, CloseHold below returns at once and the text screen is not
    // taken for a still as well.
    holding_ = false;
    if (frame.time - hold_start_ >= kTextHold) {
      // Replaces an earlier text screen still waiting, so the last one before the graphics picture
      // wins.
      text_candidate_ = {hold_start_ + (hold_last_ - hold_start_) / 2, held_width_, held_};
      have_text_ = true;
    }
  }
  if (!frame.text_mode && have_text_) {
    AddMoment(SheetMoment::Kind::kText, text_candidate_.time, text_candidate_.width,
              text_candidate_.rgb);
    have_text_ = false;
  }
  // Must come before the test for a new motion, which needs in_motion_ as this hold leaves it.
  CloseHold(frame.time);
  if (frame.text_mode) EndMotion(frame.time);
  // Motion starts with the first graphics hold under 0.5 s and is dated from that hold's start: a
  // picture shown at 3.0 s and replaced at 3.1 s gives a motion_start_ of 3.0 s.
  if (was_holding && !frame.text_mode && held_digest_ == 0 &&
      frame.time - previous_start < kMotionBreak && !in_motion_) {
    in_motion_ = true;
    motion_start_ = previous_start;
    candidate_step_ = pc::kSubticksPerSecond / 4;
    // Already due, so the frame at hand becomes the first candidate.
    next_candidate_ = motion_start_;
  }
  if (in_motion_ && frame.time >= next_candidate_) {
    candidates_.push_back({frame.time, frame.width, frame.rgb});
    next_candidate_ = frame.time + candidate_step_;
    // The 33rd picture triggers this: numbers 0, 2, ... 32 stay, 17 in all, and the step goes from
    // 0.25 s to 0.5 s. The candidates so stay evenly spread however long the motion lasts.
    if (candidates_.size() > kMaxCandidates) {
      // Keep every other picture and take them half as often from now on.
      std::vector<Candidate> kept;
      for (size_t i = 0; i < candidates_.size(); i += 2) kept.push_back(std::move(candidates_[i]));
      candidates_ = std::move(kept);
      candidate_step_ *= 2;
    }
  }
  // From here on the new picture is the held one. CloseHold has used the old values by now, so
  // these lines cannot move up.
  held_ = frame.rgb;
  held_width_ = frame.width;
  held_digest_ = frame.text_mode ? frame.text_digest : 0;
  holding_ = true;
  held_black_ = IsBlack(frame.rgb);
  hold_start_ = frame.time;
  hold_last_ = frame.time;
}

// Five moments give 4 columns and 2 rows, 1320 x 548 pixels. Without moments both counts are held
// at 1, which leaves one empty tile of background and avoids dividing by zero.
std::vector<uint8_t> ContactSheet::Render(int& width, int& height) const {
  std::vector<SheetMoment> shown = moments_;
  const int count = static_cast<int>(shown.size());
  const int columns = std::max(1, std::min(kColumns, count));
  const int rows = std::max(1, (count + columns - 1) / columns);
  width = kMargin + columns * (kTileWidth + kMargin);
  height = kMargin + rows * (kTileHeight + kLabelHeight + kMargin);
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) std::memcpy(&rgb[i], kBackground, 3);
  int stills = 0;
  int texts = 0;
  for (int i = 0; i < count; ++i) {
    const SheetMoment& m = shown[static_cast<size_t>(i)];
    const int x0 = kMargin + (i % columns) * (kTileWidth + kMargin);
    const int y0 = kMargin + (i / columns) * (kTileHeight + kLabelHeight + kMargin);
    // 400 lines to 240 and the frame's columns to 320: each tile pixel is
    // the mean of the source pixels it covers, by their share of its area,
    // so the 200-line pictures keep even rows and a 320-wide frame keeps
    // its columns as they are.
    const int source_width = m.width;
    for (int ty = 0; ty < kTileHeight; ++ty) {
      const int top = ty * pc::Frame::kHeight * 3;  // in 1/(3*240) units of the source
      const int bottom = top + pc::Frame::kHeight * 3;
      for (int tx = 0; tx < kTileWidth; ++tx) {
        // A source column is 320 units wide and a tile column source_width. At 720 columns the
        // first tile pixel takes columns 0 and 1 whole and 80 units of column 2; at 320 it takes
        // exactly one.
        const int left = tx * source_width;  // in 1/320 units of the source
        const int right = left + source_width;
        int64_t sum[3] = {0, 0, 0};
        int64_t weight = 0;
        for (int sy = top / (kTileHeight * 3); sy * kTileHeight * 3 < bottom; ++sy) {
          const int from = std::max(top, sy * kTileHeight * 3);
          const int to = std::min(bottom, (sy + 1) * kTileHeight * 3);
          if (to <= from || sy >= pc::Frame::kHeight) continue;
          for (int sx = left / kTileWidth; sx * kTileWidth < right; ++sx) {
            const int x_from = std::max(left, sx * kTileWidth);
            const int x_to = std::min(right, (sx + 1) * kTileWidth);
            if (x_to <= x_from || sx >= source_width) continue;
            const int64_t w = int64_t{to - from} * (x_to - x_from);
            const uint8_t* p =
                &m.rgb[(static_cast<size_t>(sy) * size_t(source_width) + size_t(sx)) * 3];
            for (int c = 0; c < 3; ++c) sum[c] += p[c] * w;
            weight += w;
          }
        }
        uint8_t* q = &rgb[(static_cast<size_t>(y0 + ty) * width + x0 + tx) * 3];
        // Adding half the weight rounds the mean to the nearest value. The weight is not zero, as
        // every tile pixel covers some of the source.
        for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>((sum[c] + weight / 2) / weight);
      }
    }
    const std::string label =
        std::string(KindText(m.kind, stills, texts)) + "  " + TimeText(m.time);
    // Counted after the label is made, so that the first still has number 0.
    if (m.kind == SheetMoment::Kind::kStill) ++stills;
    if (m.kind == SheetMoment::Kind::kText) ++texts;
    DrawLabel(rgb, width, height, x0 + 2, y0 + kTileHeight + 4, label, kLabelScale, kInk);
  }
  return rgb;
}

Status ContactSheet::Complete(const pc::Frame& last_frame) {
  // The hold goes first: if it is long enough, the motion ends where the hold began and not at the
  // end of the run.
  CloseHold(last_frame.time);
  EndMotion(last_frame.time);
  if (have_black_) {
    // Only the time of the black screen was kept, so its picture is made anew at the graphics
    // size.
    std::vector<uint8_t> black(kGraphicsBytes, 0);
    AddMoment(SheetMoment::Kind::kBlack, black_time_, pc::Frame::kGraphicsWidth, black);
    have_black_ = false;
  }
  if (moments_.empty() && !last_frame.rgb.empty() && last_frame.rgb.size() == last_frame.bytes()) {
    AddMoment(SheetMoment::Kind::kEnd, last_frame.time, last_frame.width, last_frame.rgb);
  }
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb = Render(width, height);
  // Opened only once the picture is ready. The file waits for Commit to give it its name; a failed
  // encode drops it here.
  if (Status opened = file_.Open(path_); !opened) return opened;
  if (Status encoded = EncodePng(file_.file(), "\"" + path_ + "\"", width, height, rgb, false);
      !encoded) {
    file_.Abort();
    return encoded;
  }
  return file_.Close();
}

}  // namespace host
