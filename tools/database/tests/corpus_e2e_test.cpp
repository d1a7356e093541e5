// End to end: the generator program writes a short demo database, the
// reference codec chain is installed beside it, and the evaluation program
// runs the whole corpus on it in run mode 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "corpus/corpus.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using korvidal::test::ProcessResult;
using korvidal::test::RunProcess;
using korvidal::test::TempDir;

// The value after "LABEL = " on the first line of `section` holding LABEL.
double ValueAfter(const std::string& section, const std::string& label) {
  const size_t at = section.find(label);
  if (at == std::string::npos) return std::nan("");
  const size_t equals = section.find('=', at);
  return std::strtod(section.c_str() + equals + 1, nullptr);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

ProcessResult Generate(const std::string& drive, const std::string& stamp, const std::string& workDir,
                       const std::string& seed = "5", const std::string& espeak = "espeak-ng") {
  return RunProcess({KORVIDAL_CORPUS_PROGRAM, "--drive-root", drive, "--seconds", "2", "--seed", seed, "--stamp", stamp,
                     "--reuse", "--espeak", espeak},
                    workDir);
}

// Generating the 364 items and running both codec chains on each takes most
// of a minute under the sanitizers; still well inside the suite's budget.
TEST(DemoEndToEnd, ShortDatabaseEvaluatesWithTheReferenceChain) {
  TempDir dir;
  const std::string drive = dir / "drive-c";
  const std::string stamp = dir / "database.stamp";
  const std::map<std::string, std::string> onDrive = {{"KORVIDAL_DRIVE_C", drive}};

  // Generated once, reused while the stamp and the files are there.
  ProcessResult made = Generate(drive, stamp, dir.path());
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_NE(made.out.find("wrote 364 items"), std::string::npos) << made.out;
  ProcessResult reused = Generate(drive, stamp, dir.path());
  ASSERT_EQ(reused.status, 0) << reused.err;
  EXPECT_NE(reused.out.find("up to date"), std::string::npos) << reused.out;

  // A run with other settings that fails half-way (the talker f1 cannot be
  // synthesised) has rewritten some items: it must leave no stamp that would
  // pass the mixed database off as the earlier one.
  const std::string brokenEspeak = dir / "espeak-without-f1";
  korvidal::test::WriteBytes(
      brokenEspeak, "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = en-us+f2 ] && exit 3; done\nexec espeak-ng \"$@\"\n");
  fs::permissions(brokenEspeak, fs::perms::owner_all);
  ProcessResult broken = Generate(drive, stamp, dir.path(), "6", brokenEspeak);
  EXPECT_EQ(broken.status, 1) << broken.out;
  EXPECT_FALSE(fs::exists(stamp));

  // Remade in full; an item's decoded outputs from before go with it.
  const std::string someBase =
      korvidal::test::UnderDrive(drive, korvidal::CorpusFileName(korvidal::corpusTable[5], 'm', 2, 4));
  ASSERT_TRUE(fs::remove(someBase + ".pre"));
  korvidal::test::WriteBytes(someBase + ".08m", "decoded from the earlier item");
  ProcessResult remade = Generate(drive, stamp, dir.path());
  ASSERT_EQ(remade.status, 0) << remade.err;
  EXPECT_NE(remade.out.find("wrote 364 items"), std::string::npos) << remade.out;
  EXPECT_TRUE(fs::exists(someBase + ".pre"));
  EXPECT_FALSE(fs::exists(someBase + ".08m"));

  ProcessResult installed = RunProcess(
      {"/bin/bash", KORVIDAL_SOURCE_DIR "/scripts/install-codec-chain.sh", KORVIDAL_BINARY_DIR}, dir.path(), onDrive);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

  const std::string runDir = dir / "run";
  fs::create_directories(runDir);
  const std::string report = dir / "Results.txt";
  ProcessResult run = RunProcess({KORVIDAL_PROGRAM, "3", report}, runDir, onDrive);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "") << "no codec or measure failed";
  const std::optional<std::string> text = korvidal::test::ReadBytes(report);
  ASSERT_TRUE(text.has_value());

  // One row per corpus item, in table order, with its ten fields. A 2 s item
  // may have no low-power frame; only a class without frames has no SNRI
  // (and with it the item's SNRI), never NPLR.
  std::vector<std::string> names;
  for (const korvidal::CorpusEntry* row = korvidal::corpusTable; row->condition >= 0; ++row) {
    korvidal::CorpusEnumerator enumerator;
    for (const std::string* name = korvidal::NextCorpusFileName(enumerator, row); name != nullptr;
         name = korvidal::NextCorpusFileName(enumerator, nullptr)) {
      names.push_back(*name + ".vaf");
    }
  }
  std::vector<std::string> rows;
  for (const std::string& line : Lines(*text)) {
    if (line.rfind(korvidal::kCorpusRootDir, 0) == 0) rows.push_back(line);
  }
  ASSERT_EQ(rows.size(), 364u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].substr(0, names[i].size()), names[i]);
    std::istringstream fields(rows[i].substr(names[i].size()));
    std::vector<std::string> f;
    for (std::string field; fields >> field;) f.push_back(field);
    ASSERT_EQ(f.size(), 10u) << rows[i];
    bool emptyClass = false;
    for (int c = 0; c < 3; ++c) {
      const bool empty = f[2 * c] == "0";
      emptyClass = emptyClass || empty;
      if (!empty) {
        EXPECT_NE(f[2 * c + 1], "nan") << rows[i];
      }
    }
    if (!emptyClass) {
      EXPECT_NE(f[7], "nan") << rows[i];
    }
    EXPECT_NE(f[9], "nan") << rows[i];
  }

  // The default suppressor gains SNR and takes noise power away in all three
  // aggregate groups.
  const char* const groups[] = {"AGGREGATE MEASURE FOR 4 CAR NOISE", "AGGREGATE MEASURE FOR 4 STREET NOISE",
                                "AGGREGATE MEASURE FOR 8 CONDITIONS"};
  for (const char* group : groups) {
    const size_t at = text->find(group);
    ASSERT_NE(at, std::string::npos) << group;
    const std::string section = text->substr(at, text->find("AGGREGATE", at + 10) - at);
    const double snri = ValueAfter(section, "SNRI   =");
    const double nplr = ValueAfter(section, "NPLR   =");
    EXPECT_GT(snri, 0.0) << group;
    EXPECT_LT(nplr, 0.0) << group;
  }

  // The run-mode-3 run deletes the decoded outputs it made.
  EXPECT_FALSE(fs::exists(korvidal::test::UnderDrive(drive, names[0].substr(0, names[0].size() - 4) + ".08k")));
}

// With neither --drive-root nor KORVIDAL_DRIVE_C, the default drive C is
// named on standard error before anything is written (here nothing is: the
// sentence file is missing); either setting keeps the line away.
TEST(CorpusProgram, SaysWhereTheCorpusGoesWhenNothingSaysWhereDriveCIs) {
  KORVIDAL_SKIP_ON_WINDOWS("drive C is the machine's own there");
  TempDir dir;
  const std::string missing = dir / "no-sentences.txt";
  const ProcessResult unset =
      RunProcess({KORVIDAL_CORPUS_PROGRAM, "--sentences", missing}, dir.path(), {}, std::nullopt, {"KORVIDAL_DRIVE_C"});
  EXPECT_EQ(unset.status, 1);
  EXPECT_EQ(unset.err,
            "korvidal-corpus: neither --drive-root nor KORVIDAL_DRIVE_C is given: the corpus goes under "
            "/mnt/c/cprog_c/Kelvaron/ns_amr/hlabC (drive C at /mnt/c)\n"
            "korvidal-corpus: cannot read sentence file " +
                missing + "\n");
  const ProcessResult set = RunProcess({KORVIDAL_CORPUS_PROGRAM, "--sentences", missing}, dir.path(),
                                       {{"KORVIDAL_DRIVE_C", dir / "drive-c"}});
  EXPECT_EQ(set.err, "korvidal-corpus: cannot read sentence file " + missing + "\n");
}

TEST(CorpusProgram, AnswersHelpAndRejectsBadCommandLinesInOneLineWithoutWritingAnything) {
  TempDir dir;
  const std::string drive = dir / "drive-c";
  const ProcessResult help = RunProcess({KORVIDAL_CORPUS_PROGRAM, "--drive-root", drive, "--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: korvidal-corpus", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_FALSE(fs::exists(drive));

  const std::vector<std::vector<std::string>> bad = {
      {"--seed", "1e3"},
      {"--seed", "-1"},
      {"--seed", "99999999999999999999"},
      {"--seed"},
      {"--seconds", "0"},
      {"--seconds", "2s"},
      {"--threads", "0"},
      {"--reuse"},
      {"--frobnicate", "1"},
      {"--noise", "bus=a.wav"},
      {"--noise", "car="},
      {"--noise", "a.wav"},
      {"--speech", "speech", "--espeak", "espeak-ng"},
      {"--speech", "speech", "--sentences", "s.txt"},
  };
  for (const std::vector<std::string>& arguments : bad) {
    std::vector<std::string> argv = {KORVIDAL_CORPUS_PROGRAM, "--drive-root", drive};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ProcessResult result = RunProcess(argv, dir.path());
    EXPECT_EQ(result.status, 2) << testing::PrintToString(arguments);
    EXPECT_EQ(result.err.rfind("korvidal-corpus: ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_FALSE(fs::exists(drive)) << arguments.front();
  }
}

}  // namespace
