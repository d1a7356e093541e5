// The identity of the noise suppressor of a run's codec chain, as the run
// record and the provenance of the kept outputs name it: its kind, its name,
// the files that decide its output with their SHA-256, the settings that
// reach it, and one digest over them, so that a plug-in rebuilt at the same
// path, a command's edited script or other options tell apart the outputs
// and the measures they make.
//
// The files are found as amrns_encoder finds them, without running it:
//   built-in   korvidal_ns_speex / korvidal_ns_webrtc beside amrns_encoder
//              (symbolic links resolved) or in its installed lib/korvidal/
//   plug-in    plugin:PATH, a relative PATH in the run's folder
//   command    the program (its first word, looked up on PATH when it has
//              no '/') and every other word that names an existing file,
//              relative ones in the run's folder
//   service    one korvidal starts (KORVIDAL_NS_SERVICE_COMMAND, then also
//              with KORVIDAL_NS unset): its command's files, as a command's;
//              one at an address: none, what answers is the service's own
//              to say
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace korvidal {

// One file that decides the suppressor's output.
struct SuppressorFile {
  std::string path;    // its host path
  std::string sha256;  // empty when it is not there or cannot be read
};

struct SuppressorIdentity {
  std::string kind;  // "built-in", "plug-in", "command" or "service"
  std::string name;  // speex or webrtc; the plug-in's path as given; the command template; the service's
                     // command that korvidal starts, else its address
  std::vector<SuppressorFile> files;                         // in the order above
  std::vector<std::pair<std::string, std::string>> options;  // the settings that reach it, by name
  std::string digest;                                        // SuppressorDigest of the above

  bool Empty() const { return kind.empty(); }
};

// Where amrns_encoder will look for the suppressor's files.
struct SuppressorPlaces {
  std::string encoderFile;  // amrns_encoder's host path
  std::string runFolder;    // the run's folder (KORVIDAL_RUN_FOLDER), where relative paths lie
  std::string searchPath;   // PATH, where a command's program is looked up
};

// The suppressor that the KORVIDAL_NS* entries of `settings` ("NAME=value")
// choose, with its files hashed now. A KORVIDAL_NS that names no kind gives
// kind "unknown" with that name and no files.
SuppressorIdentity IdentifySuppressor(const std::vector<std::string>& settings, const SuppressorPlaces& places);

// SHA-256 (hex) over what decides the output, in a fixed order, one line
// each: "kind K", "name N", "file SHA256" per file ("file -" for one not
// there), "option NAME=VALUE" per option. The files' paths play no part, so
// that the same files elsewhere give the same digest.
std::string SuppressorDigest(const SuppressorIdentity& identity);

// The digest's short form, its first 12 hex digits.
std::string ShortDigest(const std::string& digest);

// What differs between the files of `made` and those found now in the same
// places, for messages: "plug-in PATH sha256 X, now Y" (12 hex digits; "none"
// for a file not there), one per changed file, joined by "; "; empty when no
// file changed.
std::string ChangedSuppressorFiles(const SuppressorIdentity& made);

}  // namespace korvidal
