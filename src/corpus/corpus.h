// The built-in test corpus: its folders, the corpus table, the enumerator
// that turns one table row into its base file names, the walk over a whole
// table, and the four files of an item.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "corpus/conditions.h"

namespace korvidal {

// Directory under which every file of the built-in corpus lies (32 characters);
// its length also sets the width of the report's file-name column.
inline constexpr char kCorpusRootDir[] = "C:\\cprog_c\\Kelvaron\\ns_amr\\hlabC";

// Directory of the codec chain's programs.
inline constexpr char kExecsDir[] = "C:\\cprog_c\\Kelvaron\\execs";

// The folder under the corpus root that holds the provenance of the kept
// decoded outputs.
inline constexpr char kProvenanceFolderName[] = "korvidal-provenance";

// The extensions of an item's four files.
inline constexpr char kCleanExtension[] = ".vaf";     // the clean speech
inline constexpr char kNoisyExtension[] = ".pre";     // the noisy codec input
inline constexpr char kAmrOutExtension[] = ".08m";    // the AMR-only decoded output
inline constexpr char kAmrNsOutExtension[] = ".08k";  // the AMR/NS decoded output

// The four file names of one corpus item, from its base name (a full path
// without extension).
struct ItemFiles {
  explicit ItemFiles(const std::string& baseName);
  // The files of the item whose clean file is `cleanFile` (which ends in
  // kCleanExtension).
  static ItemFiles OfCleanFile(const std::string& cleanFile);

  std::string base;
  std::string clean;     // base + ".vaf"
  std::string noisy;     // base + ".pre"
  std::string amrOut;    // base + ".08m"
  std::string amrNsOut;  // base + ".08k"
};

// One row of the corpus table: a family of speech files under one directory.
struct CorpusEntry {
  int32_t condition;  // index into kConditions; -1 ends the table
  const char* rootDir;
  const char* expId;   // written after "\exp"
  const char* labId;   // written after "\lab"
  const char* nsId;    // written after "\ns"
  const char* setId;   // between the number and the index of the last element
  int32_t firstIndex;  // first file index, inclusive
  int32_t lastIndex;   // last file index, inclusive
  int32_t indexWidth;  // minimum width of the index, blank-padded
  const char* suffix;  // written after "c" at the end of the name
};

// The built-in corpus: 24 rows and a terminator row whose condition is -1.
extern const CorpusEntry corpusTable[];

// State of one enumeration. A fresh enumerator is not started; asking it for
// a name before it was started on a row is a programming error (assertion).
struct CorpusEnumerator {
  const CorpusEntry* fileDesc = nullptr;  // row being enumerated
  int32_t namesReturned = 0;              // names returned since the start
  std::string name;                       // the name last returned
  char letter = 0;                        // ... and what it was built of: 'f' or 'm',
  int32_t number = 0;                     // 1 or 2,
  int32_t index = 0;                      // the file index
};

// Starts `enumerator` on `entry` and returns its first base name, or, with a
// null entry, returns the next name of the row it was started on. Returns null
// when the row has no (more) names. The name is a full path without extension,
// owned by the enumerator and valid until its next call.
const std::string* NextCorpusFileName(CorpusEnumerator& enumerator, const CorpusEntry* entry);

// The base name of one (letter, number, index) of a row, as the enumerator
// builds it.
std::string CorpusFileName(const CorpusEntry& entry, char letter, int number, int index);

// One item of a corpus table: its row and its base name with what it was
// built of.
struct CorpusItem {
  const CorpusEntry* row = nullptr;
  const std::string* baseName = nullptr;  // valid during the call that is given it
  char letter = 0;                        // 'f' or 'm'
  int32_t number = 0;                     // 1 or 2
  int32_t index = 0;                      // the file index
};

// Walks `table` up to its terminator row (condition -1) in table and
// enumeration order: `onRow` for each row before its items (also for a row
// without items), then `onItem` for each of them. Either returning false
// ends the walk, and WalkCorpus returns false; true after the whole table.
bool WalkCorpus(const CorpusEntry* table, const std::function<bool(const CorpusEntry&)>& onRow,
                const std::function<bool(const CorpusItem&)>& onItem);

}  // namespace korvidal
