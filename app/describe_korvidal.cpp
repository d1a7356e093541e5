// korvidal-describe FILE: writes the description of the core library's corpus
// and run (the conditions and groups, the corpus's folders and an item's
// files, the measures, the run modes, the service protocol's constants) as
// JSON to FILE, which the results tools read (run by the build).
#include <cstdio>
#include <string>

#include "corpus/description.h"
#include "run/settings_description.h"
#include "system/files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argc > 0 ? argv[0] : "korvidal-describe");
    return 2;
  }
  const std::string text = korvidal::WithSettingsDescription(korvidal::KorvidalDescriptionJson());
  std::string error;
  korvidal::WriteOptions options;
  options.throughTemporary = true;
  if (!korvidal::WriteFileBytes(argv[1], reinterpret_cast<const uint8_t*>(text.data()), text.size(), error, options)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
