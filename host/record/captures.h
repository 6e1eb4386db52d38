// The recordings a front-end can add to its own: the video (--video) and the
// contact sheet (--contact-sheet), fed from the front-end's sink fan.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "host/common/options.h"
#include "host/common/sink_fan.h"
#include "host/record/contact_sheet.h"
#include "host/record/recorder.h"
#include "host/record/video_recorder.h"
#include "pc/device.h"

namespace host {

class Captures {
 public:
  explicit Captures(const Options& options);
  ~Captures();
  Captures(const Captures&) = delete;
  Captures& operator=(const Captures&) = delete;

  // Whether anything is to be recorded here.
  bool active() const { return video_ != nullptr || sheet_ != nullptr; }
  // Checks the outputs and starts the recordings; a failure's message names
  // the option.
  Status Start();
  // Puts the recordings on the fan that feeds the machine's pictures and
  // sound to the front-end.
  void AddTo(SinkFan& fan);
  // Told when a recording fails during the run (see VideoRecorder).
  void SetFailureHandler(std::function<void(const Status&)> handler) {
    if (video_) video_->SetFailureHandler(std::move(handler));
  }

  // Completes the recordings at the end of the run; `last_frame` is the
  // screen as the run left it, at the run's end time.
  // The end, in two steps: everything made, under temporary names ...
  Status Complete(const pc::Frame& last_frame);
  // ... and put in place.
  Status Commit();
  // Drops whatever was started.
  void Abort();

 private:
  std::unique_ptr<VideoRecorder> video_;
  std::unique_ptr<ContactSheet> sheet_;
  std::string sheet_path_;
  bool force_ = false;
};

// Completes an output that ends in two steps and puts it in place.
template <typename Output>
Status Finish(Output& output, const pc::Frame& last_frame) {
  Status completed = output.Complete(last_frame);
  return completed ? output.Commit() : completed;
}

// The end of a run that ended well: every recording is completed first (the
// video's encode may take a while, and a signal meanwhile stops it), and only
// then does any of them take its name; on any failure none does. The
// recorder's notes go to `messages`. `recorder` may be null.
Status FinishRecordings(Recorder* recorder, Captures& captures, const pc::Frame& last_frame,
                        std::ostream& messages);

// Whether the console text mirrored to `out` (standard output) all got
// there: a failed write (a full disk, a closed pipe) is an output error.
Status CheckConsoleMirror(std::ostream& out);

}  // namespace host
