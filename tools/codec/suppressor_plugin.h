// Loading noise suppressor plug-ins (include/korvidal/noise_suppressor_plugin.h)
// into amrns_encoder: dlopen on Linux, LoadLibrary on Windows; and where the
// built-in ones are.
#pragma once

#include <memory>
#include <string>

#include "console/suppressor_files.h"  // the built-in plug-ins' names and folder
#include "noise_suppressor.h"

namespace korvidal::codec {

// The folder of the running program's own file (symbolic links resolved),
// from /proc/self/exe (GetModuleFileName on Windows); false with a one-line
// `error` when it cannot be found.
bool ProgramFolder(std::string& folder, std::string& error);

// What a program that suppresses (amrns_encoder, korvidal-probe) gives its
// suppressors, as `lookup` finds its environment (main passes std::getenv):
// the built-in plug-ins found from the program's own folder ("" when it
// cannot be found), the command route's folder under TMPDIR (default /tmp),
// KORVIDAL_RUN_FOLDER and KORVIDAL_DELAY_LOG, `runner` and `interruptSignal`.
SuppressorContext ProgramSuppressorContext(const ProcessRunner& runner, const InterruptSignal* interruptSignal,
                                           const SuppressorSettings::Lookup& lookup);

// Loads the plug-in at `path` (a file path, never looked up on a library
// search path), checks its interface version, and creates one suppressor at
// `sampleRateHz` with `options`. On failure returns null with a one-line
// `error` that names the plug-in: cannot be loaded, lacks a function, has
// another interface version, asks for an impossible frame length, or fails
// to create (its own reason, a rejected option among them).
std::unique_ptr<NoiseSuppressor> LoadPluginSuppressor(const std::string& path, int sampleRateHz,
                                                      const std::string& options, std::string& error);

}  // namespace korvidal::codec
