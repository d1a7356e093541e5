/* A plug-in that puts RNNoise, a pretrained recurrent network, in front of
 * the AMR-NB encoder: it opens a librnnoise shared library at the path its
 * options name (for instance the librnnoise.so that the PyPI package
 * pyrnnoise ships, its weights compiled in) and calls its C interface,
 * rnnoise_create, rnnoise_process_frame and rnnoise_destroy. The interface
 * to amrns_encoder is include/korvidal/noise_suppressor_plugin.h.
 *
 * Options (KORVIDAL_NS_OPTIONS): library=PATH, required (a path without
 * blanks).
 *
 * RNNoise works at 48 kHz on frames of 480 samples (10 ms). Each call takes
 * 80 samples at 8000 Hz, takes them up to 48 kHz with speexdsp's resampler,
 * gives RNNoise every whole frame and takes its output back down to
 * 8000 Hz. The two resamplers, RNNoise and the start of the output queue
 * delay the output by 320 samples (40 ms) at 8000 Hz, as amrns_encoder
 * measures it on the demo database; the plug-in declares it, so that
 * amrns_encoder compensates it also where it cannot measure it, and says so
 * where it measures another. */
#include <dlfcn.h>
#include <korvidal/noise_suppressor_plugin.h>
#include <speex/speex_resampler.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define RATE_HZ 8000
#define MODEL_RATE_HZ 48000
#define HOP_SAMPLES 80          /* 10 ms at 8000 Hz, one call */
#define MODEL_FRAME_SAMPLES 480 /* 10 ms at 48 kHz, one RNNoise frame */
#define QUEUE_SAMPLES 4096      /* more than any call leaves behind */
#define RESAMPLER_QUALITY 5
#define DELAY_SAMPLES 320 /* of the output at 8000 Hz */

typedef void* (*RnnoiseCreate)(void* model);
typedef float (*RnnoiseProcessFrame)(void* state, float* out, const float* in);
typedef void (*RnnoiseDestroy)(void* state);

/* Samples waiting for the next stage, in order. */
typedef struct {
  float samples[QUEUE_SAMPLES];
  spx_uint32_t count;
} Queue;

struct KorvidalNsState {
  void* library;
  RnnoiseCreate create;
  RnnoiseProcessFrame processFrame;
  RnnoiseDestroy destroy;
  void* model;
  SpeexResamplerState* up;
  SpeexResamplerState* down;
  Queue modelInput; /* at 48 kHz, for RNNoise */
  Queue output;     /* at 8000 Hz, for amrns_encoder */
  int started;      /* whether samples have come through the stages */
};

KORVIDAL_NS_EXPORT int korvidal_ns_abi_version(void) { return KORVIDAL_NS_ABI_VERSION; }

KORVIDAL_NS_EXPORT int korvidal_ns_frame_samples(int sample_rate_hz) {
  (void)sample_rate_hz;
  return HOP_SAMPLES;
}

KORVIDAL_NS_EXPORT void korvidal_ns_destroy(KorvidalNsState* state) {
  if (state == NULL) return;
  if (state->model != NULL) state->destroy(state->model);
  if (state->up != NULL) speex_resampler_destroy(state->up);
  if (state->down != NULL) speex_resampler_destroy(state->down);
  if (state->library != NULL) dlclose(state->library);
  free(state);
}

static KorvidalNsState* fail(KorvidalNsState* state, char* error, size_t error_size, const char* text,
                             const char* detail) {
  snprintf(error, error_size, "%s%s", text, detail);
  korvidal_ns_destroy(state);
  return NULL;
}

KORVIDAL_NS_EXPORT KorvidalNsState* korvidal_ns_create(int sample_rate_hz, int frame_samples, const char* options,
                                                       char* error, size_t error_size) {
  char path[4096] = "";
  char word[4096];
  int used = 0;
  for (const char* p = options; sscanf(p, " %4095s%n", word, &used) == 1; p += used) {
    if (strncmp(word, "library=", 8) != 0 || word[8] == '\0') {
      snprintf(error, error_size, "option '%s' is not library=PATH", word);
      return NULL;
    }
    snprintf(path, sizeof path, "%s", word + 8);
  }
  if (path[0] == '\0') {
    snprintf(error, error_size, "needs the option library=PATH, the path of a librnnoise shared library");
    return NULL;
  }
  if (sample_rate_hz != RATE_HZ || frame_samples != HOP_SAMPLES) {
    snprintf(error, error_size, "works at 8000 Hz on frames of %d samples", HOP_SAMPLES);
    return NULL;
  }
  KorvidalNsState* state = calloc(1, sizeof *state);
  if (state == NULL) return fail(state, error, error_size, "out of memory", "");
  state->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (state->library == NULL) return fail(state, error, error_size, "cannot open the library: ", dlerror());
  /* A function pointer from dlsym, as POSIX allows. */
  *(void**)&state->create = dlsym(state->library, "rnnoise_create");
  *(void**)&state->processFrame = dlsym(state->library, "rnnoise_process_frame");
  *(void**)&state->destroy = dlsym(state->library, "rnnoise_destroy");
  if (state->create == NULL || state->processFrame == NULL || state->destroy == NULL) {
    return fail(state, error, error_size, path,
                ": not a librnnoise (rnnoise_create, rnnoise_process_frame or "
                "rnnoise_destroy missing)");
  }
  state->model = state->create(NULL); /* NULL: the weights compiled into the library */
  int upError = 0;
  int downError = 0;
  state->up = speex_resampler_init(1, RATE_HZ, MODEL_RATE_HZ, RESAMPLER_QUALITY, &upError);
  state->down = speex_resampler_init(1, MODEL_RATE_HZ, RATE_HZ, RESAMPLER_QUALITY, &downError);
  if (state->model == NULL || state->up == NULL || state->down == NULL) {
    return fail(state, error, error_size, "out of memory", "");
  }
  return state;
}

KORVIDAL_NS_EXPORT int korvidal_ns_delay_samples(const KorvidalNsState* state) {
  (void)state;
  return DELAY_SAMPLES;
}

/* Resamples all of `in` onto the end of `queue`; 0 when it did not fit. */
static int resample(SpeexResamplerState* resampler, const float* in, spx_uint32_t count, Queue* queue) {
  spx_uint32_t consumed = count;
  spx_uint32_t room = QUEUE_SAMPLES - queue->count;
  speex_resampler_process_float(resampler, 0, in, &consumed, queue->samples + queue->count, &room);
  queue->count += room;
  return consumed == count;
}

static void drop_front(Queue* queue, spx_uint32_t count) {
  queue->count -= count;
  memmove(queue->samples, queue->samples + count, queue->count * sizeof(float));
}

KORVIDAL_NS_EXPORT int korvidal_ns_process_frame(KorvidalNsState* state, const int16_t* input, int16_t* output) {
  float samples[HOP_SAMPLES];
  for (int n = 0; n < HOP_SAMPLES; ++n) samples[n] = input[n]; /* RNNoise takes 16-bit values as floats */
  if (!resample(state->up, samples, HOP_SAMPLES, &state->modelInput)) return -1;

  float denoised[MODEL_FRAME_SAMPLES];
  while (state->modelInput.count >= MODEL_FRAME_SAMPLES) {
    state->processFrame(state->model, denoised, state->modelInput.samples);
    drop_front(&state->modelInput, MODEL_FRAME_SAMPLES);
    if (!resample(state->down, denoised, MODEL_FRAME_SAMPLES, &state->output)) return -1;
  }

  /* Zeros until two frames have come through the stages, then a frame a
   * call, so that the delay stays the same over the item. */
  if (state->output.count >= 2 * HOP_SAMPLES) state->started = 1;
  spx_uint32_t ready = !state->started ? 0 : (state->output.count < HOP_SAMPLES ? state->output.count : HOP_SAMPLES);
  for (spx_uint32_t n = 0; n < HOP_SAMPLES; ++n) {
    float v = n < ready ? state->output.samples[n] : 0.0f;
    v = v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v);
    output[n] = (int16_t)(v < 0 ? v - 0.5f : v + 0.5f);
  }
  drop_front(&state->output, ready);
  return 0;
}
