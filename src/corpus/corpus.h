// The built-in test corpus: the corpus table and the enumerator that turns
// one table row into its base file names.
#pragma once

#include <cstdint>
#include <string>

#include "corpus/conditions.h"

namespace korvidal {

// Directory under which every file of the built-in corpus lies (32 characters);
// its length also sets the width of the report's file-name column.
extern const char* const kCorpusRootDir;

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

}  // namespace korvidal
