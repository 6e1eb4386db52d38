#include "pc/sb_dsp.h"

#include <algorithm>
#include <iterator>

namespace pc {

namespace {

constexpr uint16_t kResetPort = 0x06;
constexpr uint16_t kReadDataPort = 0x0A;
constexpr uint16_t kReadStatusPort = 0x0E;

// Parameter bytes that follow each command the DSP knows; the others take none.
int ParameterCount(uint8_t command) {
  switch (command) {
    case 0x10:  // direct 8-bit output
    case 0x40:  // time constant
    case 0xE0:  // identification: answers the inverted byte
    case 0xE4:  // write test register
      return 1;
    case 0x14:  // 8-bit DMA output: length low, high
    case 0x24:  // 8-bit DMA input
    case 0x48:  // DMA block size
      return 2;
    default:
      return 0;
  }
}

}  // namespace

std::string SbDspConfig::Check() const {
  if (!IsBasePort(port))
    return "the Sound Blaster's base port must be 210h to 260h in steps of 10h";
  return {};
}

SbDsp::SbDsp(const CardWiring& wiring, const SbDspConfig& config)
    : clock_(wiring.clock), out_(wiring.audio), base_(config.port) {
  Reset();
}

void SbDsp::Reset() {
  busy_until_ = 0;
  reset_line_high_ = false;
  reset_raised_at_ = 0;
  answer_pending_ = false;
  answer_at_ = 0;
  std::fill(std::begin(read_buffer_), std::end(read_buffer_), uint8_t{0});
  read_count_ = 0;
  last_read_ = 0xFF;
  command_ = 0;
  parameters_left_ = 0;
  speaker_on_ = false;
}

bool SbDsp::DataAvailable() {
  if (answer_pending_ && clock_.now_subticks() >= answer_at_) {
    answer_pending_ = false;
    read_buffer_[0] = 0xAA;
    read_count_ = 1;
  }
  return read_count_ > 0;
}

uint8_t SbDsp::InOther(uint16_t offset) {
  switch (offset) {
    case kReadDataPort:
      if (DataAvailable()) {
        last_read_ = read_buffer_[0];
        for (int i = 1; i < read_count_; ++i) {
          read_buffer_[i - 1] = read_buffer_[i];
        }
        --read_count_;
      }
      return last_read_;
    case kReadStatusPort:
      return DataAvailable() ? 0xFF : 0x7F;
    default:
      return 0xFF;
  }
}

void SbDsp::OutOther(uint16_t offset, uint8_t value, Subticks now) {
  switch (offset) {
    case kResetPort:
      if ((value & 1) != 0) {
        if (!reset_line_high_) {
          reset_line_high_ = true;
          reset_raised_at_ = now;
        }
        // Held in reset: nothing to read, no command running, speaker off.
        read_count_ = 0;
        answer_pending_ = false;
        command_ = 0;
        parameters_left_ = 0;
        speaker_on_ = false;
        busy_until_ = 0;
      } else if (reset_line_high_) {
        reset_line_high_ = false;
        if (now - reset_raised_at_ >= kMinResetPulseSubticks) {
          answer_pending_ = true;
          answer_at_ = now + kResetAnswerSubticks;
        }
      }
      break;
    case kWriteOffset:
      if (reset_line_high_) {
        break;
      }
      busy_until_ = now + kBusySubticks;
      WriteCommandOrData(value);
      break;
    default:
      break;
  }
}

void SbDsp::WriteCommandOrData(uint8_t value) {
  if (parameters_left_ > 0) {
    --parameters_left_;
    if (command_ == 0x10) {
      // The DAC takes the byte at once; with the speaker off the card is silent.
      out_.OnLevel8(clock_.now_subticks(), speaker_on_ ? value : kSilentLevel);
    } else if (command_ == 0xE0 && read_count_ < 4) {
      read_buffer_[read_count_++] = static_cast<uint8_t>(~value);
    }
    return;
  }
  command_ = value;
  parameters_left_ = ParameterCount(value);
  switch (value) {
    case 0xD1:
      speaker_on_ = true;
      break;
    case 0xD3:
      speaker_on_ = false;
      break;
    case 0xD8:  // speaker status
      if (read_count_ < 4) {
        read_buffer_[read_count_++] = speaker_on_ ? 0xFF : 0x00;
      }
      break;
    case 0xE1:  // version 2.01
      if (read_count_ < 3) {
        read_buffer_[read_count_++] = 0x02;
        read_buffer_[read_count_++] = 0x01;
      }
      break;
    default:
      break;
  }
}

}  // namespace pc
