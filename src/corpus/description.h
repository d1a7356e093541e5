// The description of the corpus and the run as JSON, for the programs that
// are not written in C++ (the results tools read it).
#pragma once

#include <string>

namespace korvidal {

// One object, two-space indentation and a final newline, with these keys in
// order:
//   "report":     {"banner"}
//   "conditions": [{"name", "title", "description", "noise", "snr_db",
//                   "level_dbov", "amr_mode", "amr_kbps", "items"}, ...] in
//                 report order; "description" is the title after its heading
//   "groups":     [{"name", "kind", "title", "banner", "conditions": [names]}]
//   "corpus":     {"root", "execs": the folders below drive C: in order,
//                  "provenance_folder", "files": {"clean", "noisy", "amr",
//                  "amrns"}: an item's extensions}
//   "measures":   {"counts", "columns", "measures": the shown order}
//   "run_modes":  [{"number", and each capability of RunMode}, ...]
//   "protocol":   the noise suppressor service protocol's constants
std::string KorvidalDescriptionJson();

}  // namespace korvidal
