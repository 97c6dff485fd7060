// The platform suppressor on the speexdsp preprocessor: spectral denoising only (its gain
// control and dereverberation stay off), with its speech probability as the voice activity.
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "parlune/noise/noise_suppressor.hpp"

namespace parlune::noise {
namespace {

// The preprocessor's speech probability comes as a whole percent, about 10..99, and stays high
// on steady noise (median 40..50 %). Calibrated with 7.7 s of espeak-ng speech (-21 dBFS RMS)
// mixed with sox pink, white and brown noise, six random runs each at three levels (pink -50,
// -40, -30 dBFS RMS; white and brown -41, -31, -21 dBFS RMS), 16 s, judged after 2 s of warm-up,
// noise frames only 300 ms or more away from speech. Noise reached at most 86 % (pink; white at
// most 76 %, brown 78 %), and under 0.9 % of noise frames reached 85 %. Speech frames reached 87 %
// in 77..99.5 % and 90 % in 73..99.4 % of frames, the lower figures with the loudest noise. The
// chain takes 0.08 as possible speech (it must also beat a noise floor that tracks the denoised
// residue, so a noise burst passes easily) and 0.18 as sure speech, and a false start lifts the
// noise by up to 24 x for the 0.22 s hangover, so both knees sit above the noise: 79 % and below
// maps to 0, 87 % to 0.08, 90 % to 0.18 and 100 % to 1, linear between.
float voice_probability_from_percent(std::int32_t percent) {
  float p = 0.0f;
  if (percent > 90) {
    p = (18.0f + 8.2f * static_cast<float>(percent - 90)) / 100.0f;
  } else if (percent > 87) {
    p = (8.0f + static_cast<float>((percent - 87) * 10) / 3.0f) / 100.0f;
  } else if (percent > 79) {
    p = static_cast<float>(percent - 79) / 100.0f;
  }
  return std::clamp(p, 0.0f, 1.0f);
}

std::int16_t to_int16(float sample) {
  if (!std::isfinite(sample)) return 0;
  return static_cast<std::int16_t>(std::lround(std::clamp(sample, -32768.0f, 32767.0f)));
}

class SpeexdspSuppressor final : public NoiseSuppressor {
 public:
  SpeexdspSuppressor() : state_(speex_preprocess_state_init(FRAME_SAMPLES, SAMPLE_RATE_HZ)) {
    int on = 1;
    int off = 0;
    speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    // Its own voice detector stays off: the speech probability read below is computed either
    // way, and switching the detector on only adds a yes/no decision and a warning on stderr.
  }
  ~SpeexdspSuppressor() override { speex_preprocess_state_destroy(state_); }
  SpeexdspSuppressor(const SpeexdspSuppressor&) = delete;
  SpeexdspSuppressor& operator=(const SpeexdspSuppressor&) = delete;

  SuppressedFrame process_frame(std::span<const float, FRAME_SAMPLES> frame) override {
    std::int16_t pcm[FRAME_SAMPLES];
    std::transform(frame.begin(), frame.end(), pcm, to_int16);
    speex_preprocess_run(state_, pcm);
    std::int32_t percent = 0;
    speex_preprocess_ctl(state_, SPEEX_PREPROCESS_GET_PROB, &percent);
    SuppressedFrame out;
    std::copy(pcm, pcm + FRAME_SAMPLES, out.samples.begin());
    out.voice_probability = voice_probability_from_percent(percent);
    return out;
  }

 private:
  SpeexPreprocessState* state_;
};

}  // namespace

std::unique_ptr<NoiseSuppressor> new_noise_suppressor() {
  return std::make_unique<SpeexdspSuppressor>();
}

}  // namespace parlune::noise
