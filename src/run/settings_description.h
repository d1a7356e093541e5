// The programs' tables of settings as JSON, for the tools that are not
// written in C++ (the sweeps of the results tools) and for the man pages.
#pragma once

#include <string>

namespace korvidal {

// The "settings" array: korvidal's rows, then amrns_encoder's, each
// {"name", "program", "prefix", "default", "applies_to", "per_shard",
// "sweep"}. "prefix" is true for a family (the name ends in "_"); "default"
// is the value unset stands for, or null; "applies_to" null for every kind of
// suppressor, else the KORVIDAL_NS kinds it applies to; "per_shard" whether
// it may differ between the shards of one split; "sweep" null when a sweep
// file may set it, else the sweep file's key to use instead ("" for none).
std::string SettingsDescriptionJson();

// `description` (a JSON object, as the describe program writes it) with the
// "settings" array added as its last key, in the same form: two-space
// indentation and a final newline.
std::string WithSettingsDescription(const std::string& description);

}  // namespace korvidal
