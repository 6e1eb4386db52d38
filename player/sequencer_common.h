// Effect steps that both sequencers share: the parts of a tick that change
// only the player state, and the effects of tick 0 and later ticks that
// differ only in where a new pitch goes (a step update on the software path,
// a frequency register on the GUS) and how a note starts again; each
// sequencer names those two for the shared effects below.
#pragma once

#include <cstdint>

#include "player/module.h"
#include "player/state.h"

// 16-bit signed arithmetic that wraps like the registers it stands for.
inline int16_t Add16(int16_t a, int b) {
  return static_cast<int16_t>(static_cast<uint16_t>(a + b));
}

inline bool IsNoteDelay() {
  return CurrentCell.CellEffect == 0xE && (CurrentCell.CellParam >> 4) == 0xD;
}

inline bool CellHasEffect() {
  return CurrentCell.CellEffect != 0 || CurrentCell.CellParam != 0;
}

// Row of PeriodTable for the sample now sounding on a channel.
inline uint16_t ChannelFinetuneRow(uint16_t c) {
  return FinetuneRow(SampleInfo.SampleFinetune[ChannelState.ChannelSample[c]]);
}

// The note delay's tick 0: only the sample's default volume is taken.
inline void TakeDelayedNoteVolume(uint16_t c) {
  if (CurrentCell.CellSample != 0) {
    ChannelState.Volume[c] = SampleInfo.SampleVolume[CurrentCell.CellSample - 1];
  }
}

// Axy: down by y when only y is set, otherwise up by x; within 0..64.
inline void SlideVolume(uint16_t c) {
  const uint8_t x = CurrentCell.CellParam >> 4;
  const uint8_t y = CurrentCell.CellParam & 0x0F;
  int16_t& volume = ChannelState.Volume[c];
  if (y != 0 && x == 0) {
    volume = Add16(volume, -y);
    if (volume < 0) volume = 0;
  } else {
    volume = Add16(volume, x);
    if (volume > 64) volume = 64;
  }
}

// EAy and EBy.
inline void FineSlideVolumeUp(uint16_t c, uint8_t y) {
  ChannelState.Volume[c] = Add16(ChannelState.Volume[c], y);
  if (ChannelState.Volume[c] > 64) ChannelState.Volume[c] = 64;
}

inline void FineSlideVolumeDown(uint16_t c, uint8_t y) {
  ChannelState.Volume[c] = Add16(ChannelState.Volume[c], -y);
  if (ChannelState.Volume[c] < 0) ChannelState.Volume[c] = 0;
}

// 1xx and 2xx on later ticks, clamped at 113 and 856.
inline void SlidePeriodUp(uint16_t c, uint8_t xx) {
  ChannelState.Period[c] = Add16(ChannelState.Period[c], -xx);
  if (ChannelState.Period[c] < 113) ChannelState.Period[c] = 113;
}

inline void SlidePeriodDown(uint16_t c, uint8_t xx) {
  ChannelState.Period[c] = Add16(ChannelState.Period[c], xx);
  if (ChannelState.Period[c] > 856) ChannelState.Period[c] = 856;
}

// Period moves toward PortaTarget by PortaSpeed and stops exactly on it.
inline void TonePortamentoStep(uint16_t c) {
  int16_t& period = ChannelState.Period[c];
  const int16_t target = ChannelState.PortaTarget[c];
  const uint16_t speed = ChannelState.PortaSpeed[c];
  if (period < target) {
    period = Add16(period, speed);
    if (period >= target) period = target;
  } else {
    period = Add16(period, -speed);
    if (period <= target) period = target;
  }
}

// The vibrato's pitch for this tick, left in NoteScratch; Period is kept.
// Returns that pitch as a signed period.
inline int16_t VibratoPeriod(uint16_t c) {
  const uint16_t phase = ChannelState.VibratoPos[c] & 63;
  PlayerState.TremoloDelta =
      static_cast<int16_t>(SineTable[phase] * static_cast<int>(ChannelState.VibratoDepth[c]) / 128);
  const int16_t period = Add16(ChannelState.Period[c], PlayerState.TremoloDelta);
  PlayerState.NoteScratch = static_cast<uint16_t>(period);
  ChannelState.VibratoPos[c] = (ChannelState.VibratoPos[c] + ChannelState.VibratoSpeed[c]) & 63;
  return period;
}

// The arpeggio's pitch for this tick, left in NoteScratch.
inline int16_t ArpeggioPeriod(uint16_t c) {
  const uint16_t r = PlayerState.Tick % 3;
  int16_t period = ChannelState.Period[c];
  if (r != 0) {
    const uint8_t offset = r == 1 ? static_cast<uint8_t>(CurrentCell.CellParam >> 4)
                                  : static_cast<uint8_t>(CurrentCell.CellParam & 0x0F);
    period = PeriodAt(
        static_cast<uint16_t>(ChannelFinetuneRow(c) * 36 + ChannelState.ChannelNote[c] + offset));
  }
  PlayerState.NoteScratch = static_cast<uint16_t>(period);
  return period;
}

// Tremolo: the volume swings around the sample's default volume, 0..64.
inline void TremoloStep(uint16_t c) {
  const uint16_t phase = ChannelState.TremoloPos[c] & 63;
  PlayerState.TremoloDelta =
      static_cast<int16_t>(SineTable[phase] * static_cast<int>(ChannelState.TremoloDepth[c]) / 64);
  int volume = SampleInfo.SampleVolume[ChannelState.ChannelSample[c]] + PlayerState.TremoloDelta;
  if (volume < 0) {
    volume = 0;
  } else if (volume > 64) {
    volume = 64;
  }
  ChannelState.Volume[c] = static_cast<int16_t>(volume);
  ChannelState.TremoloPos[c] = (ChannelState.TremoloPos[c] + ChannelState.TremoloSpeed[c]) & 63;
}

// E6y.
inline void PatternLoop(uint16_t c, uint8_t y) {
  if (y == 0) {
    ChannelState.LoopRow[c] = PlayerState.Row;
    return;
  }
  int16_t& count = ChannelState.LoopCount[c];
  if (count == -1) {
    count = static_cast<int16_t>(y - 1);
    PlayerState.Row = static_cast<uint16_t>(ChannelState.LoopRow[c] - 1);
  } else if (count != 0) {
    count = Add16(count, -1);
    PlayerState.Row = static_cast<uint16_t>(ChannelState.LoopRow[c] - 1);
  } else {
    count = -1;
  }
}

// EEy: the row lasts y + 1 times its ticks; Speed comes back at the next row.
inline void StartPatternDelay(uint8_t y) {
  PlayerState.SavedSpeed = PlayerState.Speed;
  PlayerState.Speed = static_cast<uint16_t>(PlayerState.Speed * (y + 1));
  PlayerState.PatternDelayActive = 1;
}

// The tick-0 effects that change only the song position, speed, volume and
// effect memory: 3xx, 4xy, 7xy, Bxx, Cxx, Dxy, E6y, EAy, EBy, EEy and Fxx
// below 32. Returns false for the effects whose tick-0 part reaches the
// output (9xx, E1y, E2y, Fxx from 32 on), which the sequencer does itself.
inline bool ApplySharedTickZeroEffect(uint16_t c) {
  const uint8_t xx = CurrentCell.CellParam;
  const uint8_t x = xx >> 4;
  const uint8_t y = xx & 0x0F;
  switch (CurrentCell.CellEffect) {
    case 0x3:
      if (xx != 0) ChannelState.PortaSpeed[c] = xx;
      return true;
    case 0x4:
      if (x != 0) ChannelState.VibratoSpeed[c] = x;
      if (y != 0) ChannelState.VibratoDepth[c] = y;
      return true;
    case 0x7:
      if (x != 0) ChannelState.TremoloSpeed[c] = x;
      if (y != 0) ChannelState.TremoloDepth[c] = y;
      return true;
    case 0x9:
      return false;
    case 0xB:
      PlayerState.Row = 63;
      PlayerState.OrderIndex = static_cast<uint16_t>(xx - 1);
      return true;
    case 0xC:
      ChannelState.Volume[c] = xx;
      return true;
    case 0xD:
      PlayerState.Row = static_cast<uint16_t>(63 + 10 * x + y);
      return true;
    case 0xE:
      switch (x) {
        case 0x1:
        case 0x2:
          return false;
        case 0x6:
          PatternLoop(c, y);
          return true;
        case 0xA:
          FineSlideVolumeUp(c, y);
          return true;
        case 0xB:
          FineSlideVolumeDown(c, y);
          return true;
        case 0xE:
          StartPatternDelay(y);
          return true;
        default:
          return true;
      }
    case 0xF:
      if (xx < 32) {
        PlayerState.Speed = xx;
        return true;
      }
      return false;
    default:
      return true;
  }
}

// End of every tick: MixVolume = MasterVolume x Volume / 64 for a sounding
// channel, 0 for a silent one.
inline void ComputeMixVolume(uint16_t c) {
  if (ChannelState.ChannelActive[c] != 0) {
    ChannelState.MixVolume[c] = static_cast<int16_t>(static_cast<int>(PlayerState.MasterVolume) *
                                                     ChannelState.Volume[c] / 64);
  } else {
    ChannelState.MixVolume[c] = 0;
  }
}

// A sequencer's way to give channel c's voice a period.
using PitchOut = void (*)(uint16_t c, int16_t period);
// A sequencer's way to start channel c's note again from the current cell.
using NoteRetrigger = void (*)(uint16_t c);

// E1y (fine slide up) and E2y (fine slide down) on tick 0: the period moves
// by y, without the later-tick limits.
template <PitchOut SetPitch>
void FinePortamento(uint16_t c) {
  const uint8_t y = CurrentCell.CellParam & 0x0F;
  if ((CurrentCell.CellParam >> 4) == 0x1) {
    ChannelState.Period[c] = Add16(ChannelState.Period[c], -y);
  } else {
    ChannelState.Period[c] = Add16(ChannelState.Period[c], y);
  }
  SetPitch(c, ChannelState.Period[c]);
}

// The effects of the ticks after tick 0.
template <PitchOut SetPitch, NoteRetrigger Retrigger>
void ApplyLaterTickEffect(uint16_t c) {
  const uint8_t xx = CurrentCell.CellParam;
  const uint8_t y = xx & 0x0F;
  switch (CurrentCell.CellEffect) {
    case 0x0:
      SetPitch(c, ArpeggioPeriod(c));
      break;
    case 0x1:
      SlidePeriodUp(c, xx);
      SetPitch(c, ChannelState.Period[c]);
      break;
    case 0x2:
      SlidePeriodDown(c, xx);
      SetPitch(c, ChannelState.Period[c]);
      break;
    case 0x3:
      TonePortamentoStep(c);
      SetPitch(c, ChannelState.Period[c]);
      break;
    case 0x4:
      SetPitch(c, VibratoPeriod(c));
      break;
    case 0x5:  // tone portamento, then the volume slide Axy of the cell
      TonePortamentoStep(c);
      SetPitch(c, ChannelState.Period[c]);
      CurrentCell.CellEffect = 0xA;
      SlideVolume(c);
      break;
    case 0x6:  // vibrato, then the volume slide Axy of the cell
      SetPitch(c, VibratoPeriod(c));
      CurrentCell.CellEffect = 0xA;
      SlideVolume(c);
      break;
    case 0x7:
      TremoloStep(c);
      break;
    case 0xA:
      SlideVolume(c);
      break;
    case 0xE:
      switch (xx >> 4) {
        case 0x9:
          // An interval of 0 names no tick: nothing is retriggered.
          if (y == 0) {
            ++PlayerLimitHits.RetriggerZero;
          } else if (PlayerState.Tick % y == 0) {
            Retrigger(c);
          }
          break;
        case 0xC:
          if (y <= PlayerState.Tick) ChannelState.Volume[c] = 0;
          break;
        case 0xD:
          if (y == PlayerState.Tick) Retrigger(c);
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}
