// The test conditions and the aggregate groups as JSON, for the programs
// that are not written in C++ (the results tools read it).
#pragma once

#include <string>

namespace korvidal {

// {"conditions": [{"name", "title", "description", "noise", "snr_db",
// "level_dbov", "amr_mode", "amr_kbps", "items"}, ...], "groups": [{"name",
// "conditions": [names]}, ...]}, in report order, two-space indentation and
// a final newline. "description" is the title after its heading.
std::string ConditionsDescriptionJson();

}  // namespace korvidal
