/* A plug-in for the tests of the plug-in route: a fixed gain, an added delay,
 * and each way a plug-in can go wrong, chosen by its options string:
 *   gain_db=G      gain in dB (default 0)
 *   delay=N        output delayed by N samples (0..4000, default 0)
 *   declare=D      what korvidal_ns_delay_samples says: "yes" (N, the
 *                  default), "no" (unknown) or a number of samples
 *   fail_create=1  create fails
 *   fail_frame=K   frame K (from 0) fails
 *   exit_frame=K   frame K (from 0) ends the process with exit(0)
 *   invert=1       the output inverted (the gain negative)
 * Built also with TEST_PLUGIN_ABI_VERSION set to another version, and with
 * TEST_PLUGIN_WITHOUT_DESTROY, for those two errors; and with
 * TEST_PLUGIN_DEFAULT_GAIN_DB set to another default gain, the same plug-in
 * rebuilt to give other output. */
#include <korvidal/noise_suppressor_plugin.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef TEST_PLUGIN_ABI_VERSION
#define TEST_PLUGIN_ABI_VERSION KORVIDAL_NS_ABI_VERSION
#endif

enum { kMaxDelaySamples = 4000 };

struct KorvidalNsState {
  double gain;                       /* linear */
  int delaySamples;                  /* added delay */
  int declaredSamples;               /* what the delay function returns */
  int failFrame;                     /* -1: none */
  int exitFrame;                     /* -1: none */
  int frame;                         /* frames processed */
  int frameSamples;                  /* per frame */
  int16_t history[kMaxDelaySamples]; /* ring of the last delaySamples input samples */
  int next;                          /* the oldest of them, replaced next */
};

KORVIDAL_NS_EXPORT int korvidal_ns_abi_version(void) { return TEST_PLUGIN_ABI_VERSION; }

KORVIDAL_NS_EXPORT int korvidal_ns_frame_samples(int sample_rate_hz) {
  (void)sample_rate_hz;
  return KORVIDAL_NS_ANY_FRAME_SAMPLES;
}

KORVIDAL_NS_EXPORT KorvidalNsState* korvidal_ns_create(int sample_rate_hz, int frame_samples, const char* options,
                                                       char* error, size_t error_size) {
#ifdef TEST_PLUGIN_DEFAULT_GAIN_DB
  double gainDb = TEST_PLUGIN_DEFAULT_GAIN_DB;
#else
  double gainDb = 0;
#endif
  int delay = 0, declared = -2, failFrame = -1, exitFrame = -1, failCreate = 0, invert = 0;
  char word[128];
  int used = 0;
  (void)sample_rate_hz;
  for (const char* p = options; sscanf(p, " %127s%n", word, &used) == 1; p += used) {
    if (sscanf(word, "gain_db=%lf", &gainDb) == 1) continue;
    if (sscanf(word, "delay=%d", &delay) == 1) continue;
    if (strcmp(word, "declare=yes") == 0) continue;
    if (strcmp(word, "declare=no") == 0) {
      declared = KORVIDAL_NS_DELAY_UNKNOWN;
      continue;
    }
    if (sscanf(word, "declare=%d", &declared) == 1) continue;
    if (sscanf(word, "fail_create=%d", &failCreate) == 1) continue;
    if (sscanf(word, "fail_frame=%d", &failFrame) == 1) continue;
    if (sscanf(word, "exit_frame=%d", &exitFrame) == 1) continue;
    if (sscanf(word, "invert=%d", &invert) == 1) continue;
    snprintf(error, error_size, "unknown option '%s'", word);
    return NULL;
  }
  if (failCreate) {
    snprintf(error, error_size, "told to fail\nsecond line");
    return NULL;
  }
  if (delay < 0 || delay > kMaxDelaySamples) {
    snprintf(error, error_size, "delay=%d is out of range", delay);
    return NULL;
  }
  KorvidalNsState* state = calloc(1, sizeof *state);
  if (state == NULL) return NULL;
  state->gain = (invert ? -1.0 : 1.0) * pow(10.0, gainDb / 20.0);
  state->delaySamples = delay;
  state->declaredSamples = declared == -2 ? delay : declared;
  state->failFrame = failFrame;
  state->exitFrame = exitFrame;
  state->frameSamples = frame_samples;
  return state;
}

KORVIDAL_NS_EXPORT int korvidal_ns_delay_samples(const KorvidalNsState* state) { return state->declaredSamples; }

/* output[i] = gain * input[i - delay], rounded, through the ring of the last
 * `delay` input samples. */
KORVIDAL_NS_EXPORT int korvidal_ns_process_frame(KorvidalNsState* state, const int16_t* input, int16_t* output) {
  if (state->frame == state->exitFrame) exit(0);
  if (state->frame++ == state->failFrame) return 7;
  for (int i = 0; i < state->frameSamples; ++i) {
    int16_t delayed = input[i];
    if (state->delaySamples > 0) {
      delayed = state->history[state->next];
      state->history[state->next] = input[i];
      state->next = (state->next + 1) % state->delaySamples;
    }
    double value = floor(state->gain * delayed + 0.5);
    output[i] = (int16_t)(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
  }
  return 0;
}

#ifndef TEST_PLUGIN_WITHOUT_DESTROY
KORVIDAL_NS_EXPORT void korvidal_ns_destroy(KorvidalNsState* state) { free(state); }
#endif
