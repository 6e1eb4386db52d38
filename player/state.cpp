#include "player/state.h"

#include "output/gus.h"
#include "player/module.h"

constinit thread_local PlayerStateRecord PlayerState{};
constinit thread_local ChannelStateRecord ChannelState{};
constinit thread_local MixVoiceRecord MixVoice{};
constinit thread_local CurrentCellRecord CurrentCell{};
constinit thread_local PlayerLimitHitsRecord PlayerLimitHits{};

constinit thread_local uint16_t StepIntTable[1024]{};
constinit thread_local uint16_t StepFracTable[1024]{};

// The finetune period table of the four-channel MOD format. Row f is the
// finetune nibble as stored (0..7 = 0..+7, 8..15 = -8..-1), column n note n.
const int16_t PeriodTable[16 * 36] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320, 302,
    285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113, 850, 802,
    757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318, 300, 284, 268,
    253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113, 844, 796, 752, 709,
    670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237,
    224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112, 838, 791, 746, 704, 665, 628,
    592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235, 222, 209,
    198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111, 832, 785, 741, 699, 660, 623, 588, 555,
    524, 495, 467, 441, 416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233, 220, 208, 196, 185,
    175, 165, 156, 147, 139, 131, 124, 117, 110, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491,
    463, 437, 413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164,
    155, 146, 138, 130, 123, 116, 109, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434,
    410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145,
    137, 129, 122, 115, 109, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384,
    363, 342, 323, 305, 288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128,
    121, 114, 108, 907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381,
    360, 339, 320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127,
    120, 900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337,
    318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119, 894,
    844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316, 298,
    282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 887, 838, 791,
    746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314, 296, 280, 264,
    249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 881, 832, 785, 741, 699,
    660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233,
    220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117, 875, 826, 779, 736, 694, 655, 619,
    584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232, 219, 206,
    195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 868, 820, 774, 730, 689, 651, 614, 580, 547,
    516, 487, 460, 434, 410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230, 217, 205, 193, 183,
    172, 163, 154, 145, 137, 129, 122, 115, 862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484,
    457, 431, 407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161,
    152, 144, 136, 128, 121, 114,
};

// 255 * sin(pi * i / 32), truncated toward zero.
const int16_t SineTable[64] = {
    0,    24,   49,   74,   97,   120,  141,  161,  180,  197,  212,  224,  235,  244,  250,  253,
    255,  253,  250,  244,  235,  224,  212,  197,  180,  161,  141,  120,  97,   74,   49,   24,
    0,    -24,  -49,  -74,  -97,  -120, -141, -161, -180, -197, -212, -224, -235, -244, -250, -253,
    -255, -253, -250, -244, -235, -224, -212, -197, -180, -161, -141, -120, -97,  -74,  -49,  -24,
};

// Channels 0 and 3 left of centre, 1 and 2 right of centre.
const uint8_t GusPanTable[kChannelCount] = {4, 12, 12, 4};

void BuildStepTables() {
  // A period p stands for a sample rate of 3546836 / p Hz. The quotient is
  // truncated before it is scaled to 16.16 bytes per output sample.
  const uint64_t rate_hz = PlayerState.MixRate;
  for (uint32_t period = 1; period < 1024; ++period) {
    const uint64_t quotient = 3546836u / period;
    const uint64_t step = (quotient * 65536u) / rate_hz;
    StepIntTable[period] = static_cast<uint16_t>(step >> 16);
    StepFracTable[period] = static_cast<uint16_t>(step & 0xFFFF);
  }
}

uint16_t FinetuneRow(uint8_t finetune) {
  if (finetune > 15) {
    ++PlayerLimitHits.FinetuneMasked;
  }
  return static_cast<uint16_t>(finetune & 0x0F);
}

int16_t PeriodAt(uint16_t index) {
  constexpr uint16_t kEntries = 16 * 36;
  if (index >= kEntries) {
    ++PlayerLimitHits.PeriodIndexWrapped;
    index = static_cast<uint16_t>(index % kEntries);
  }
  return PeriodTable[index];
}

uint16_t StepTablePeriod(int16_t period) {
  if (period < 0) {
    ++PlayerLimitHits.PeriodClamped;
    return 0;
  }
  if (period > 1023) {
    ++PlayerLimitHits.PeriodClamped;
    return 1023;
  }
  return static_cast<uint16_t>(period);
}
