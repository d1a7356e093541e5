// Car and street noise models, as noise_models.h describes them.
#include "noise_models.h"

#include <cmath>

namespace korvidal::corpus {

namespace {

// Makes car and street noise by generating layers one at a time, bringing each to a set RMS and
// adding them up; street noise then gets single events added at random times. The layers are
// filtered noise and pulses or sums of sinusoids, and their RMS figures fix how loud they are
// against each other. CarNoise and StreetNoise each make one Random and pass it by reference
// through all layers, so the order of the calls is part of the result: moving, adding or dropping
// a draw changes what is drawn after it for the same seed.
constexpr double kPi = 3.14159265358979323846;
constexpr double kWarmUpSeconds = 0.5;  // filters settle before the first kept sample

// A slow, smooth, stationary wobble in [-1, 1]: three sinusoids of random
// frequency in [lowHz, highHz] and random phase.
struct SlowWave {
  // Three entries each, matching the literal 3 in the loops and in WaveAt's division, which keeps
  // the mean of three sines within [-1, 1].
  double frequencyHz[3];
  double phaseRadians[3];
};

SlowWave MakeSlowWave(Random& random, double lowHz, double highHz) {
  SlowWave wave{};
  for (int i = 0; i < 3; ++i) {
    wave.frequencyHz[i] = Uniform(random, lowHz, highHz);
    wave.phaseRadians[i] = Uniform(random, 0.0, 2 * kPi);
  }
  return wave;
}

// The wave at time `seconds`.
double WaveAt(const SlowWave& wave, double seconds) {
  double sum = 0;
  for (int i = 0; i < 3; ++i) sum += std::sin(2 * kPi * wave.frequencyHz[i] * seconds + wave.phaseRadians[i]);
  return sum / 3;
}

// One-pole low-pass: y += a (x - y).
struct OnePole {
  double a = 1;  // 1 - exp(-2 pi fc / fs)
  double y = 0;  // the last output
};

// The smoothing factor grows with the cutoff: 450 Hz at 8000 samples per second gives 1 -
// exp(-0.353), about 0.30.
OnePole MakeOnePole(double cutoffHz, double rateHz) { return OnePole{1 - std::exp(-2 * kPi * cutoffHz / rateHz), 0.0}; }

double Smooth(OnePole& pole, double x) {
  pole.y += pole.a * (x - pole.y);
  return pole.y;
}

double Rms(const std::vector<double>& x, size_t begin, size_t end) {
  if (end <= begin) return 0;
  double sum = 0;
  for (size_t i = begin; i < end; ++i) sum += x[i] * x[i];
  return std::sqrt(sum / static_cast<double>(end - begin));
}

// Scales `x` to an RMS of `rms` (a silent x stays silent).
void ScaleToRms(std::vector<double>& x, double rms) {
  const double now = Rms(x, 0, x.size());
  if (now <= 0) return;
  for (double& v : x) v *= rms / now;
}

// Adds `source` (starting at sample `startSample` of the item, possibly
// negative) into `out`.
void AddAt(std::vector<double>& out, const std::vector<double>& source, long startSample) {
  // Samples that fall outside `out` are dropped one by one. With startSample -100 the first 100
  // source samples are skipped and source[100] lands on out[0]; the signed index makes that
  // comparison work.
  for (size_t i = 0; i < source.size(); ++i) {
    const long at = startSample + static_cast<long>(i);
    if (at >= 0 && at < static_cast<long>(out.size())) out[static_cast<size_t>(at)] += source[i];
  }
}

// ---- car -------------------------------------------------------------------

std::vector<double> CarRumble(Random& random, size_t warmSamples, size_t sampleCount, double rateHz) {
  // Two low-passes in a row make the fall above 160 Hz twice as steep as one would. The first
  // warmSamples outputs are computed and thrown away, so the start from empty filters is not
  // heard.
  Biquad high = HighPass(25, 0.7, rateHz);
  Biquad low1 = LowPass(160, 0.6, rateHz);
  Biquad low2 = LowPass(160, 0.6, rateHz);
  std::vector<double> out(sampleCount);
  for (size_t i = 0; i < warmSamples + sampleCount; ++i) {
    const double y = Filter(low2, Filter(low1, Filter(high, Gaussian(random))));
    if (i >= warmSamples) out[i - warmSamples] = y;
  }
  return out;
}

std::vector<double> CarRoar(Random& random, size_t warmSamples, size_t sampleCount, double rateHz) {
  Biquad high = HighPass(40, 0.7, rateHz);
  OnePole low = MakeOnePole(450, rateHz);
  std::vector<double> out(sampleCount);
  for (size_t i = 0; i < warmSamples + sampleCount; ++i) {
    const double y = Smooth(low, Filter(high, Gaussian(random)));
    if (i >= warmSamples) out[i - warmSamples] = y;
  }
  return out;
}

std::vector<double> CarHiss(Random& random, size_t warmSamples, size_t sampleCount, double rateHz) {
  Biquad band = BandPass(1800, 0.7, rateHz);
  std::vector<double> out(sampleCount);
  for (size_t i = 0; i < warmSamples + sampleCount; ++i) {
    const double y = Filter(band, Gaussian(random));
    if (i >= warmSamples) out[i - warmSamples] = y;
  }
  return out;
}

std::vector<double> CarEngine(Random& random, size_t sampleCount, double rateHz) {
  // Orders of the firing frequency and their relative amplitudes.
  constexpr int kOrders = 8;
  // Runs in parallel with kAmplitude. At a firing frequency of 30 Hz the tones lie from 15 Hz
  // (order 0.5) to 180 Hz (order 6).
  constexpr double kOrder[kOrders] = {0.5, 1, 1.5, 2, 3, 4, 5, 6};
  constexpr double kAmplitude[kOrders] = {0.25, 1.0, 0.3, 0.6, 0.35, 0.22, 0.14, 0.09};
  const double firingHz = Uniform(random, 28, 44);
  const SlowWave drift = MakeSlowWave(random, 0.02, 0.1);
  SlowWave swell[kOrders];
  double phaseRadians[kOrders];
  for (int k = 0; k < kOrders; ++k) {
    swell[k] = MakeSlowWave(random, 0.05, 0.3);
    phaseRadians[k] = Uniform(random, 0, 2 * kPi);
  }
  std::vector<double> out(sampleCount);
  for (size_t i = 0; i < sampleCount; ++i) {
    const double seconds = static_cast<double>(i) / rateHz;
    const double frequencyHz = firingHz * (1 + 0.04 * WaveAt(drift, seconds));
    double y = 0;
    for (int k = 0; k < kOrders; ++k) {
      // The phase is accumulated sample by sample, because with a drifting frequency sin(2 pi f t)
      // would jump in phase. One subtraction below is enough: the largest step, order 6 at 44 Hz
      // plus 4 percent, is about 0.034 of a turn at 8000 samples per second.
      phaseRadians[k] += 2 * kPi * kOrder[k] * frequencyHz / rateHz;
      if (phaseRadians[k] > 2 * kPi) phaseRadians[k] -= 2 * kPi;
      y += kAmplitude[k] * (1 + 0.3 * WaveAt(swell[k], seconds)) * std::sin(phaseRadians[k]);
    }
    out[i] = y;
  }
  return out;
}

// ---- street ----------------------------------------------------------------

std::vector<double> StreetRumble(Random& random, size_t warmSamples, size_t sampleCount, double rateHz) {
  Biquad high = HighPass(30, 0.7, rateHz);
  Biquad low = LowPass(220, 0.7, rateHz);
  OnePole mid = MakeOnePole(700, rateHz);
  const SlowWave flow = MakeSlowWave(random, 0.03, 0.2);
  std::vector<double> out(sampleCount);
  for (size_t i = 0; i < warmSamples + sampleCount; ++i) {
    const double deep = Filter(low, Filter(high, Gaussian(random)));
    const double upper = Smooth(mid, Gaussian(random));
    if (i >= warmSamples) {
      const double seconds = static_cast<double>(i - warmSamples) / rateHz;
      out[i - warmSamples] = (deep + 0.12 * upper) * (0.75 + 0.25 * WaveAt(flow, seconds));
    }
  }
  return out;
}

// One distant synthetic talker: syllables of a pulse train through two
// formant resonators, with pauses between words.
std::vector<double> BabbleTalker(Random& random, size_t sampleCount, double rateHz) {
  const bool high = Uniform(random) < 0.5;
  const double pitchHz = high ? Uniform(random, 170, 240) : Uniform(random, 90, 140);
  std::vector<double> out(sampleCount, 0.0);
  // No sample passes at these first tunings, since both filters are retuned at the head of each
  // syllable.
  Biquad f1 = BandPass(500, 5, rateHz);
  Biquad f2 = BandPass(1500, 8, rateHz);
  OnePole tilt = MakeOnePole(900, rateHz);
  double pulsePhase = Uniform(random);
  size_t atSample = static_cast<size_t>(Uniform(random, 0, 0.5) * rateHz);
  while (atSample < sampleCount) {
    const size_t lengthSamples = static_cast<size_t>(Uniform(random, 0.12, 0.28) * rateHz);
    Retune(f1, BandPass(Uniform(random, 300, 850), 5, rateHz));
    Retune(f2, BandPass(Uniform(random, 850, 2300), 8, rateHz));
    const double f0Hz = pitchHz * Uniform(random, 0.9, 1.1);
    const bool voiced = Uniform(random) < 0.8;
    for (size_t i = 0; i < lengthSamples && atSample + i < sampleCount; ++i) {
      pulsePhase += f0Hz / rateHz;
      double source = 0.05 * Gaussian(random);
      // One pulse per pitch period: at 100 Hz and 8000 samples per second the phase grows by
      // 0.0125 and wraps every 80 samples. An unvoiced syllable has the weak noise alone, while
      // the phase still runs on.
      if (voiced && pulsePhase >= 1) source += 1.0;
      if (pulsePhase >= 1) pulsePhase -= 1;
      const double shaped = Smooth(tilt, source);
      const double envelope = std::sin(kPi * static_cast<double>(i) / static_cast<double>(lengthSamples));
      // The squared sine starts at 0 and returns to near 0, which hides the jump in formants
      // between syllables. Plain assignment is enough because one talker's syllables do not
      // overlap.
      out[atSample + i] = envelope * envelope * (Filter(f1, shaped) + 0.6 * Filter(f2, shaped));
    }
    atSample += lengthSamples;
    if (Uniform(random) < 0.15) atSample += static_cast<size_t>(Uniform(random, 0.2, 0.8) * rateHz);
  }
  return out;
}

std::vector<double> Babble(Random& random, size_t sampleCount, double rateHz) {
  constexpr int kTalkers = 7;
  std::vector<double> sum(sampleCount, 0.0);
  for (int talker = 0; talker < kTalkers; ++talker) {
    std::vector<double> voice = BabbleTalker(random, sampleCount, rateHz);
    ScaleToRms(voice, Uniform(random, 0.5, 1.0));
    for (size_t i = 0; i < sampleCount; ++i) sum[i] += voice[i];
  }
  OnePole distance = MakeOnePole(1500, rateHz);
  for (double& v : sum) v = Smooth(distance, v);
  return sum;
}

// A vehicle passing: a band of noise that swells and fades over `seconds`,
// its centre falling as the vehicle goes by.
std::vector<double> PassBy(Random& random, double seconds, double rateHz) {
  const size_t lengthSamples = static_cast<size_t>(seconds * rateHz);
  const double centreSample = static_cast<double>(lengthSamples) / 2;
  // With 2.5 s at 8000 samples per second the length is 20000, the centre 10000 and tau about
  // 3333, so u runs from -3 to 3 and 1 / (1 + u * u) falls to 0.1 at both ends.
  const double tauSamples = static_cast<double>(lengthSamples) / 6;
  const double middleHz = Uniform(random, 250, 450);
  Biquad band = BandPass(middleHz, 1.0, rateHz);
  Biquad body = LowPass(120, 0.7, rateHz);
  std::vector<double> out(lengthSamples);
  for (size_t i = 0; i < lengthSamples; ++i) {
    const double u = (static_cast<double>(i) - centreSample) / tauSamples;
    // A new design every 32 samples (4 ms at 8000 per second) follows the slow glide and saves the
    // trigonometry on the others. A middle of 400 Hz falls from about 519 Hz to 281 Hz.
    if (i % 32 == 0) Retune(band, BandPass(middleHz * (1 - 0.3 * std::tanh(u)), 1.0, rateHz));
    const double window = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(lengthSamples));
    const double source = Gaussian(random);
    out[i] = window / (1 + u * u) * (Filter(band, source) + 0.8 * Filter(body, source));
  }
  // Loudness set on the loudest part, around the moment of passing.
  const double loud =
      Rms(out, static_cast<size_t>(centreSample - tauSamples), static_cast<size_t>(centreSample + tauSamples));
  // A silent pass-by would divide by zero, hence the 1. StreetNoise sets its rumble to an RMS of
  // 1.0, so the loudest part comes out 2 to 3.5 times as strong.
  const double gain = Uniform(random, 2.0, 3.5) / (loud > 0 ? loud : 1);
  for (double& v : out) v *= gain;
  return out;
}

// A two-tone horn with its harmonics.
std::vector<double> Horn(Random& random, double seconds, double rateHz) {
  const size_t lengthSamples = static_cast<size_t>(seconds * rateHz);
  const double frequencyHz = Uniform(random, 330, 480);
  const double rampSamples = 0.015 * rateHz;
  const double gain = Uniform(random, 1.0, 2.0);
  std::vector<double> out(lengthSamples);
  for (size_t i = 0; i < lengthSamples; ++i) {
    const double timeSeconds = static_cast<double>(i) / rateHz;
    double y = 0;
    // Six harmonics of two tones, each weighted 1/k. The highest possible, 6 * 1.26 * 480 Hz, is
    // about 3629 Hz and stays below half of an 8000 Hz rate; a seventh could fold back.
    for (int k = 1; k <= 6; ++k) {
      y += (std::sin(2 * kPi * k * frequencyHz * timeSeconds) +
            std::sin(2 * kPi * k * 1.26 * frequencyHz * timeSeconds)) /
           k;
    }
    const double fromStart = static_cast<double>(i) / rampSamples;
    const double toEnd = static_cast<double>(lengthSamples - i) / rampSamples;
    const double edge = std::fmin(1.0, std::fmin(fromStart, toEnd));
    out[i] = gain * 0.35 * edge * y;
  }
  return out;
}

// A few short impacts: something dropped, a door, footsteps on a kerb.
std::vector<double> Clatter(Random& random, double rateHz) {
  const int impacts = 2 + static_cast<int>(Uniform(random) * 5);
  std::vector<double> startsSeconds;
  double totalSeconds = 0;
  for (int k = 0; k < impacts; ++k) {
    startsSeconds.push_back(totalSeconds);
    totalSeconds += Uniform(random, 0.06, 0.25);
  }
  const size_t lengthSamples = static_cast<size_t>((totalSeconds + 0.2) * rateHz);
  std::vector<double> out(lengthSamples, 0.0);
  Biquad high = HighPass(800, 0.7, rateHz);
  const double gain = Uniform(random, 1.5, 3.0);
  for (int k = 0; k < impacts; ++k) {
    const size_t startSample = static_cast<size_t>(startsSeconds[static_cast<size_t>(k)] * rateHz);
    const double strength = gain * Uniform(random, 0.5, 1.0);
    // Each burst is cut after six time constants, where exp(-6) leaves about 0.25 percent. Bursts
    // closer than 0.12 s overlap, so they are added.
    for (size_t i = 0; i < static_cast<size_t>(0.12 * rateHz) && startSample + i < lengthSamples; ++i) {
      out[startSample + i] += strength * std::exp(-static_cast<double>(i) / (0.02 * rateHz)) * Gaussian(random);
    }
  }
  for (double& v : out) v = 2.0 * Filter(high, v);
  return out;
}

}  // namespace

// Second-order design, normalised by a0 so that Filter needs no division. The gain at 0 Hz is 1:
// the b terms add up to 2 (1 - c) / a0, and so does 1 + a1 + a2. The cutoff must lie below rateHz
// / 2.
Biquad LowPass(double cutoffHz, double q, double rateHz) {
  const double w = 2 * kPi * cutoffHz / rateHz;
  const double alpha = std::sin(w) / (2 * q);
  const double c = std::cos(w);
  const double a0 = 1 + alpha;
  Biquad f;
  f.b0 = (1 - c) / 2 / a0;
  f.b1 = (1 - c) / a0;
  f.b2 = (1 - c) / 2 / a0;
  f.a1 = -2 * c / a0;
  f.a2 = (1 - alpha) / a0;
  return f;
}

// Mirror of LowPass: the b terms add up to 0, so a constant input dies away, and the gain reaches
// 1 at half the sampling rate.
Biquad HighPass(double cutoffHz, double q, double rateHz) {
  const double w = 2 * kPi * cutoffHz / rateHz;
  const double alpha = std::sin(w) / (2 * q);
  const double c = std::cos(w);
  const double a0 = 1 + alpha;
  Biquad f;
  f.b0 = (1 + c) / 2 / a0;
  f.b1 = -(1 + c) / a0;
  f.b2 = (1 + c) / 2 / a0;
  f.a1 = -2 * c / a0;
  f.a2 = (1 - alpha) / a0;
  return f;
}

// The gain is 1 at the centre whatever q is, and the width is roughly centre / q: 500 Hz with q 5
// passes about 100 Hz.
Biquad BandPass(double centreHz, double q, double rateHz) {
  const double w = 2 * kPi * centreHz / rateHz;
  const double alpha = std::sin(w) / (2 * q);
  const double c = std::cos(w);
  const double a0 = 1 + alpha;
  Biquad f;
  f.b0 = alpha / a0;
  f.b1 = 0;
  f.b2 = -alpha / a0;
  f.a1 = -2 * c / a0;
  f.a2 = (1 - alpha) / a0;
  return f;
}

// Leaves x1, x2, y1 and y2 alone, so the filter can be retuned in mid-signal; assigning the whole
// design would overwrite them as well.
void Retune(Biquad& filter, const Biquad& design) {
  filter.b0 = design.b0;
  filter.b1 = design.b1;
  filter.b2 = design.b2;
  filter.a1 = design.a1;
  filter.a2 = design.a2;
}

double Filter(Biquad& f, double x) {
  const double y = f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 - f.a1 * f.y1 - f.a2 * f.y2;
  f.x2 = f.x1;
  f.x1 = x;
  f.y2 = f.y1;
  f.y1 = y;
  return y;
}

std::vector<double> CarNoise(uint64_t seed, size_t sampleCount, double rateHz) {
  const size_t warmSamples = static_cast<size_t>(kWarmUpSeconds * rateHz);
  Random random = MakeRandom(seed, "car");
  std::vector<double> rumble = CarRumble(random, warmSamples, sampleCount, rateHz);
  std::vector<double> roar = CarRoar(random, warmSamples, sampleCount, rateHz);
  std::vector<double> hiss = CarHiss(random, warmSamples, sampleCount, rateHz);
  std::vector<double> engine = CarEngine(random, sampleCount, rateHz);
  // For layers that are unrelated to each other the squares add: 1 + 0.36 + 0.09 + 0.0016 gives a
  // total RMS of about 1.2, set mostly by rumble and engine.
  ScaleToRms(rumble, 1.0);
  ScaleToRms(engine, 0.6);
  ScaleToRms(roar, 0.3);
  ScaleToRms(hiss, 0.04);
  std::vector<double> out(sampleCount);
  for (size_t i = 0; i < sampleCount; ++i) out[i] = rumble[i] + engine[i] + roar[i] + hiss[i];
  return out;
}

std::vector<double> StreetNoise(uint64_t seed, size_t sampleCount, double rateHz) {
  const size_t warmSamples = static_cast<size_t>(kWarmUpSeconds * rateHz);
  Random random = MakeRandom(seed, "street");
  std::vector<double> out = StreetRumble(random, warmSamples, sampleCount, rateHz);
  ScaleToRms(out, 1.0);
  std::vector<double> babble = Babble(random, sampleCount, rateHz);
  ScaleToRms(babble, 0.35);
  for (size_t i = 0; i < sampleCount; ++i) out[i] += babble[i];

  // Events as a Poisson process, about one every 4.5 s; one may already be
  // under way when the item starts.
  const double itemSeconds = static_cast<double>(sampleCount) / rateHz;
  // The gaps are exponentially distributed with a mean of 4.5 s. A draw of 0.5 gives 3.12 s, so
  // the first event starts at 0.12 s. Using 1 - u keeps a draw of 0 away from log(0).
  double eventSeconds = -3.0 - std::log(1.0 - Uniform(random)) * 4.5;
  while (eventSeconds < itemSeconds) {
    const double kind = Uniform(random);
    // floor and not a plain cast, since eventSeconds can be negative and a cast would round those
    // towards 0.
    const long startSample = static_cast<long>(std::floor(eventSeconds * rateHz));
    if (kind < 0.55) {
      AddAt(out, PassBy(random, Uniform(random, 2.5, 5.0), rateHz), startSample);
    } else if (kind < 0.70) {
      AddAt(out, Horn(random, Uniform(random, 0.25, 0.7), rateHz), startSample);
    } else {
      AddAt(out, Clatter(random, rateHz), startSample);
    }
    // The gap runs from start to start, so a long pass-by can overlap the next event.
    eventSeconds += -std::log(1.0 - Uniform(random)) * 4.5;
  }
  return out;
}

std::vector<double> MakeNoise(NoiseKind kind, uint64_t seed, size_t sampleCount, double rateHz) {
  return kind == NoiseKind::kCar ? CarNoise(seed, sampleCount, rateHz) : StreetNoise(seed, sampleCount, rateHz);
}

}  // namespace korvidal::corpus
