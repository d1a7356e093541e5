// The built-in test corpus and its base-name enumerator.
#include "corpus/corpus.h"

#include <cassert>
#include <cstdio>

namespace korvidal {

// Turns rows of the corpus table into full base names and hands them, one item at a time, to a
// caller's functions. WalkCorpus starts one enumerator on each row in turn, and NextCorpusFileName
// keeps its place there as a count of names returned. CorpusFileName spells each name from the
// row's fields. ItemFiles then adds the extensions to a base name, or takes the clean one off to
// get back to it.
ItemFiles::ItemFiles(const std::string& baseName)
    : base(baseName),
      clean(baseName + kCleanExtension),
      noisy(baseName + kNoisyExtension),
      amrOut(baseName + kAmrOutExtension),
      amrNsOut(baseName + kAmrNsOutExtension) {}

ItemFiles ItemFiles::OfCleanFile(const std::string& cleanFile) {
  // sizeof counts the closing null too: 5 for ".vaf", less 1 gives 4.
  constexpr size_t kExtensionLength = sizeof kCleanExtension - 1;
  // The length is tested first, since the unsigned subtraction would wrap on a shorter name.
  assert(cleanFile.size() >= kExtensionLength &&
         cleanFile.compare(cleanFile.size() - kExtensionLength, kExtensionLength, kCleanExtension) == 0);
  return ItemFiles(cleanFile.substr(0, cleanFile.size() - kExtensionLength));
}

// Every built-in row lies under the same root, with nsId "xx" and index width 1.
#define KORVIDAL_ROW(condition, exp, lab, set, first, last, suffix) \
  { condition, kCorpusRootDir, exp, lab, "xx", set, first, last, 1, suffix }

// A row stands for 4 * (last - first + 1) items, as each index is used by f1, f2, m1 and m2. The
// five rows of condition 0 give 28 + 24 + 4 + 24 + 4 = 84, the itemCount in kConditions; change
// both together. The terminator must stay last, because WalkCorpus has no other way to find the
// end.
const CorpusEntry corpusTable[] = {
    KORVIDAL_ROW(0, "03a", "f", "s0", 1, 7, "19"),
    KORVIDAL_ROW(0, "05a", "c", "s0", 1, 6, "15"),
    KORVIDAL_ROW(0, "05a", "c", "s1", 2, 2, "15"),
    KORVIDAL_ROW(0, "10a", "c", "s0", 1, 6, "19"),
    KORVIDAL_ROW(0, "10a", "c", "s1", 3, 3, "19"),
    KORVIDAL_ROW(1, "04a", "c", "s0", 1, 6, "15"),
    KORVIDAL_ROW(1, "04a", "c", "s1", 2, 2, "15"),
    KORVIDAL_ROW(2, "05b", "c", "s0", 6, 9, "15"),
    KORVIDAL_ROW(2, "05b", "c", "s1", 0, 2, "15"),
    KORVIDAL_ROW(3, "04b", "c", "s0", 6, 9, "15"),
    KORVIDAL_ROW(3, "04b", "c", "s1", 0, 2, "15"),
    KORVIDAL_ROW(4, "03b", "f", "s0", 1, 7, "19"),
    KORVIDAL_ROW(4, "05a", "c", "s0", 1, 6, "21"),
    KORVIDAL_ROW(4, "05a", "c", "s1", 2, 2, "21"),
    KORVIDAL_ROW(5, "04a", "c", "s0", 1, 6, "21"),
    KORVIDAL_ROW(5, "04a", "c", "s1", 2, 2, "21"),
    KORVIDAL_ROW(6, "05b", "c", "s0", 6, 9, "21"),
    KORVIDAL_ROW(6, "05b", "c", "s1", 0, 2, "21"),
    KORVIDAL_ROW(7, "04b", "c", "s0", 6, 9, "21"),
    KORVIDAL_ROW(7, "04b", "c", "s1", 0, 2, "21"),
    KORVIDAL_ROW(8, "10a", "c", "s0", 1, 6, "13"),
    KORVIDAL_ROW(8, "10a", "c", "s1", 3, 3, "13"),
    KORVIDAL_ROW(9, "10a", "c", "s0", 1, 6, "25"),
    KORVIDAL_ROW(9, "10a", "c", "s1", 3, 3, "25"),
    {-1, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};
#undef KORVIDAL_ROW

namespace {

// The letter pair of every row: female talkers first, then male.
constexpr char kLetters[2] = {'f', 'm'};
constexpr int kNumbers[2] = {1, 2};

}  // namespace

// The first row with 'f', 1 and 1 gives the root followed by "\exp03a\labf\nsxx\f1s01c19".
std::string CorpusFileName(const CorpusEntry& entry, char letter, int number, int index) {
  std::string name = entry.rootDir;
  name += "\\exp";
  name += entry.expId;
  name += "\\lab";
  name += entry.labId;
  name += "\\ns";
  name += entry.nsId;
  name += '\\';
  name += letter;
  name += std::to_string(number);
  name += entry.setId;
  // The index in a field of indexWidth characters, as "%*d" prints it:
  // right-aligned and blank-padded, left-aligned for a negative width.
  const std::string digits = std::to_string(index);
  // Widened to 64 bits before the sign is changed, as the lowest int32_t has no positive
  // counterpart in 32 bits.
  const size_t width =
      static_cast<size_t>(entry.indexWidth < 0 ? -static_cast<int64_t>(entry.indexWidth) : entry.indexWidth);
  // An index longer than the field is never cut. Index 7 gets two blanks before it at width 3, and
  // two after it at width -3.
  const size_t padding = width > digits.size() ? width - digits.size() : 0;
  if (entry.indexWidth >= 0) name.append(padding, ' ');
  name += digits;
  if (entry.indexWidth < 0) name.append(padding, ' ');
  name += 'c';
  name += entry.suffix;
  return name;
}

const std::string* NextCorpusFileName(CorpusEnumerator& enumerator, const CorpusEntry* entry) {
  if (entry != nullptr) {
    enumerator.fileDesc = entry;
    enumerator.namesReturned = 0;
  }
  // The first call on a fresh enumerator must therefore pass a row.
  assert(enumerator.fileDesc);
  const CorpusEntry& row = *enumerator.fileDesc;

  // Walk letter, number and index from the beginning up to the position of
  // the next name; a row has at most a few dozen positions.
  int32_t position = 0;
  for (char letter : kLetters) {
    for (int number : kNumbers) {
      for (int32_t index = row.firstIndex; index <= row.lastIndex; ++index) {
        // With indexes 1 to 7, positions 0 to 6 are f1 and 7 to 13 are f2, so after 8 names the
        // next is f2 with index 2.
        if (position == enumerator.namesReturned) {
          enumerator.name = CorpusFileName(row, letter, number, index);
          enumerator.letter = letter;
          enumerator.number = number;
          enumerator.index = index;
          ++enumerator.namesReturned;
          return &enumerator.name;
        }
        ++position;
      }
    }
  }
  // The count stays at the row's total, so asking again gives null again. A row whose firstIndex
  // is above its lastIndex ends here on the first call.
  return nullptr;
}

bool WalkCorpus(const CorpusEntry* table, const std::function<bool(const CorpusEntry&)>& onRow,
                const std::function<bool(const CorpusItem&)>& onItem) {
  CorpusEnumerator enumerator;
  for (const CorpusEntry* row = table; row->condition != -1; ++row) {
    if (!onRow(*row)) return false;
    // Passing the row resets the count left by the row before; the null in the loop's step goes on
    // from there.
    for (const std::string* name = NextCorpusFileName(enumerator, row); name != nullptr;
         name = NextCorpusFileName(enumerator, nullptr)) {
      // The item points at the enumerator's own string, which the next step overwrites, so onItem
      // must copy a name it wants to keep.
      if (!onItem({row, name, enumerator.letter, enumerator.number, enumerator.index})) return false;
    }
  }
  return true;
}

}  // namespace korvidal
