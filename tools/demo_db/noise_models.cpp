// Car and street noise models.
#include "noise_models.h"

#include <cmath>

namespace korvidal::demo_db {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kWarmUpSeconds = 0.5;  // filters settle before the first kept sample

// A slow, smooth, stationary wobble in [-1, 1]: three sinusoids of random
// frequency in [lowHz, highHz] and random phase.
struct SlowWave {
  double frequency[3];
  double phase[3];
};

// Takes six draws from the generator. Changing that number shifts every later draw of the item and
// so changes the noise for a given seed.
SlowWave MakeSlowWave(Random& random, double lowHz, double highHz) {
  SlowWave wave{};
  for (int i = 0; i < 3; ++i) {
    wave.frequency[i] = Uniform(random, lowHz, highHz);
    wave.phase[i] = Uniform(random, 0.0, 2 * kPi);
  }
  return wave;
}

double WaveAt(const SlowWave& wave, double seconds) {
  double sum = 0;
  for (int i = 0; i < 3; ++i) sum += std::sin(2 * kPi * wave.frequency[i] * seconds + wave.phase[i]);
  // Dividing by the number of sinusoids keeps the sum within [-1, 1], which the callers'
  // modulation depths count on.
  return sum / 3;
}

// One-pole low-pass: y += a (x - y).
struct OnePole {
  double a = 1;
  double y = 0;
};

OnePole MakeOnePole(double cutoffHz, double samplingRate) {
  // Gives a smoothing factor between 0 and 1 for a positive cutoff: 450 Hz at 8000 Hz gives 1 -
  // exp(-0.353), about 0.30. A constant input passes with gain one.
  return OnePole{1 - std::exp(-2 * kPi * cutoffHz / samplingRate), 0.0};
}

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
  // Without this return a silent signal would be multiplied by infinity and turn into NaN.
  if (now <= 0) return;
  for (double& v : x) v *= rms / now;
}

// Adds `source` (starting at sample `start` of the item, possibly negative)
// into `out`.
void AddAt(std::vector<double>& out, const std::vector<double>& source, long start) {
  for (size_t i = 0; i < source.size(); ++i) {
    // The position is signed because events may begin before the item: with start -8000 the first
    // 8000 source samples are skipped. Samples past the end are dropped too.
    const long at = start + static_cast<long>(i);
    if (at >= 0 && at < static_cast<long>(out.size())) out[static_cast<size_t>(at)] += source[i];
  }
}

// ---- car -------------------------------------------------------------------

std::vector<double> CarRumble(Random& random, size_t warm, size_t count, double fs) {
  // Each filter keeps its own memory, so the two equal low-passes need separate objects. In series
  // they fall twice as steeply above 160 Hz as one would.
  Biquad high = HighPass(25, 0.7, fs);
  Biquad low1 = LowPass(160, 0.6, fs);
  Biquad low2 = LowPass(160, 0.6, fs);
  std::vector<double> out(count);
  for (size_t i = 0; i < warm + count; ++i) {
    const double y = Filter(low2, Filter(low1, Filter(high, Gaussian(random))));
    // The warm-up samples run through the filters but are not kept, so the start-up transient
    // stays out of the item.
    if (i >= warm) out[i - warm] = y;
  }
  return out;
}

std::vector<double> CarRoar(Random& random, size_t warm, size_t count, double fs) {
  Biquad high = HighPass(40, 0.7, fs);
  // A one-pole filter falls more gently than the rumble's pair, which leaves some energy well
  // above 450 Hz.
  OnePole low = MakeOnePole(450, fs);
  std::vector<double> out(count);
  for (size_t i = 0; i < warm + count; ++i) {
    const double y = Smooth(low, Filter(high, Gaussian(random)));
    if (i >= warm) out[i - warm] = y;
  }
  return out;
}

std::vector<double> CarHiss(Random& random, size_t warm, size_t count, double fs) {
  Biquad band = BandPass(1800, 0.7, fs);
  std::vector<double> out(count);
  for (size_t i = 0; i < warm + count; ++i) {
    const double y = Filter(band, Gaussian(random));
    if (i >= warm) out[i - warm] = y;
  }
  return out;
}

std::vector<double> CarEngine(Random& random, size_t count, double fs) {
  // Orders of the firing frequency and their relative amplitudes.
  constexpr int kOrders = 8;
  constexpr double kOrder[kOrders] = {0.5, 1, 1.5, 2, 3, 4, 5, 6};
  constexpr double kAmplitude[kOrders] = {0.25, 1.0, 0.3, 0.6, 0.35, 0.22, 0.14, 0.09};
  // With the 4 % drift below, the highest order reaches 6 * 44 * 1.04, about 275 Hz. No warm-up is
  // needed, as there is no filter to settle.
  const double firing = Uniform(random, 28, 44);
  const SlowWave drift = MakeSlowWave(random, 0.02, 0.1);
  SlowWave swell[kOrders];
  double phase[kOrders];
  for (int k = 0; k < kOrders; ++k) {
    swell[k] = MakeSlowWave(random, 0.05, 0.3);
    phase[k] = Uniform(random, 0, 2 * kPi);
  }
  std::vector<double> out(count);
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / fs;
    const double f = firing * (1 + 0.04 * WaveAt(drift, t));
    double y = 0;
    for (int k = 0; k < kOrders; ++k) {
      // The phase is summed step by step so that the drifting frequency bends the tone smoothly;
      // computing it as frequency times time would add phase swings that grow with t.
      phase[k] += 2 * kPi * kOrder[k] * f / fs;
      // One subtraction is enough because a step is far below a full turn: at most about 0.22
      // radians at 8000 Hz.
      if (phase[k] > 2 * kPi) phase[k] -= 2 * kPi;
      // Each order swells on its own between 0.7 and 1.3 times its amplitude.
      y += kAmplitude[k] * (1 + 0.3 * WaveAt(swell[k], t)) * std::sin(phase[k]);
    }
    out[i] = y;
  }
  return out;
}

// ---- street ----------------------------------------------------------------

std::vector<double> StreetRumble(Random& random, size_t warm, size_t count, double fs) {
  Biquad high = HighPass(30, 0.7, fs);
  Biquad low = LowPass(220, 0.7, fs);
  OnePole mid = MakeOnePole(700, fs);
  const SlowWave flow = MakeSlowWave(random, 0.03, 0.2);
  std::vector<double> out(count);
  for (size_t i = 0; i < warm + count; ++i) {
    const double deep = Filter(low, Filter(high, Gaussian(random)));
    // A second, independent draw, so that the upper band does not follow the deep one.
    const double upper = Smooth(mid, Gaussian(random));
    if (i >= warm) {
      const double t = static_cast<double>(i - warm) / fs;
      // The factor moves between 0.5 and 1, so the traffic swells and ebbs but never stops.
      out[i - warm] = (deep + 0.12 * upper) * (0.75 + 0.25 * WaveAt(flow, t));
    }
  }
  return out;
}

// One distant synthetic talker: syllables of a pulse train through two
// formant resonators, with pauses between words.
std::vector<double> BabbleTalker(Random& random, size_t count, double fs) {
  const bool high = Uniform(random) < 0.5;
  const double pitch = high ? Uniform(random, 170, 240) : Uniform(random, 90, 140);
  std::vector<double> out(count, 0.0);
  Biquad f1 = BandPass(500, 5, fs);
  Biquad f2 = BandPass(1500, 8, fs);
  OnePole tilt = MakeOnePole(900, fs);
  double pulsePhase = Uniform(random);
  // A random start within the first half second keeps the talkers from beginning together; the
  // samples before it stay zero.
  size_t at = static_cast<size_t>(Uniform(random, 0, 0.5) * fs);
  while (at < count) {
    const size_t length = static_cast<size_t>(Uniform(random, 0.12, 0.28) * fs);
    // Only the coefficients change from syllable to syllable. The filter memory runs on, where a
    // fresh filter would cut off the ringing.
    Retune(f1, BandPass(Uniform(random, 300, 850), 5, fs));
    Retune(f2, BandPass(Uniform(random, 850, 2300), 8, fs));
    const double f0 = pitch * Uniform(random, 0.9, 1.1);
    const bool voiced = Uniform(random) < 0.8;
    for (size_t i = 0; i < length && at + i < count; ++i) {
      // The phase counts pitch periods: at 100 Hz and 8000 Hz it grows by 0.0125, which gives a
      // pulse every 80 samples. It also advances in unvoiced syllables, which get only the weak
      // noise.
      pulsePhase += f0 / fs;
      double source = 0.05 * Gaussian(random);
      if (voiced && pulsePhase >= 1) source += 1.0;
      // Subtracting one, not resetting to zero, keeps the fraction left over and so the average
      // pitch exact.
      if (pulsePhase >= 1) pulsePhase -= 1;
      const double shaped = Smooth(tilt, source);
      const double envelope = std::sin(kPi * static_cast<double>(i) / static_cast<double>(length));
      // The squared sine is zero at the start and close to zero at the end of a syllable, so
      // neighbours join without a click. Syllables never overlap within one talker, so plain
      // assignment is enough.
      out[at + i] = envelope * envelope * (Filter(f1, shaped) + 0.6 * Filter(f2, shaped));
    }
    at += length;
    if (Uniform(random) < 0.15) at += static_cast<size_t>(Uniform(random, 0.2, 0.8) * fs);
  }
  return out;
}

std::vector<double> Babble(Random& random, size_t count, double fs) {
  constexpr int kTalkers = 7;
  std::vector<double> sum(count, 0.0);
  for (int talker = 0; talker < kTalkers; ++talker) {
    std::vector<double> voice = BabbleTalker(random, count, fs);
    // The RMS includes the pauses, so a talker with long pauses gets louder syllables.
    ScaleToRms(voice, Uniform(random, 0.5, 1.0));
    for (size_t i = 0; i < count; ++i) sum[i] += voice[i];
  }
  OnePole distance = MakeOnePole(1500, fs);
  for (double& v : sum) v = Smooth(distance, v);
  return sum;
}

// A vehicle passing: a band of noise that swells and fades over `seconds`,
// its centre falling as the vehicle goes by.
std::vector<double> PassBy(Random& random, double seconds, double fs) {
  const size_t length = static_cast<size_t>(seconds * fs);
  const double centre = static_cast<double>(length) / 2;
  // A sixth of the length makes u run from -3 to 3 over the event: 3 s at 8000 Hz gives length
  // 24000, centre 12000 and tau 4000.
  const double tau = static_cast<double>(length) / 6;
  const double middleHz = Uniform(random, 250, 450);
  Biquad band = BandPass(middleHz, 1.0, fs);
  Biquad body = LowPass(120, 0.7, fs);
  std::vector<double> out(length);
  for (size_t i = 0; i < length; ++i) {
    const double u = (static_cast<double>(i) - centre) / tau;
    // The centre slides from about 1.3 to 0.7 times middleHz, for example from 519 to 281 Hz
    // around 400. The filter is redesigned only every 32 samples, 4 ms at 8000 Hz, and keeps its
    // memory.
    if (i % 32 == 0) Retune(band, BandPass(middleHz * (1 - 0.3 * std::tanh(u)), 1.0, fs));
    // The bell 1 / (1 + u * u) is still 0.1 at the ends; this window brings it down to zero there,
    // so the event does not start or stop with a click.
    const double window = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(length));
    const double source = Gaussian(random);
    out[i] = window / (1 + u * u) * (Filter(band, source) + 0.8 * Filter(body, source));
  }
  // Loudness set on the loudest part, around the moment of passing.
  const double loud = Rms(out, static_cast<size_t>(centre - tau), static_cast<size_t>(centre + tau));
  // The street rumble has an RMS of 1, so the passing vehicle peaks at 2 to 3.5 times that. The
  // test avoids dividing by zero for a silent event.
  const double gain = Uniform(random, 2.0, 3.5) / (loud > 0 ? loud : 1);
  for (double& v : out) v *= gain;
  return out;
}

// A two-tone horn with its harmonics.
std::vector<double> Horn(Random& random, double seconds, double fs) {
  const size_t length = static_cast<size_t>(seconds * fs);
  const double f = Uniform(random, 330, 480);
  const double ramp = 0.015 * fs;
  const double gain = Uniform(random, 1.0, 2.0);
  std::vector<double> out(length);
  for (size_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / fs;
    double y = 0;
    // The highest partial is 6 * 1.26 * 480, about 3629 Hz, which stays below half of an 8000 Hz
    // sampling rate. More harmonics or a lower rate would fold back.
    for (int k = 1; k <= 6; ++k) {
      y += (std::sin(2 * kPi * k * f * t) + std::sin(2 * kPi * k * 1.26 * f * t)) / k;
    }
    const double fromStart = static_cast<double>(i) / ramp;
    const double toEnd = static_cast<double>(length - i) / ramp;
    // Linear fades of 15 ms, 120 samples at 8000 Hz, prevent clicks. The shortest horn the street
    // noise asks for lasts 0.25 s, so the two fades do not meet.
    const double edge = std::fmin(1.0, std::fmin(fromStart, toEnd));
    out[i] = gain * 0.35 * edge * y;
  }
  return out;
}

// A few short impacts: something dropped, a door, footsteps on a kerb.
std::vector<double> Clatter(Random& random, double fs) {
  // Uniform stays below 1, so the cast gives 0 to 4 and the event has 2 to 6 impacts.
  const int impacts = 2 + static_cast<int>(Uniform(random) * 5);
  std::vector<double> gaps;
  double total = 0;
  for (int k = 0; k < impacts; ++k) {
    // Stores the start time of each impact from the beginning of the event, not the gap before it;
    // the first is 0.
    gaps.push_back(total);
    total += Uniform(random, 0.06, 0.25);
  }
  // The extra 0.2 s leaves room for the last burst, which lasts 0.12 s.
  const size_t length = static_cast<size_t>((total + 0.2) * fs);
  std::vector<double> out(length, 0.0);
  Biquad high = HighPass(800, 0.7, fs);
  const double gain = Uniform(random, 1.5, 3.0);
  for (int k = 0; k < impacts; ++k) {
    const size_t start = static_cast<size_t>(gaps[static_cast<size_t>(k)] * fs);
    const double strength = gain * Uniform(random, 0.5, 1.0);
    for (size_t i = 0; i < static_cast<size_t>(0.12 * fs) && start + i < length; ++i) {
      // Added, not assigned, because impacts can be 0.06 s apart and then overlap. After 0.12 s
      // the decay has reached exp(-6), about 0.0025, so the cut is hardly audible.
      out[start + i] += strength * std::exp(-static_cast<double>(i) / (0.02 * fs)) * Gaussian(random);
    }
  }
  for (double& v : out) v = 2.0 * Filter(high, v);
  return out;
}

}  // namespace

// Second-order low-pass with gain one at 0 Hz and gain q at the cutoff. The cutoff must lie
// between 0 and half the sampling rate: above that sin(w) is negative, a2 exceeds 1 in magnitude
// and the output grows without bound. Dividing by a0 here spares Filter the division.
Biquad LowPass(double cutoffHz, double q, double samplingRate) {
  const double w = 2 * kPi * cutoffHz / samplingRate;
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

// Same denominator as the low-pass, but the b coefficients sum to zero: a constant input is
// removed, and the gain is one at half the sampling rate.
Biquad HighPass(double cutoffHz, double q, double samplingRate) {
  const double w = 2 * kPi * cutoffHz / samplingRate;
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

// Gain one at the centre whatever q is, and zero at 0 Hz and at half the sampling rate. A larger q
// narrows the band: 5 at 500 Hz gives roughly 100 Hz.
Biquad BandPass(double centreHz, double q, double samplingRate) {
  const double w = 2 * kPi * centreHz / samplingRate;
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

// Leaves x1, x2, y1 and y2 alone, so a filter can be retuned in the middle of a signal.
void Retune(Biquad& filter, const Biquad& design) {
  filter.b0 = design.b0;
  filter.b1 = design.b1;
  filter.b2 = design.b2;
  filter.a1 = design.a1;
  filter.a2 = design.a2;
}

double Filter(Biquad& f, double x) {
  const double y = f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 - f.a1 * f.y1 - f.a2 * f.y2;
  // The older values must be moved before the newer ones are overwritten, or both slots would hold
  // the same sample.
  f.x2 = f.x1;
  f.x1 = x;
  f.y2 = f.y1;
  f.y1 = y;
  return y;
}

std::vector<double> CarNoise(uint64_t seed, size_t count, double samplingRate) {
  const size_t warm = static_cast<size_t>(kWarmUpSeconds * samplingRate);
  // All components draw from this one generator in turn, so their order is part of the result. A
  // larger count also shifts where the later components start; a longer item is therefore not a
  // continuation of a shorter one.
  Random random = MakeRandom(seed, "car");
  std::vector<double> rumble = CarRumble(random, warm, count, samplingRate);
  std::vector<double> roar = CarRoar(random, warm, count, samplingRate);
  std::vector<double> hiss = CarHiss(random, warm, count, samplingRate);
  std::vector<double> engine = CarEngine(random, count, samplingRate);
  // The filters leave the components at unrelated levels, so each is set before mixing; the hiss
  // ends up about 28 dB below the rumble.
  ScaleToRms(rumble, 1.0);
  ScaleToRms(engine, 0.6);
  ScaleToRms(roar, 0.3);
  ScaleToRms(hiss, 0.04);
  std::vector<double> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = rumble[i] + engine[i] + roar[i] + hiss[i];
  return out;
}

std::vector<double> StreetNoise(uint64_t seed, size_t count, double samplingRate) {
  const size_t warm = static_cast<size_t>(kWarmUpSeconds * samplingRate);
  Random random = MakeRandom(seed, "street");
  std::vector<double> out = StreetRumble(random, warm, count, samplingRate);
  ScaleToRms(out, 1.0);
  std::vector<double> babble = Babble(random, count, samplingRate);
  ScaleToRms(babble, 0.35);
  for (size_t i = 0; i < count; ++i) out[i] += babble[i];

  // Events as a Poisson process, about one every 4.5 s; one may already be
  // under way when the item starts.
  const double seconds = static_cast<double>(count) / samplingRate;
  // Starts 3 s early so that an event can already be running. Uniform is below 1, so the logarithm
  // never sees zero. A draw of 0.5 gives a wait of 3.12 s and a first event at 0.12 s.
  double t = -3.0 - std::log(1.0 - Uniform(random)) * 4.5;
  while (t < seconds) {
    const double kind = Uniform(random);
    // A plain cast would round negative times towards zero; floor rounds down on both sides of the
    // item's start.
    const long start = static_cast<long>(std::floor(t * samplingRate));
    if (kind < 0.55) {
      AddAt(out, PassBy(random, Uniform(random, 2.5, 5.0), samplingRate), start);
    } else if (kind < 0.70) {
      AddAt(out, Horn(random, Uniform(random, 0.25, 0.7), samplingRate), start);
    } else {
      AddAt(out, Clatter(random, samplingRate), start);
    }
    // The wait counts from the start of the last event, not from its end, so events may overlap.
    t += -std::log(1.0 - Uniform(random)) * 4.5;
  }
  return out;
}

std::vector<double> MakeNoise(NoiseKind kind, uint64_t seed, size_t count, double samplingRate) {
  return kind == NoiseKind::kCar ? CarNoise(seed, count, samplingRate) : StreetNoise(seed, count, samplingRate);
}

}  // namespace korvidal::demo_db
