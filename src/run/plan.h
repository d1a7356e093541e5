// The plan of a run: every item of the corpus (or of one shard of it) with
// its names, enumerated once, and the order of the report's sections and
// rows. Everything after the plan takes its planned items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corpus/corpus.h"

namespace korvidal {

// The temporary decoded outputs of run mode 3, in the working folder.
extern const char* const kAmrOutTemporary;    // "AMROut.tmp"
extern const char* const kAmrNsOutTemporary;  // "AMRNSOut.tmp"

// The file names of one base name in `runMode`.
struct CorpusFileNames {
  std::string baseName;          // the enumerator's name, without extension
  std::string cleanFile;         // base + ".vaf"
  std::string noisyFile;         // base + ".pre"
  std::string amrOutFile;        // base + ".08m" (run modes 2, 4), "AMROut.tmp" (3), empty (1)
  std::string amrNsOutFile;      // base + ".08k" (run modes 2, 4), "AMRNSOut.tmp" (3), empty (1)
  std::string keptAmrOutFile;    // base + ".08m" in every run mode: the AMR-only output kept beside the corpus
  std::string keptAmrNsOutFile;  // base + ".08k" in every run mode
};
CorpusFileNames CorpusFileNamesFor(int32_t runMode, const std::string& baseName);

// The items of one shard of a split of the corpus for a cluster: item i (in
// corpus order, from 0) belongs to shard i mod count, so that every shard
// holds items of every condition. The whole corpus is shard 0 of 1.
struct Shard {
  int32_t index = 0;
  int32_t count = 1;
};

struct PlannedItem {
  size_t position;      // in corpus order, from 0
  int32_t condition;    // index into kConditions
  std::string amrMode;  // the condition's mode: "MR122" or "MR59"
  CorpusFileNames names;
};

// What the report holds, in order: section headers and items. The whole
// corpus has a header for each table row whose condition is greater than
// the last one written, before that row's items (a row without items
// included); a shard has one before the first of its items of such a
// condition.
struct PlanStep {
  int32_t headerCondition;  // >= 0: the header of this condition's section
  size_t item;              // else: this index into EvaluationPlan::items
};
struct EvaluationPlan {
  std::vector<PlannedItem> items;
  std::vector<PlanStep> steps;
};

// The whole corpus of `table` in `runMode`.
EvaluationPlan PlanEvaluation(int32_t runMode, const CorpusEntry* table);

// The part of the whole corpus's plan `whole` that `shard` holds (`whole`
// itself for shard 0 of 1).
EvaluationPlan ShardOf(const EvaluationPlan& whole, const Shard& shard);

}  // namespace korvidal
