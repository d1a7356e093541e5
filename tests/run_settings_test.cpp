// The KORVIDAL_* settings of a run: each value read, each value that is not
// valid refused with the line that names it, and the settings kept for the
// run record.
#include "run/run_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace korvidal {
namespace {

// Parses with the variables of `variables` as the environment.
bool Parse(const std::map<std::string, std::string>& variables, RunSettings& settings, std::string& error,
           const std::vector<std::string>& environment = {}) {
  // An unset variable gives null, while one set to nothing gives an empty string; the parser
  // treats the two differently. The pointer leads into the map, which outlives the parse.
  const DriveMap::Lookup lookup = [&variables](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
  return ParseRunSettings(lookup, environment, settings, error);
}

TEST(RunSettings, WithNothingSetAreTheDefaults) {
  RunSettings settings;
  // Set to something other than the default to show that parsing writes the defaults itself and
  // does not rely on a fresh object: 7 must come back as 1.
  settings.jobs = 7;
  std::string error;
  ASSERT_TRUE(Parse({}, settings, error));
  EXPECT_FALSE(settings.codecStatusIgnored);
  EXPECT_EQ(settings.codecTimeoutSeconds, 600.0);
  EXPECT_FALSE(settings.recordOff);
  EXPECT_EQ(settings.recordPath, "");
  EXPECT_EQ(settings.jobs, 1);
  // -1 means that the user chose neither on (1) nor off (0).
  EXPECT_EQ(settings.progress, -1);
  // Shard 0 of 1 is the whole run, so an unsharded run needs no special case.
  EXPECT_EQ(settings.shardIndex, 0);
  EXPECT_EQ(settings.shardCount, 1);
  EXPECT_FALSE(settings.reuseAmr);
  EXPECT_EQ(settings.outputsFolder, "");
  EXPECT_EQ(settings.nsService.commandTemplate, "");
  EXPECT_FALSE(settings.nsService.perWorker);
  EXPECT_EQ(settings.nsService.startTimeoutSeconds, 60.0);
  EXPECT_TRUE(settings.environment.empty());
}

// KORVIDAL_NS_SERVICE_COMMAND: split at blanks with {socket} kept, the route
// implied when KORVIDAL_NS is unset; a route or a service address of the
// user's beside it is refused with both settings named. Windows has no
// service route.
TEST(RunSettings, AServiceCommandWithItsSettings) {
  // Two blanks and a tab separate words here, so that splitting at single blanks would show up as
  // an empty or joined word in the word list checked below.
  const std::string command = "python3  -m korvidal.suppressor\tmy_ns:process --socket {socket}";
  struct Case {
    std::map<std::string, std::string> variables;
    const char* error;  // empty: accepted
  };
  // The refused cases cover a contradicting route, a second service address, a command without
  // {socket}, a command of blanks only, and bad values of the two settings that go with the
  // command. Those last two are refused even though no command is set.
  const Case cases[] = {
      {{{"KORVIDAL_NS_SERVICE_COMMAND", command}}, ""},
      {{{"KORVIDAL_NS_SERVICE_COMMAND", command}, {"KORVIDAL_NS", "service"}}, ""},
      {{{"KORVIDAL_NS_SERVICE_COMMAND", command}, {"KORVIDAL_NS", "speex"}},
       "KORVIDAL_NS_SERVICE_COMMAND starts a noise suppressor service, but KORVIDAL_NS is 'speex': set "
       "KORVIDAL_NS=service or unset it"},
      {{{"KORVIDAL_NS_SERVICE_COMMAND", command}, {"KORVIDAL_NS_SERVICE", "/tmp/ns.sock"}},
       "KORVIDAL_NS_SERVICE_COMMAND and KORVIDAL_NS_SERVICE are both set: korvidal hands the service it starts to the "
       "codecs itself; unset one of them"},
      {{{"KORVIDAL_NS_SERVICE_COMMAND", "python3 my_ns.py /tmp/ns.sock"}},
       "KORVIDAL_NS_SERVICE_COMMAND must be a command with {socket} where the service is to listen, not 'python3 "
       "my_ns.py /tmp/ns.sock'"},
      {{{"KORVIDAL_NS_SERVICE_COMMAND", "  "}},
       "KORVIDAL_NS_SERVICE_COMMAND must be a command with {socket} where the service is to listen, not '  '"},
      {{{"KORVIDAL_NS_SERVICE_INSTANCES", "each"}},
       "KORVIDAL_NS_SERVICE_INSTANCES must be 'run' (one service) or 'workers' (one per worker), not 'each'"},
      {{{"KORVIDAL_NS_SERVICE_START_TIMEOUT", "soon"}},
       "KORVIDAL_NS_SERVICE_START_TIMEOUT must be a number of seconds (0: no limit), not 'soon'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.variables));
    RunSettings settings;
    std::string error;
    std::string expected = c.error;
#ifdef _WIN32
    // On Windows this refusal comes before any other complaint about the command, so it replaces
    // the expected text even for the cases accepted elsewhere. Cases without a command keep their
    // own message.
    if (c.variables.count("KORVIDAL_NS_SERVICE_COMMAND") != 0) {
      expected =
          "KORVIDAL_NS_SERVICE_COMMAND is not available on Windows: the service route of amrns_encoder is Linux-only";
    }
#endif
    // An empty expected text stands for acceptance, and an accepted parse must also leave the
    // error empty.
    EXPECT_EQ(Parse(c.variables, settings, error), expected.empty());
    EXPECT_EQ(error, expected);
  }

  // One object serves all the parses below, so each of them must also overwrite what the one
  // before it left.
  RunSettings settings;
  std::string error;
  ASSERT_TRUE(Parse({{"KORVIDAL_NS_SERVICE_INSTANCES", "workers"}, {"KORVIDAL_NS_SERVICE_START_TIMEOUT", "2.5"}},
                    settings, error));
  EXPECT_TRUE(settings.nsService.perWorker);
  EXPECT_EQ(settings.nsService.startTimeoutSeconds, 2.5);
#ifndef _WIN32
  ASSERT_TRUE(Parse({{"KORVIDAL_NS_SERVICE_COMMAND", command}}, settings, error));
  // The template keeps the text exactly as given, blanks and tab included, while the words are
  // split from it. {socket} stays a placeholder in both.
  EXPECT_EQ(settings.nsService.commandTemplate, command);
  EXPECT_EQ(settings.nsService.commandWords, (std::vector<std::string>{"python3", "-m", "korvidal.suppressor",
                                                                       "my_ns:process", "--socket", "{socket}"}));
  // True because KORVIDAL_NS is unset and the route is implied by the command. In the next parse
  // the user names the route, so the flag must go back to false.
  EXPECT_TRUE(settings.nsService.setsRoute);
  ASSERT_TRUE(Parse({{"KORVIDAL_NS_SERVICE_COMMAND", command}, {"KORVIDAL_NS", "service"}}, settings, error));
  EXPECT_FALSE(settings.nsService.setsRoute);
#endif
}

TEST(RunSettings, ReadsEveryValueItTakes) {
  RunSettings settings;
  std::string error;
  ASSERT_TRUE(Parse({{"KORVIDAL_CODEC_STATUS", "ignore"},
                     {"KORVIDAL_CODEC_TIMEOUT", "0.5"},
                     {"KORVIDAL_RECORD", "off"},
                     {"KORVIDAL_JOBS", "auto"},
                     {"KORVIDAL_PROGRESS", "0"},
                     {"KORVIDAL_SHARD", "2/3"},
                     {"KORVIDAL_REUSE_AMR", "1"}},
                    settings, error))
      << error;
  EXPECT_TRUE(settings.codecStatusIgnored);
  EXPECT_EQ(settings.codecTimeoutSeconds, 0.5);
  EXPECT_TRUE(settings.recordOff);
  // 0 stands for "auto"; WorkersFor later turns it into a number based on the cores.
  EXPECT_EQ(settings.jobs, 0);
  EXPECT_EQ(settings.progress, 0);
  // Shards count from 0, so 2/3 is the last of three and 3/3 is refused.
  EXPECT_EQ(settings.shardIndex, 2);
  EXPECT_EQ(settings.shardCount, 3);
  EXPECT_TRUE(settings.reuseAmr);

  // Parsed into the same object after "off": recordOff must be cleared again, or the path given
  // here would go with a record that is switched off.
  ASSERT_TRUE(Parse({{"KORVIDAL_RECORD", "/tmp/run.json"}, {"KORVIDAL_JOBS", "12"}, {"KORVIDAL_PROGRESS", "1"}},
                    settings, error));
  EXPECT_FALSE(settings.recordOff);
  EXPECT_EQ(settings.recordPath, "/tmp/run.json");
  EXPECT_EQ(settings.jobs, 12);
  EXPECT_EQ(settings.progress, 1);
}

TEST(RunSettings, AValueThatIsNotValidIsNamedInOneLine) {
  // Values that a lenient number parser would take are refused too: an exponent (1e3), a sign (+2,
  // -1/2) and a worker count too large to accept. An empty value is an error and not the same as
  // unset, and for shards both I = N and N = 0 are out of range.
  const struct {
    const char* variable;
    const char* value;
    const char* error;
  } cases[] = {
      {"KORVIDAL_DRIVE_D", "", "KORVIDAL_DRIVE_D is empty: set it to the folder of drive D: or unset it"},
      {"KORVIDAL_CODEC_STATUS", "keep", "KORVIDAL_CODEC_STATUS must be 'ignore' or unset, not 'keep'"},
      {"KORVIDAL_CODEC_TIMEOUT", "-1", "KORVIDAL_CODEC_TIMEOUT must be a number of seconds (0: no limit), not '-1'"},
      {"KORVIDAL_CODEC_TIMEOUT", "1e3", "KORVIDAL_CODEC_TIMEOUT must be a number of seconds (0: no limit), not '1e3'"},
      {"KORVIDAL_RECORD", "", "KORVIDAL_RECORD is empty: give the run record's path, or 'off', or unset it"},
      {"KORVIDAL_JOBS", "0", "KORVIDAL_JOBS must be a number of workers from 1 up, or 'auto', not '0'"},
      {"KORVIDAL_JOBS", "1000000000",
       "KORVIDAL_JOBS must be a number of workers from 1 up, or 'auto', not '1000000000'"},
      {"KORVIDAL_JOBS", "+2", "KORVIDAL_JOBS must be a number of workers from 1 up, or 'auto', not '+2'"},
      {"KORVIDAL_PROGRESS", "yes", "KORVIDAL_PROGRESS must be 1 (on) or 0 (off), not 'yes'"},
      {"KORVIDAL_PROGRESS", "", "KORVIDAL_PROGRESS must be 1 (on) or 0 (off), not ''"},
      {"KORVIDAL_SHARD", "3/3", "KORVIDAL_SHARD must be I/N with 0 <= I < N (shard I of N), not '3/3'"},
      {"KORVIDAL_SHARD", "0/0", "KORVIDAL_SHARD must be I/N with 0 <= I < N (shard I of N), not '0/0'"},
      {"KORVIDAL_SHARD", "1", "KORVIDAL_SHARD must be I/N with 0 <= I < N (shard I of N), not '1'"},
      {"KORVIDAL_SHARD", "-1/2", "KORVIDAL_SHARD must be I/N with 0 <= I < N (shard I of N), not '-1/2'"},
      {"KORVIDAL_REUSE_AMR", "0", "KORVIDAL_REUSE_AMR must be 1 or unset, not '0'"},
      {"KORVIDAL_OUTPUTS", "", "KORVIDAL_OUTPUTS is empty: give the folder for the decoded outputs, or unset it"},
  };
  for (const auto& c : cases) {
    // Each case sets a single variable, so the message can come from no other setting.
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    RunSettings settings;
    std::string error;
    EXPECT_FALSE(Parse({{c.variable, c.value}}, settings, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(RunSettings, TheOutputsFolderIsMadeAbsoluteInTheWorkingFolder) {
  // Relative folders are resolved against the working folder of the process, so the expected paths
  // are built from it at run time.
  const std::string here = std::filesystem::current_path().string();
  const std::string separator(1, std::filesystem::path::preferred_separator);
  // The paths are also normalised: in "./a/../outputs/speex/" the dot, the a/.. pair and the
  // closing slash go, which leaves outputs/speex under the working folder. A doubled slash becomes
  // one.
  const struct {
    const char* value;
    std::string folder;
  } cases[] = {
      {"outputs", here + separator + "outputs"},
      {"./a/../outputs/speex/", here + separator + "outputs" + separator + "speex"},
#ifdef _WIN32
      {"D:\\outputs\\speex", "D:\\outputs\\speex"},
#else
      {"/srv/outputs//speex/", "/srv/outputs/speex"},
#endif
  };
  for (const auto& c : cases) {
    RunSettings settings;
    std::string error;
    ASSERT_TRUE(Parse({{"KORVIDAL_OUTPUTS", c.value}}, settings, error)) << error;
    EXPECT_EQ(settings.outputsFolder, c.folder) << c.value;
  }
}

TEST(RunSettings, KeepTheKorvidalEntriesOfTheEnvironmentSorted) {
  RunSettings settings;
  std::string error;
  // The underscore is part of the prefix, so KORVIDALX=1 is left out. The drive entry comes first
  // although it was given after the jobs entry, because the kept entries are sorted.
  ASSERT_TRUE(Parse({}, settings, error,
                    {"PATH=/usr/bin", "KORVIDAL_JOBS=2", "KORVIDAL_DRIVE_C=/mnt/c", "KORVIDALX=1", "HOME=/root"}));
  EXPECT_EQ(settings.environment, (std::vector<std::string>{"KORVIDAL_DRIVE_C=/mnt/c", "KORVIDAL_JOBS=2"}));
}

TEST(WorkersFor, TheCoresForAutoAndAtMostFourPerCoreWithANoteWhenCut) {
  struct Case {
    int32_t requested;
    int cores;
    int32_t workers;
    const char* note;
  };
  // A request of 0 takes the core count, but at least 1 when the cores are unknown (0). The limit
  // is four per core: on 6 cores 24 passes without a note and 25 is cut to 24; on 15 cores 100000
  // is cut to 60.
  const Case cases[] = {
      {0, 6, 6, ""},
      {0, 0, 1, ""},
      {1, 1, 1, ""},
      {24, 6, 24, ""},
      {25, 6, 24, "KORVIDAL_JOBS=25 is more workers than this machine can serve: 24 (4 per core) work"},
      {100000, 15, 60, "KORVIDAL_JOBS=100000 is more workers than this machine can serve: 60 (4 per core) work"},
  };
  for (const Case& c : cases) {
    // Filled beforehand to show that the note is emptied when nothing is cut, so a caller may
    // reuse the string.
    std::string note = "stale";
    EXPECT_EQ(WorkersFor(c.requested, c.cores, note), c.workers) << c.requested << " on " << c.cores;
    EXPECT_EQ(note, c.note);
  }
}

}  // namespace
}  // namespace korvidal
