// What the demo database holds: one item per base name of the built-in corpus
// table, its target level and SNR from its condition, its talker and the
// sentences it speaks.
#pragma once

#include <string>
#include <vector>

#include "corpus/corpus.h"

namespace korvidal::corpus {

// Noise, SNR and active speech level of a condition.
struct ConditionTarget {
  NoiseKind noise = NoiseKind::kCar;
  double snrDb = 0.0;      // active speech level minus the noise's mean power level
  double levelDbov = 0.0;  // active speech level of the clean speech
};

// The target of `condition`, from its fields.
ConditionTarget TargetOf(const Condition& condition);

// Turns a Windows base name "C:\dir\file" into the path below the drive root,
// "dir/file": the drive letter and colon go, backslashes become '/'. Returns
// false for a name that does not start with a drive letter, a colon and a
// backslash.
bool DriveRelativePath(const std::string& windowsName, std::string& relativePath);

// One of the four talkers: the name's letter picks female or male, its number
// the talker. Voice, pitch and rate go to espeak-ng as they are.
struct Talker {
  std::string voice;         // espeak-ng voice with variant, e.g. "en-us+f2"
  int pitch = 50;            // espeak-ng -p, 0 to 99
  int wordsPerMinute = 160;  // espeak-ng -s
};

// The talker of letter 'f' or 'm' and number 1 or 2; false for any other.
bool TalkerFor(char letter, int number, Talker& talker);

// One file pair of the database.
struct ItemPlan {
  std::string windowsName;   // base name as the corpus enumerator returns it
  std::string relativePath;  // below the drive root, without extension
  int condition = 0;
  ConditionTarget target;
  const CorpusEntry* row = nullptr;
  char letter = 'f';
  int number = 1;
  int index = 0;
  // Experiment, set and index ("exp05a/s0/3"): the sentences spoken.
  std::string sentenceKey;
  // Sentence key and talker ("exp05a/s0/3/f1"): items with the same one speak
  // the same speech and differ only in condition.
  std::string recordingKey;
};

// Every item of the built-in corpus table, in table and enumeration order.
// Returns false and says why when a name cannot be understood.
bool PlanCorpusItems(std::vector<ItemPlan>& items, std::string& error);

// The sentences of a sentence text: one a line, blank lines and lines starting
// with '#' skipped, surrounding blanks trimmed.
std::vector<std::string> ParseSentenceText(const std::string& text);

// The sentence text kept in the repository (tools/database/sentences.txt),
// built into the program.
const char* BuiltInSentenceText();

// The order in which a recording tries sentences: `count` distinct indices
// into a pool of `poolSize` (all of them when count >= poolSize), chosen
// from the recording key alone, so every talker of an experiment, set and
// index speaks the same sentences.
std::vector<int> SentenceOrder(const std::string& sentenceKey, int poolSize, int count);

}  // namespace korvidal::corpus
