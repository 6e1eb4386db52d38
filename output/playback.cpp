#include "output/playback.h"

#include "driver/platform.h"
#include "output/gus.h"
#include "output/mixer.h"
#include "output/timer.h"
#include "player/sequencer_gus.h"
#include "player/state.h"

namespace {

constexpr uint8_t kTimerVector = 0x08;
constexpr uint8_t kDspSpeakerOn = 0xD1;

void ResetSongPosition() {
  PlayerState.Speed = 6;
  PlayerState.Tick = 5;  // Speed - 1: the first tick starts a row
  PlayerState.Row = 63;
  PlayerState.CurrentPattern = 0;
  PlayerState.OrderIndex = 0xFFFF;
  PlayerState.SampleCountdown = 1;  // the first output interrupt runs the first tick
  PlayerState.PatternDelayActive = 0;
}

void ResetChannels() {
  for (int c = 0; c < kChannelCount; ++c) {
    MixVoice.StepFrac[c] = 0;
    MixVoice.StepInt[c] = 0;
    ChannelState.ChannelActive[c] = 0;
    ChannelState.Volume[c] = 0;
    ChannelState.MixVolume[c] = 0;
    MixVoice.VoiceSegment[c] = 0;
    MixVoice.VoicePosition[c] = 0;
    MixVoice.VoiceEnd[c] = 0xFFFF;
    ChannelState.LoopCount[c] = -1;
    ChannelState.ChannelSample[c] = 0;
  }
}

}  // namespace

uint16_t SelectDevice(uint16_t device_type, uint16_t base_port) {
  PlayerState.MasterVolume = 64;
  switch (device_type) {
    case 1:
      PlayerState.DeviceType = 1;
      PlayerState.DeviceReady = 0;
      if (ResetSb(base_port) == 1) {
        PlayerState.OutputPort = base_port;
        PlayerState.DspWritePort = static_cast<uint16_t>(base_port + 0x0C);
        PlayerState.DeviceReady = 1;
        return 1;
      }
      return 0;
    case 2:
      PlayerState.DeviceType = 2;
      PlayerState.DeviceReady = 0;
      if (GusInit(base_port) != 0) {
        PlayerState.DeviceReady = 1;
        return 1;
      }
      return 0;
    case 0:
      PlayerState.DeviceType = 0;
      PlayerState.OutputPort = base_port;
      PlayerState.DeviceReady = 1;
      return 1;
    default:
      return 0;
  }
}

uint16_t StartPlayback(uint16_t rate_hz) {
  const bool software_path = PlayerState.DeviceType != 2;
  // The software path divides by the rate: a rate of 0 starts nothing.
  if (software_path && rate_hz == 0) {
    return 0;
  }
  const bool ready = PlayerState.DeviceReady != 0;

  PlayerState.MixRate = rate_hz;
  if (software_path) {
    PlayerState.SamplesPerTick = static_cast<uint16_t>(rate_hz / 50);
    PlayerState.BaseSamplesPerTick = static_cast<uint16_t>(rate_hz / 50);
    BuildStepTables();
  }
  if (PlayerState.DeviceType == 1 && ready && WaitSbReady() != 0) {
    PortOut(PlayerState.DspWritePort, kDspSpeakerOn);
  }
  ResetSongPosition();
  ResetChannels();
  PlayerState.SavedTimerVector = GetInterruptVector(kTimerVector);

  // A device that was not found gets no handler: the machine's own timer
  // handler stays in place and nothing is sent to the absent card.
  if (!ready) {
    return 0;
  }
  switch (PlayerState.DeviceType) {
    case 1:
      SetTimerRate(PlayerState.MixRate);
      SetInterruptVector(kTimerVector, SbOutputInterrupt);
      return 1;
    case 0:
      SetTimerRate(PlayerState.MixRate);
      SetInterruptVector(kTimerVector, DacOutputInterrupt);
      return 1;
    case 2:
      PlayerState.GusRate = 44100;
      GusWriteByte(kGusActiveVoices, 13);  // 14 active voices: the GF1 plays at 44100 Hz
      GusWriteByte(kGusReset, 3);          // running, DAC output on, GF1 interrupts off
      SetTimerRate(50);
      SetInterruptVector(kTimerVector, GusTimerInterrupt);
      return 1;
    default:
      return 0;
  }
}

void StopPlayback() {
  const bool ready = PlayerState.DeviceReady != 0;
  ResetTimerRate();
  // Without a StartPlayback there is no saved vector, and the one in place
  // stays.
  if (PlayerState.SavedTimerVector != nullptr) {
    SetInterruptVector(kTimerVector, PlayerState.SavedTimerVector);
  }
  if (PlayerState.DeviceType == 1 && ready) {
    ResetSb(PlayerState.OutputPort);
  }
  if (PlayerState.DeviceType == 2 && ready) {
    GusReset();
    // The delays inside the GF1 reset reprogram counter 0.
    ResetTimerRate();
  }
  ResyncClock();
}
