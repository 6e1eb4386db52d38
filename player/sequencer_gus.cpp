#include "player/sequencer_gus.h"

#include "driver/platform.h"
#include "output/gus.h"
#include "output/timer.h"
#include "player/module.h"
#include "player/sequencer_common.h"
#include "player/sequencer_soft.h"
#include "player/state.h"

namespace {

// The PIT's 16-bit divisor cannot give fewer than about 18.2 interrupts a
// second; 19 Hz is the slowest whole rate whose divisor (62799) fits. Fxx from
// 20h to 2Fh asks for 12..18 Hz and plays at this rate instead: the slowest
// tempo the timer can keep, where the divisor's low 16 bits alone would give
// 18..35 Hz, faster than the music before the command.
constexpr uint16_t kSlowestTimerRateHz = 19;

// The voice control value that starts sample s playing.
uint8_t PlayControl(uint16_t s) {
  return SampleInfo.SampleLooped[s] ? kGusPlayLooped : kGusPlayOnce;
}

// The voice's frequency register, for the shared effects (the voice is
// selected).
void GusPitch(uint16_t, int16_t period) {
  GusSetPeriod(static_cast<uint16_t>(period));
}

void ApplyTickZeroEffect(uint16_t c) {
  if (ApplySharedTickZeroEffect(c)) return;
  const uint8_t xx = CurrentCell.CellParam;
  switch (CurrentCell.CellEffect) {
    case 0x9: {
      // The current address moves within the sample now sounding; writing
      // the voice control starts the voice again if it had stopped.
      const uint16_t s = ChannelState.ChannelSample[c];
      GusSetAddress(kGusCurrentAddress, SampleInfo.GusStart[s] + int32_t{xx} * 256);
      GusWriteByte(kGusVoiceControl, PlayControl(s));
      break;
    }
    case 0xE:
      FinePortamento<GusPitch>(c);
      break;
    case 0xF: {
      uint16_t rate_hz = static_cast<uint16_t>(xx * 50 / 125);
      if (rate_hz < kSlowestTimerRateHz) rate_hz = kSlowestTimerRateHz;
      SetTimerRate(rate_hz);
      break;
    }
    default:
      break;
  }
}

}  // namespace

void GusTriggerNote(uint16_t channel) {
  const uint16_t c = channel;
  if (CurrentCell.CellSample != 0) {
    ChannelState.SampleLatch[c] = static_cast<uint16_t>(CurrentCell.CellSample - 1);
    ChannelState.Volume[c] = SampleInfo.SampleVolume[ChannelState.SampleLatch[c]];
  }
  if (CurrentCell.CellNote == 0) return;
  ChannelState.ChannelActive[c] = 1;
  if (CurrentCell.CellEffect == 0x3 || CurrentCell.CellEffect == 0x5) {
    // Tone portamento: the voice plays on untouched; only the sample number
    // changes, and the card hears nothing of it.
    if (CurrentCell.CellSample != 0) ChannelState.ChannelSample[c] = ChannelState.SampleLatch[c];
  } else {
    ChannelState.TremoloPos[c] = 0;
    ChannelState.VibratoPos[c] = 0;
    ChannelState.ChannelNote[c] = static_cast<uint16_t>(CurrentCell.CellNote - 1);
    ChannelState.ChannelSample[c] = ChannelState.SampleLatch[c];
    const uint16_t s = ChannelState.ChannelSample[c];
    PlayerState.NoteScratch =
        static_cast<uint16_t>(ChannelFinetuneRow(c) * 36 + ChannelState.ChannelNote[c]);
    ChannelState.Period[c] = PeriodAt(PlayerState.NoteScratch);
    if (SampleInfo.SampleLength[s] == 0) ++PlayerLimitHits.NoteWithoutData;

    GusWriteByte(kGusVoiceControl, kGusStopVoice);
    GusSetPeriod(static_cast<uint16_t>(ChannelState.Period[c]));
    GusWriteByte(kGusPan, GusPanTable[c]);
    if (SampleInfo.SampleLooped[s]) {
      GusSetAddress(kGusLoopStart, SampleInfo.GusLoopStart[s]);
    } else {
      GusSetAddress(kGusLoopStart, SampleInfo.GusStart[s]);
    }
    GusSetAddress(kGusEnd, SampleInfo.GusEnd[s]);
    GusSetAddress(kGusCurrentAddress, SampleInfo.GusStart[s]);
    GusWriteByte(kGusVoiceControl, PlayControl(s));
  }
  PlayerState.NoteScratch = static_cast<uint16_t>(CurrentCell.CellNote - 1);
  ChannelState.PortaTarget[c] = PeriodAt(PlayerState.NoteScratch);
}

void GusTimerInterrupt() {
  AdvanceSongPosition();

  for (uint16_t c = 0; c < kChannelCount; ++c) {
    GusSelectVoice(static_cast<uint8_t>(c));
    ReadRowCell(c);
    if (PlayerState.Tick == 0) {
      if (IsNoteDelay()) {
        TakeDelayedNoteVolume(c);
      } else {
        GusTriggerNote(c);
      }
      if (CellHasEffect()) ApplyTickZeroEffect(c);
    } else if (CellHasEffect()) {
      ApplyLaterTickEffect<GusPitch, GusTriggerNote>(c);
    }
  }

  // Every voice's volume is written on every tick.
  for (uint16_t c = 0; c < kChannelCount; ++c) {
    ComputeMixVolume(c);
    GusSelectVoice(static_cast<uint8_t>(c));
    GusSetVolume(static_cast<uint16_t>(ChannelState.MixVolume[c]));
  }

  PortOut(0x20, 0x20);  // end of interrupt
}
