#include "output/mixer.h"

#include "driver/platform.h"
#include "player/module.h"
#include "player/sequencer_soft.h"
#include "player/state.h"

namespace {

constexpr uint16_t kPicCommandPort = 0x20;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint8_t kDspDirectOutput = 0x10;

// One channel's contribution to the sum, and the step of its voice. The
// byte is read only inside the voice's own data, below VoiceEnd: a voice
// without data, or one put at or past its end (9xx), adds silence. A channel
// at volume 0 adds 0 whatever its byte, so its byte is not fetched.
template <int c>
inline int16_t MixChannel() {
  int16_t volume = ChannelState.MixVolume[c];
  if (volume > 64) {
    ++PlayerLimitHits.MixVolumeLimited;
    volume = 64;
  }
  const int8_t multiplier = static_cast<int8_t>(volume & 0xFF);
  const uint16_t segment = MixVoice.VoiceSegment[c];
  uint16_t position = MixVoice.VoicePosition[c];
  int8_t sample_byte = 0;
  if (segment != 0 && multiplier != 0) {
    if (position < MixVoice.VoiceEnd[c]) {
      sample_byte = static_cast<int8_t>(PeekByte(segment, position));
    } else {
      ++PlayerLimitHits.ReadBeyondEnd;
    }
  }
  const int16_t product = static_cast<int16_t>(sample_byte * multiplier);

  const uint32_t fraction = static_cast<uint32_t>(MixVoice.VoiceFrac[c]) + MixVoice.StepFrac[c];
  MixVoice.VoiceFrac[c] = static_cast<uint16_t>(fraction);
  position = static_cast<uint16_t>(position + MixVoice.StepInt[c] + (fraction >> 16));
  MixVoice.VoicePosition[c] = position;
  if (position >= MixVoice.VoiceEnd[c]) {
    VoiceEnded(c);
  }
  return product;
}

}  // namespace

void VoiceEnded(uint16_t channel) {
  const uint16_t sample = ChannelState.ChannelSample[channel];
  if (SampleInfo.SampleLooped[sample] != 0) {
    MixVoice.VoicePosition[channel] = SampleInfo.SampleLoopStart[sample];
    return;
  }
  ChannelState.ChannelActive[channel] = 0;
  ChannelState.MixVolume[channel] = 0;
  MixVoice.StepFrac[channel] = 0;
  MixVoice.StepInt[channel] = 0;
  MixVoice.VoicePosition[channel] = 0;
}

// The mix itself, folded into each output handler.
[[gnu::always_inline]] inline uint8_t MixSample() {
  PlayerState.SampleCountdown = static_cast<uint16_t>(PlayerState.SampleCountdown - 1);
  if (PlayerState.SampleCountdown == 0) {
    SoftwareTick();
  }
  int16_t sum = MixChannel<0>();
  sum = static_cast<int16_t>(sum + MixChannel<1>());
  sum = static_cast<int16_t>(sum + MixChannel<2>());
  sum = static_cast<int16_t>(sum + MixChannel<3>());
  // The high byte of the sum with its sign bit inverted; the low byte is
  // dropped, not rounded.
  return static_cast<uint8_t>((static_cast<uint16_t>(sum) >> 8) ^ 0x80);
}

uint8_t MixOutputSample() {
  return MixSample();
}

void DacOutputInterrupt() {
  const uint8_t out = MixSample();
  PortOut(PlayerState.OutputPort, out);
  PortOut(kPicCommandPort, kEndOfInterrupt);
}

uint16_t WaitSbReady() {
  for (uint16_t polls = 0; polls < kDspPollLimit; ++polls) {
    if ((PortIn(PlayerState.DspWritePort) & 0x80) == 0) {
      return 1;
    }
  }
  ++PlayerLimitHits.DspWaitTimeouts;
  return 0;
}

void SbOutputInterrupt() {
  // A DSP that stays busy gets neither the command nor its data byte, so the
  // two never fall out of step; the mix runs all the same.
  const uint16_t command_sent = WaitSbReady();
  if (command_sent != 0) {
    PortOut(PlayerState.DspWritePort, kDspDirectOutput);
  }
  const uint8_t out = MixSample();
  if (command_sent != 0 && WaitSbReady() != 0) {
    PortOut(PlayerState.DspWritePort, out);
  }
  PortOut(kPicCommandPort, kEndOfInterrupt);
}

uint16_t ResetSb(uint16_t base_port) {
  const uint16_t reset_port = static_cast<uint16_t>(base_port + 0x06);
  const uint16_t read_port = static_cast<uint16_t>(base_port + 0x0A);
  uint16_t remaining = 100;
  for (;;) {
    PortOut(reset_port, 0x01);
    DelayMs(1);
    PortOut(reset_port, 0x00);
    DelayMs(1);
    if (PortIn(read_port) == 0xAA) {
      return 1;
    }
    if (remaining == 0) {
      return 0;
    }
    --remaining;
  }
}
