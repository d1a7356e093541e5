// Where amrns_encoder finds the files of its suppressor, for amrns_encoder
// itself and for whoever names the suppressor without running it (the run
// record's identity of the suppressor): the built-in plug-ins' file names
// and folder, and the words of a command template.
#pragma once

#include <string>
#include <vector>

namespace korvidal {

// The file names of the built-in plug-ins, which live in amrns_encoder's own
// folder (build/bin/ in the build tree, a folder the programs were copied
// to) or in an installed tree's lib/korvidal/ (kInstalledPluginFolder from
// the program's bin/).
#ifdef _WIN32
constexpr char kSpeexPluginFile[] = "korvidal_ns_speex.dll";
constexpr char kWebRtcPluginFile[] = "korvidal_ns_webrtc.dll";
#else
constexpr char kSpeexPluginFile[] = "korvidal_ns_speex.so";
constexpr char kWebRtcPluginFile[] = "korvidal_ns_webrtc.so";
#endif

// The built-in plug-ins' folder relative to an installed program's folder.
constexpr char kInstalledPluginFolder[] = "../lib/korvidal";

// Where the built-in plug-ins are for a program in `programFolder`: that
// folder when it holds them, else its kInstalledPluginFolder when that holds
// them, else `programFolder` (whose missing plug-in the load then names).
std::string BuiltInPluginFolder(const std::string& programFolder);

// The words of the command template `commandTemplate`, split at runs of
// blanks and tabs (no shell, no quoting).
std::vector<std::string> SplitCommandWords(const std::string& commandTemplate);

}  // namespace korvidal
