/* An example noise suppressor plug-in for amrns_encoder: a Wiener gain per
 * frequency bin with a decision-directed a priori SNR, on 20 ms frames
 * windowed with a square-root Hann window, 50% overlap-add. Copy it to start
 * your own; the interface is include/korvidal/noise_suppressor_plugin.h.
 *
 * Options (KORVIDAL_NS_OPTIONS): floor_db=G, the lowest gain in dB, from -40
 * to 0 (default -15).
 *
 * Each call takes 80 new samples (10 ms), analyses the last 160, and gives
 * out the 80 samples that overlap-add has finished: the output lags the
 * input by 80 samples, which korvidal_ns_delay_samples declares.
 *
 * The transforms are kissfft's real FFT (libkissfft-dev; pkg-config
 * kissfft-float), set up once per instance. */
#include <kiss_fftr.h>
#include <korvidal/noise_suppressor_plugin.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define HOP_SAMPLES 80                /* 10 ms at 8000 Hz, one call */
#define WINDOW_SAMPLES 160            /* 20 ms analysed at a time */
#define BINS (WINDOW_SAMPLES / 2 + 1) /* 0 to 4000 Hz in 50 Hz steps */
#define INIT_FRAMES 10                /* the first 100 ms give the first noise estimate */

static const double kPi = 3.14159265358979323846;
static const double kSmoothing = 0.98;   /* decision-directed weight of the last frame's clean estimate */
static const double kNoiseRise = 1.002;  /* the noise estimate may grow 0.9 dB per second ... */
static const double kNoiseFollow = 0.05; /* ... and follows a lower power at once, smoothed */

struct KorvidalNsState {
  double floorGain;              /* the lowest gain, linear */
  double window[WINDOW_SAMPLES]; /* square-root periodic Hann: w[n]^2 + w[n + 80]^2 = 1 */
  kiss_fftr_cfg forward;         /* the 160-point real FFT ... */
  kiss_fftr_cfg inverse;         /* ... and its inverse (unscaled) */
  double input[WINDOW_SAMPLES];  /* the last 160 input samples, oldest first */
  double overlap[HOP_SAMPLES];   /* second half of the last synthesis frame */
  double noise[BINS];            /* noise power estimate per bin */
  double lastClean[BINS];        /* |G X|^2 of the last frame */
  int frames;                    /* frames seen */
};

KORVIDAL_NS_EXPORT int korvidal_ns_abi_version(void) { return KORVIDAL_NS_ABI_VERSION; }

KORVIDAL_NS_EXPORT int korvidal_ns_frame_samples(int sample_rate_hz) {
  (void)sample_rate_hz;
  return HOP_SAMPLES;
}

KORVIDAL_NS_EXPORT KorvidalNsState* korvidal_ns_create(int sample_rate_hz, int frame_samples, const char* options,
                                                       char* error, size_t error_size) {
  double floorDb = -15.0;
  char word[64];
  int used = 0;
  for (const char* p = options; sscanf(p, " %63s%n", word, &used) == 1; p += used) {
    char rest;
    if (sscanf(word, "floor_db=%lf%c", &floorDb, &rest) != 1 || floorDb < -40.0 || floorDb > 0.0) {
      snprintf(error, error_size, "option '%s' is not floor_db=G with G from -40 to 0", word);
      return NULL;
    }
  }
  if (sample_rate_hz != 8000 || frame_samples != HOP_SAMPLES) {
    snprintf(error, error_size, "works at 8000 Hz on frames of %d samples", HOP_SAMPLES);
    return NULL;
  }
  KorvidalNsState* state = calloc(1, sizeof *state);
  if (state != NULL) {
    state->forward = kiss_fftr_alloc(WINDOW_SAMPLES, 0, NULL, NULL);
    state->inverse = kiss_fftr_alloc(WINDOW_SAMPLES, 1, NULL, NULL);
  }
  if (state == NULL || state->forward == NULL || state->inverse == NULL) {
    korvidal_ns_destroy(state);
    snprintf(error, error_size, "out of memory");
    return NULL;
  }
  state->floorGain = pow(10.0, floorDb / 20.0);
  for (int n = 0; n < WINDOW_SAMPLES; ++n) state->window[n] = sqrt(0.5 * (1.0 - cos(2.0 * kPi * n / WINDOW_SAMPLES)));
  return state;
}

KORVIDAL_NS_EXPORT int korvidal_ns_delay_samples(const KorvidalNsState* state) {
  (void)state;
  return WINDOW_SAMPLES - HOP_SAMPLES;
}

KORVIDAL_NS_EXPORT int korvidal_ns_process_frame(KorvidalNsState* state, const int16_t* input, int16_t* output) {
  kiss_fft_scalar frame[WINDOW_SAMPLES];
  kiss_fft_cpx spectrum[BINS];

  /* The analysis frame: the last 160 samples, windowed. */
  memmove(state->input, state->input + HOP_SAMPLES, HOP_SAMPLES * sizeof(double));
  for (int n = 0; n < HOP_SAMPLES; ++n) state->input[HOP_SAMPLES + n] = input[n];
  for (int n = 0; n < WINDOW_SAMPLES; ++n) frame[n] = (kiss_fft_scalar)(state->window[n] * state->input[n]);

  /* X[k] = sum_n x[n] e^(-2 pi i k n / 160), k = 0 to 80: the half spectrum. */
  kiss_fftr(state->forward, frame, spectrum);

  /* Per bin: noise power N, a posteriori SNR P / N, a priori SNR
   *   xi = a * |G X|^2(last frame) / N + (1 - a) * max(P / N - 1, 0),
   * Wiener gain G = xi / (1 + xi), never below the floor. */
  for (int k = 0; k < BINS; ++k) {
    const double re = spectrum[k].r, im = spectrum[k].i;
    const double power = re * re + im * im;
    if (state->frames < INIT_FRAMES) {
      state->noise[k] += power / INIT_FRAMES;
    } else if (power < state->noise[k]) {
      state->noise[k] += kNoiseFollow * (power - state->noise[k]);
    } else {
      state->noise[k] *= kNoiseRise;
    }
    const double noise = state->noise[k] > 1e-3 ? state->noise[k] : 1e-3;
    const double posterior = power / noise - 1.0;
    const double prior =
        kSmoothing * state->lastClean[k] / noise + (1.0 - kSmoothing) * (posterior > 0 ? posterior : 0);
    double gain = prior / (1.0 + prior);
    if (gain < state->floorGain) gain = state->floorGain;
    spectrum[k].r = (kiss_fft_scalar)(gain * re);
    spectrum[k].i = (kiss_fft_scalar)(gain * im);
    state->lastClean[k] = gain * gain * power;
  }
  ++state->frames;

  /* x[n] = (1/160) sum_k X[k] e^(2 pi i k n / 160) over the whole, Hermitian
   * spectrum, windowed again and overlap-added. */
  kiss_fftri(state->inverse, spectrum, frame);
  for (int n = 0; n < HOP_SAMPLES; ++n) {
    const double value = floor(state->overlap[n] + state->window[n] * frame[n] / WINDOW_SAMPLES + 0.5);
    output[n] = (int16_t)(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
    state->overlap[n] = state->window[HOP_SAMPLES + n] * frame[HOP_SAMPLES + n] / WINDOW_SAMPLES;
  }
  return 0;
}

KORVIDAL_NS_EXPORT void korvidal_ns_destroy(KorvidalNsState* state) {
  if (state == NULL) return;
  kiss_fftr_free(state->forward);
  kiss_fftr_free(state->inverse);
  free(state);
}
