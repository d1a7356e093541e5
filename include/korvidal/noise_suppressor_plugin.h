/* The C interface of a noise suppressor plug-in: a shared library that
 * amrns_encoder loads (KORVIDAL_NS=plugin:PATH) and puts in front of the
 * AMR-NB encoder. The two built-in suppressors (speexdsp, WebRTC) are
 * plug-ins of this interface too.
 *
 * A plug-in exports the six functions below with C linkage. amrns_encoder
 * calls them on one thread, in this order, once per corpus item:
 *
 *   korvidal_ns_abi_version()              must equal KORVIDAL_NS_ABI_VERSION
 *   korvidal_ns_frame_samples(8000)        the frame length the plug-in wants
 *   korvidal_ns_create(8000, frame, options, error, size)
 *   korvidal_ns_delay_samples(state)
 *   korvidal_ns_process_frame(state, in, out)   for every frame of the item
 *   korvidal_ns_destroy(state)
 *
 * Samples are 16-bit signed linear PCM, one channel, at the sample rate given
 * to create (8000 Hz). The input of an item is fed whole, frame after frame,
 * followed by zeros for the delay that amrns_encoder will compensate (the
 * declared one; 250 ms when it is unknown; N samples with
 * KORVIDAL_NS_DELAY=N), so that the end of the item comes out; the last frame
 * is padded with zeros. amrns_encoder drops that delay from the front of the
 * output, so that output sample i is compared with input sample i.
 *
 * Build a plug-in with this header on the include path, for example
 *   cc -shared -fPIC -O2 -I include my_ns.c -o my_ns.so -lm
 * and see examples/ for a complete one.
 */
#ifndef KORVIDAL_NOISE_SUPPRESSOR_PLUGIN_H
#define KORVIDAL_NOISE_SUPPRESSOR_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface. A plug-in returns the value it was built
 * with from korvidal_ns_abi_version(); amrns_encoder refuses a plug-in of
 * another version before it calls anything else. It changes whenever a
 * function below changes its name, its parameters or its meaning. */
#define KORVIDAL_NS_ABI_VERSION 1

/* korvidal_ns_frame_samples() returns this when the plug-in takes frames of
 * any length: amrns_encoder then feeds frames of 160 samples (20 ms, one
 * AMR-NB frame). */
#define KORVIDAL_NS_ANY_FRAME_SAMPLES 0

/* korvidal_ns_delay_samples() returns this when the plug-in does not know
 * its delay: amrns_encoder then measures it. */
#define KORVIDAL_NS_DELAY_UNKNOWN (-1)

/* Marks the six functions as exported from the shared library. */
#if defined(_WIN32)
#define KORVIDAL_NS_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define KORVIDAL_NS_EXPORT __attribute__((visibility("default")))
#else
#define KORVIDAL_NS_EXPORT
#endif

/* One suppressor instance: the plug-in defines the struct, amrns_encoder only
 * holds the pointer. */
typedef struct KorvidalNsState KorvidalNsState;

/* Returns KORVIDAL_NS_ABI_VERSION as the plug-in was compiled with it. */
KORVIDAL_NS_EXPORT int korvidal_ns_abi_version(void);

/* Returns the frame length in samples (> 0) that the plug-in processes at
 * `sample_rate_hz`, or KORVIDAL_NS_ANY_FRAME_SAMPLES.
 * sample_rate_hz: samples per second of the signal (8000). */
KORVIDAL_NS_EXPORT int korvidal_ns_frame_samples(int sample_rate_hz);

/* Creates a suppressor. Returns the new state, owned by the caller until it
 * is passed to korvidal_ns_destroy, or NULL on failure (a rate, a frame
 * length or an option it cannot take, or no memory), with a one-line reason
 * in `error`.
 * sample_rate_hz: samples per second of the signal (8000).
 * frame_samples:  samples of every frame that korvidal_ns_process_frame gets
 *                 (what korvidal_ns_frame_samples returned, or 160).
 * options:        NUL-terminated text of KORVIDAL_NS_OPTIONS, "" when unset;
 *                 borrowed for the call only; parse it here, once.
 * error:          caller-owned buffer of `error_size` bytes for the reason,
 *                 written (NUL-terminated, no line end) only when NULL is
 *                 returned.
 * error_size:     bytes at `error` (256). */
KORVIDAL_NS_EXPORT KorvidalNsState* korvidal_ns_create(int sample_rate_hz, int frame_samples, const char* options,
                                                       char* error, size_t error_size);

/* Returns the delay of the output in samples (>= 0): output sample i + delay
 * belongs to input sample i. KORVIDAL_NS_DELAY_UNKNOWN if not known. Any other
 * negative value, or more than 8000, fails the item.
 * state: from korvidal_ns_create; not changed. */
KORVIDAL_NS_EXPORT int korvidal_ns_delay_samples(const KorvidalNsState* state);

/* Suppresses the noise of one frame. Returns 0 on success, any other value
 * on failure (amrns_encoder then stops and fails the item).
 * state:  from korvidal_ns_create.
 * input:  frame_samples samples, caller-owned, read during the call only.
 * output: frame_samples samples, caller-owned, written during the call; it
 *         never overlaps `input`. */
KORVIDAL_NS_EXPORT int korvidal_ns_process_frame(KorvidalNsState* state, const int16_t* input, int16_t* output);

/* Frees everything the state holds. state: from korvidal_ns_create, or NULL
 * (nothing happens); never used again. */
KORVIDAL_NS_EXPORT void korvidal_ns_destroy(KorvidalNsState* state);

#ifdef __cplusplus
}
#endif

#endif /* KORVIDAL_NOISE_SUPPRESSOR_PLUGIN_H */
