// The suppression stage in-process: the settings (the defaults are the
// libraries' own, the variables are read by name, values are accepted over
// their whole range and anything else is rejected with a message naming the
// variable and the value), the frame loop, the delay rule and the alignment.
#include "noise_suppressor.h"

#include <gtest/gtest.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace korvidal::codec {
namespace {

// Runs the suppression stage's functions inside the test process and compares their results with
// tables of cases. Settings travel as texts from a lookup function through
// SuppressorSettings::FromEnvironment into ParseSuppressorConfig, which fills a configuration or
// gives an error that is compared word for word. Samples travel through a fake suppressor, driven
// once by RunSuppressorFrames and once piece by piece by SuppressorFrameLoop, and both routes must
// agree after AlignToInput. ChooseDelay is tested apart from these, on made-up measurements. The
// tests share helper functions but no state, so they can run in any order.
TEST(SuppressorDefaults, SpeexSuppressionIsTheLibraryDefault) {
  // 160 samples at 8000 Hz are one frame of 20 ms. The state is made only to be asked for its
  // default.
  SpeexPreprocessState* state = speex_preprocess_state_init(160, 8000);
  ASSERT_NE(state, nullptr);
  spx_int32_t libraryDb = 0;
  ASSERT_EQ(speex_preprocess_ctl(state, SPEEX_PREPROCESS_GET_NOISE_SUPPRESS, &libraryDb), 0);
  // The value already sits in libraryDb, so the state can be freed before the comparison.
  speex_preprocess_state_destroy(state);
  // Compared with what the linked library reports, not with a literal. If a library with another
  // default is linked, this fails, and the -15 written out in AcceptsEveryValueInRange has to
  // change too.
  EXPECT_EQ(SuppressorConfig().speexSuppressDb, libraryDb);
}

TEST(SuppressorDefaults, WebRtcLevelIsTheLibraryDefault) {
  // The new object is owned here and asked for its level before anything has configured it, so the
  // answer is its default.
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  ASSERT_NE(apm, nullptr);
  // Levels 0..3 are kLow, kModerate, kHigh, kVeryHigh in this order.
  EXPECT_EQ(SuppressorConfig().webRtcLevel, static_cast<int>(apm->noise_suppression()->level()));
}

// A set but empty variable stays a value (and so an error later), apart from
// an unset one.
TEST(SuppressorSettings, ReadsEachVariableByItsName) {
  // KORVIDAL_NSX shares its beginning with a real name and must not be taken for it.
  // KORVIDAL_NS_SUPPRESS_DB is left out on purpose, to have one unset variable among the set ones.
  const std::map<std::string, std::string> environment = {{"KORVIDAL_NS", ""},
                                                          {"KORVIDAL_NS_WEBRTC_LEVEL", "2"},
                                                          {"KORVIDAL_NSX", "other"},
                                                          {"KORVIDAL_NS_OPTIONS", "a=1 b=2"},
                                                          {"KORVIDAL_NS_COMMAND", "ns {input} {output}"},
                                                          {"KORVIDAL_NS_COMMAND_FORMAT", "raw"},
                                                          {"KORVIDAL_NS_COMMAND_TIMEOUT", "5"},
                                                          {"KORVIDAL_NS_DELAY", "off"}};
  // The lookup works like getenv: null for an unset name, otherwise a pointer into the map, which
  // is good only while `environment` lives and is not changed.
  const SuppressorSettings settings = SuppressorSettings::FromEnvironment([&environment](const char* name) {
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  });
  // An optional holding an empty text, which is not the same as std::nullopt. Folding the two
  // together would turn KORVIDAL_NS='' into the default instead of an error.
  EXPECT_EQ(settings.kind, std::optional<std::string>(""));
  EXPECT_EQ(settings.speexSuppressDb, std::nullopt);
  EXPECT_EQ(settings.webRtcLevel, std::optional<std::string>("2"));
  EXPECT_EQ(settings.options, std::optional<std::string>("a=1 b=2"));
  EXPECT_EQ(settings.command, std::optional<std::string>("ns {input} {output}"));
  EXPECT_EQ(settings.commandFormat, std::optional<std::string>("raw"));
  EXPECT_EQ(settings.commandTimeout, std::optional<std::string>("5"));
  EXPECT_EQ(settings.delay, std::optional<std::string>("off"));
}

// Builds settings without going through variable names. A null argument leaves its text unset,
// while "" sets it to the empty text, so the tables can tell the two cases apart.
SuppressorSettings Settings(const char* kind, const char* suppressDb, const char* webRtcLevel) {
  SuppressorSettings settings;
  // The null test is needed: a std::string must not be made from a null pointer.
  if (kind != nullptr) settings.kind = kind;
  if (suppressDb != nullptr) settings.speexSuppressDb = suppressDb;
  if (webRtcLevel != nullptr) settings.webRtcLevel = webRtcLevel;
  return settings;
}

TEST(SuppressorConfigParse, AcceptsEveryValueInRange) {
  struct Case {
    const char* kind;
    const char* suppressDb;
    const char* webRtcLevel;
    SuppressorKind expectedKind;
    int expectedDb;
    int expectedLevel;
  };
  // The row with -30 and no kind shows that speex's own setting is accepted when the kind is
  // unset, since unset means speex. In the webrtc rows the dB value stays at its default of -15,
  // and in the speex rows the level stays at 1.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, SuppressorKind::kSpeex, -15, 1},  // nothing set: defaults
      {"speex", "-100", nullptr, SuppressorKind::kSpeex, -100, 1},  // lower end
      {"speex", "0", nullptr, SuppressorKind::kSpeex, 0, 1},        // upper end
      {nullptr, "-30", nullptr, SuppressorKind::kSpeex, -30, 1},
      {"webrtc", nullptr, "3", SuppressorKind::kWebRtc, -15, 3},
      {"webrtc", nullptr, "0", SuppressorKind::kWebRtc, -15, 0},
  };
  for (const Case& c : cases) {
    // A new configuration for each row, so that a value left by an earlier row cannot pass for a
    // result of this one.
    SuppressorConfig config;
    std::string error;
    // The fields are compared only after a successful parse, so a failure here ends the test and
    // prints the parser's message.
    ASSERT_TRUE(ParseSuppressorConfig(Settings(c.kind, c.suppressDb, c.webRtcLevel), config, error)) << error;
    EXPECT_EQ(config.kind, c.expectedKind);
    EXPECT_EQ(config.speexSuppressDb, c.expectedDb);
    EXPECT_EQ(config.webRtcLevel, c.expectedLevel);
  }
}

TEST(SuppressorConfigParse, RejectsAnythingElseNamingTheVariableAndTheValue) {
  struct Case {
    const char* kind;
    const char* suppressDb;
    const char* webRtcLevel;
    const char* message;
  };
  // -101 and 1 lie one step outside the dB range, and -1 and 4 one step outside the levels.
  // '-15dB' shows that the whole text must be a number, and 'Speex' that case counts. The rows
  // with a bad level and speex chosen expect the complaint about the value, so a value is checked
  // before the question whether the setting applies to the kind.
  const Case cases[] = {
      {"rnnoise", nullptr, nullptr,
       "KORVIDAL_NS='rnnoise' is not a noise suppressor (use speex, webrtc, plugin:PATH, command or service)"},
      {"", nullptr, nullptr,
       "KORVIDAL_NS='' is not a noise suppressor (use speex, webrtc, plugin:PATH, command or service)"},
      {"Speex", nullptr, nullptr,
       "KORVIDAL_NS='Speex' is not a noise suppressor (use speex, webrtc, plugin:PATH, command or service)"},
      {nullptr, "-101", nullptr, "KORVIDAL_NS_SUPPRESS_DB='-101' is not an integer number of dB from -100 to 0"},
      {nullptr, "1", nullptr, "KORVIDAL_NS_SUPPRESS_DB='1' is not an integer number of dB from -100 to 0"},
      {nullptr, "-15dB", nullptr, "KORVIDAL_NS_SUPPRESS_DB='-15dB' is not an integer number of dB from -100 to 0"},
      {nullptr, "", nullptr, "KORVIDAL_NS_SUPPRESS_DB='' is not an integer number of dB from -100 to 0"},
      {"webrtc", nullptr, "4", "KORVIDAL_NS_WEBRTC_LEVEL='4' is not a level from 0 (low) to 3 (very high)"},
      {nullptr, nullptr, "-1", "KORVIDAL_NS_WEBRTC_LEVEL='-1' is not a level from 0 (low) to 3 (very high)"},
      {nullptr, nullptr, "1.5", "KORVIDAL_NS_WEBRTC_LEVEL='1.5' is not a level from 0 (low) to 3 (very high)"},
      // A bad setting of the suppressor not chosen is an error all the same.
      {"speex", nullptr, "high", "KORVIDAL_NS_WEBRTC_LEVEL='high' is not a level from 0 (low) to 3 (very high)"},
  };
  for (const Case& c : cases) {
    SuppressorConfig config;
    std::string error;
    // An expectation and not an assertion, so one wrong row does not hide the rows after it.
    EXPECT_FALSE(ParseSuppressorConfig(Settings(c.kind, c.suppressDb, c.webRtcLevel), config, error));
    EXPECT_EQ(error, c.message);
  }
}

// Settings as the environment `variables` gives them.
SuppressorSettings FromVariables(const std::map<std::string, std::string>& variables) {
  // The lookup returns pointers into `variables`. A map written in the call itself lives until the
  // end of the full expression, which covers the reading.
  return SuppressorSettings::FromEnvironment([&variables](const char* name) {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  });
}

// Every field that a setting decides.
auto Fields(const SuppressorConfig& c) {
  // The tuple lets two configurations be compared with one ==. A configuration field missing from
  // this list would differ unnoticed in the test below, so a new field has to be added here.
  return std::make_tuple(c.kind, c.speexSuppressDb, c.webRtcLevel, c.pluginPath, c.options, c.commandTemplate,
                         c.commandWords, c.commandFormat, c.commandTimeoutSeconds, c.delayMode, c.strictDelay,
                         c.fixedDelaySamples, c.serviceAddress, c.serviceTimeoutSeconds);
}

// The defaults of amrns_encoder's table are the values unset stands for:
// each given (with a suppressor it applies to, and what that one needs)
// gives the configuration of it unset.
TEST(SuppressorConfigParse, EachDefaultOfTheTableReadsAsUnset) {
  // The smallest environment that parses for each kind. The command kind needs its command and the
  // service kind its address, otherwise both parses below would fail for that reason and the
  // default would go untested.
  const std::map<std::string, std::map<std::string, std::string>> kinds = {
      {kSpeexKind, {{kSuppressorSetting, "speex"}}},
      {kWebRtcKind, {{kSuppressorSetting, "webrtc"}}},
      {kPluginKind, {{kSuppressorSetting, "plugin:ns.so"}}},
      {kCommandKind, {{kSuppressorSetting, "command"}, {kCommandSetting, "ns {input} {output}"}}},
      {kServiceKind, {{kSuppressorSetting, "service"}, {kServiceAddressSetting, "/tmp/ns.sock"}}},
  };
  // Counts the rows compared, so that a loop that skipped them all cannot pass.
  int checked = 0;
  for (const Setting& setting : SuppressorSettingTable()) {
    // A row without a fallback has no default to compare, and rows of the table that are not the
    // suppressor's are not read by this parser.
    if (setting.fallback == nullptr || !IsSuppressorSetting(setting.name)) continue;
    SCOPED_TRACE(setting.name);
    // A setting bound to certain kinds is tried with the first of them, one without kinds with
    // speex. at() throws for a kind that has no entry in `kinds`, so a new kind needs one there.
    std::map<std::string, std::string> unset = kinds.at(setting.kinds.empty() ? kSpeexKind : setting.kinds.front());
    // The setting that chooses the kind must really be absent on the unset side, or both sides
    // would carry it and the comparison would prove nothing. The std::string makes this a
    // comparison of texts, not of pointers.
    if (setting.name == std::string(kSuppressorSetting)) unset.clear();
    std::map<std::string, std::string> given = unset;
    // The only difference between the two environments is this one variable, given its own default
    // as text.
    given[setting.name] = setting.fallback;
    SuppressorConfig withUnset;
    SuppressorConfig withGiven;
    std::string error;
    ASSERT_TRUE(ParseSuppressorConfig(FromVariables(unset), withUnset, error)) << error;
    ASSERT_TRUE(ParseSuppressorConfig(FromVariables(given), withGiven, error)) << error;
    // A failure prints no field values, only the setting's name from the trace above.
    EXPECT_TRUE(Fields(withGiven) == Fields(withUnset));
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// Each setting of the suppressor is read by its row's name into a text of
// its own, and every text has its row.
TEST(SuppressorSettings, ReadsEveryRowOfTheTableIntoItsOwnText) {
  // Lists the ten texts in a fixed order, so that a position in the vector stands for a field. A
  // text added to SuppressorSettings must be added here as well, or the test does not look at it.
  const auto texts = [](const SuppressorSettings& s) {
    return std::vector<std::optional<std::string>>{s.kind,    s.speexSuppressDb, s.webRtcLevel,    s.options,
                                                   s.command, s.commandFormat,   s.commandTimeout, s.delay,
                                                   s.service, s.serviceTimeout};
  };
  // The positions that at least one variable has filled, gathered over the whole loop.
  std::set<size_t> filled;
  for (const char* name : SuppressorVariables()) {
    SCOPED_TRACE(name);
    // One variable at a time is set, with its own name as its value, so the text that turns up
    // tells where it came from. Nothing is parsed here, so the value need not be valid.
    const std::vector<std::optional<std::string>> read = texts(FromVariables({{name, name}}));
    size_t set = 0;
    for (size_t i = 0; i < read.size(); ++i) {
      if (!read[i]) continue;
      EXPECT_EQ(*read[i], name);
      filled.insert(i);
      ++set;
    }
    // 0 would mean that the name is listed but not read, 2 that two texts are read from the same
    // variable.
    EXPECT_EQ(set, 1u);
  }
  // A text that no listed variable fills would leave fewer than ten positions in the set.
  EXPECT_EQ(filled.size(), texts(SuppressorSettings()).size());
}

TEST(SuppressorConfigParse, ReadsThePluginCommandAndDelaySettings) {
  // The same configuration is used for all the parses of this test. The defaults checked further
  // down therefore also show that a parse replaces what an earlier one left: the service timeout
  // goes from 0.25 back to 300, for example.
  SuppressorConfig config;
  std::string error;
  ASSERT_TRUE(ParseSuppressorConfig(FromVariables({{"KORVIDAL_NS", "plugin:/opt/ns/my ns.so"},
                                                   {"KORVIDAL_NS_OPTIONS", "floor_db=-20"},
                                                   {"KORVIDAL_NS_DELAY", "off"}}),
                                    config, error))
      << error;
  EXPECT_EQ(config.kind, SuppressorKind::kPlugin);
  // Everything after 'plugin:' is the path, including the space. It is not split into words as a
  // command is.
  EXPECT_EQ(config.pluginPath, "/opt/ns/my ns.so");
  EXPECT_EQ(config.options, "floor_db=-20");
  EXPECT_EQ(config.delayMode, DelayMode::kOff);

  ASSERT_TRUE(ParseSuppressorConfig(FromVariables({{"KORVIDAL_NS", "command"},
                                                   {"KORVIDAL_NS_COMMAND", "  python3\tns.py  --in={input} {output} "},
                                                   {"KORVIDAL_NS_COMMAND_FORMAT", "raw"},
                                                   {"KORVIDAL_NS_COMMAND_TIMEOUT", "2.5"},
                                                   {"KORVIDAL_NS_DELAY", "160"}}),
                                    config, error))
      << error;
  EXPECT_EQ(config.kind, SuppressorKind::kCommand);
  // The command is split at runs of spaces and tabs, and those at its ends give no empty words.
  // The placeholders are still in place after parsing, also inside a longer word such as
  // --in={input}.
  EXPECT_EQ(config.commandWords, (std::vector<std::string>{"python3", "ns.py", "--in={input}", "{output}"}));
  EXPECT_EQ(config.commandFormat, CommandFormat::kRaw);
  // 2.5, like 0.25 below, has an exact binary form, so comparing with == is sound.
  EXPECT_EQ(config.commandTimeoutSeconds, 2.5);
  // A number as the delay setting selects the fixed mode and is stored beside it, while 'off'
  // above is a mode of its own.
  EXPECT_EQ(config.delayMode, DelayMode::kFixed);
  EXPECT_EQ(config.fixedDelaySamples, 160);

  // An absolute path, a host with a port, and an IPv6 address in brackets, whose own colons must
  // not be taken for the one before the port. 65535 is the highest port accepted.
  for (const char* address : {"/run/user/1000/ns.sock", "tcp:gpu1:7000", "tcp:[::1]:65535"}) {
    ASSERT_TRUE(ParseSuppressorConfig(
        FromVariables(
            {{"KORVIDAL_NS", "service"}, {"KORVIDAL_NS_SERVICE", address}, {"KORVIDAL_NS_SERVICE_TIMEOUT", "0.25"}}),
        config, error))
        << error;
    EXPECT_EQ(config.kind, SuppressorKind::kService);
    EXPECT_EQ(config.serviceAddress, address);
    EXPECT_EQ(config.serviceTimeoutSeconds, 0.25);
  }

  // The defaults of the new settings.
  ASSERT_TRUE(ParseSuppressorConfig(FromVariables({}), config, error)) << error;
  EXPECT_EQ(config.serviceTimeoutSeconds, 300.0);
  EXPECT_EQ(config.options, "");
  EXPECT_EQ(config.commandFormat, CommandFormat::kWav);
  EXPECT_EQ(config.commandTimeoutSeconds, 300.0);
  EXPECT_EQ(config.delayMode, DelayMode::kAuto);
  // Both ends of the accepted range. 8000 samples are one second at 8000 Hz.
  for (const char* ends : {"0", "8000"}) {
    ASSERT_TRUE(ParseSuppressorConfig(FromVariables({{"KORVIDAL_NS_DELAY", ends}}), config, error)) << error;
    EXPECT_EQ(config.fixedDelaySamples, std::stoi(ends));
  }
}

TEST(SuppressorConfigParse, RejectsBadPluginCommandAndDelaySettings) {
  // Begins with the quote that closes the value, because the rows below put the variable, the
  // opening quote and the value in front of it: KORVIDAL_NS_DELAY='-1 and then this text.
  const std::string kDelayRange = "' is not auto, strict, off or a number of samples from 0 to 8000";
  const std::string kNoCommand = "' is not a command with {input} and {output}";
  struct Case {
    std::map<std::string, std::string> variables;
    std::string message;
  };
  // Several rows lie just past a value accepted above: port 65536 after 65535, and 8001 samples
  // after 8000. A bad command or timeout without KORVIDAL_NS expects the message about its value,
  // although the kind is then speex, which does not use it. A command of one space counts as set
  // but holds neither placeholder.
  const Case cases[] = {
      {{{"KORVIDAL_NS", "plugin:"}},
       "KORVIDAL_NS='plugin:' is not a noise suppressor (use speex, webrtc, plugin:PATH, command or service)"},
      {{{"KORVIDAL_NS", "command"}},
       "KORVIDAL_NS=command needs KORVIDAL_NS_COMMAND, a command with {input} and {output}"},
      {{{"KORVIDAL_NS", "command"}, {"KORVIDAL_NS_COMMAND", "ns {input}"}},
       "KORVIDAL_NS_COMMAND='ns {input}" + kNoCommand},
      {{{"KORVIDAL_NS_COMMAND", "ns {output}"}}, "KORVIDAL_NS_COMMAND='ns {output}" + kNoCommand},
      {{{"KORVIDAL_NS", "command"}, {"KORVIDAL_NS_COMMAND", " "}}, "KORVIDAL_NS_COMMAND=' " + kNoCommand},
      {{{"KORVIDAL_NS_COMMAND_FORMAT", "WAV"}}, "KORVIDAL_NS_COMMAND_FORMAT='WAV' is not a format (use wav or raw)"},
      {{{"KORVIDAL_NS_COMMAND_TIMEOUT", "-1"}},
       "KORVIDAL_NS_COMMAND_TIMEOUT='-1' is not a number of seconds (0 for no limit)"},
      {{{"KORVIDAL_NS_COMMAND_TIMEOUT", "5s"}},
       "KORVIDAL_NS_COMMAND_TIMEOUT='5s' is not a number of seconds (0 for no limit)"},
      {{{"KORVIDAL_NS_COMMAND_TIMEOUT", ""}},
       "KORVIDAL_NS_COMMAND_TIMEOUT='' is not a number of seconds (0 for no limit)"},
      {{{"KORVIDAL_NS", "service"}},
       "KORVIDAL_NS=service needs KORVIDAL_NS_SERVICE, the absolute socket path or tcp:HOST:PORT of the service"},
      {{{"KORVIDAL_NS_SERVICE", ""}}, "KORVIDAL_NS_SERVICE='' is not an absolute socket path or tcp:HOST:PORT"},
      {{{"KORVIDAL_NS_SERVICE", "ns.sock"}},
       "KORVIDAL_NS_SERVICE='ns.sock' is not an absolute socket path or tcp:HOST:PORT"},
      {{{"KORVIDAL_NS_SERVICE", "tcp:gpu1"}},
       "KORVIDAL_NS_SERVICE='tcp:gpu1' is not an absolute socket path or tcp:HOST:PORT"},
      {{{"KORVIDAL_NS_SERVICE", "tcp::7000"}},
       "KORVIDAL_NS_SERVICE='tcp::7000' is not an absolute socket path or tcp:HOST:PORT"},
      {{{"KORVIDAL_NS_SERVICE", "tcp:h:0"}},
       "KORVIDAL_NS_SERVICE='tcp:h:0' is not an absolute socket path or tcp:HOST:PORT"},
      {{{"KORVIDAL_NS_SERVICE", "tcp:h:65536"}},
       "KORVIDAL_NS_SERVICE='tcp:h:65536' is not an absolute socket path or tcp:HOST:PORT"},
      {{{"KORVIDAL_NS_SERVICE_TIMEOUT", "-2"}},
       "KORVIDAL_NS_SERVICE_TIMEOUT='-2' is not a number of seconds (0 for no limit)"},
      {{{"KORVIDAL_NS_DELAY", "-1"}}, "KORVIDAL_NS_DELAY='-1" + kDelayRange},
      {{{"KORVIDAL_NS_DELAY", "+160"}}, "KORVIDAL_NS_DELAY='+160" + kDelayRange},
      {{{"KORVIDAL_NS_DELAY", "8001"}}, "KORVIDAL_NS_DELAY='8001" + kDelayRange},
      {{{"KORVIDAL_NS_DELAY", "160.5"}}, "KORVIDAL_NS_DELAY='160.5" + kDelayRange},
      {{{"KORVIDAL_NS_DELAY", "Auto"}}, "KORVIDAL_NS_DELAY='Auto" + kDelayRange},
      {{{"KORVIDAL_NS_DELAY", ""}}, "KORVIDAL_NS_DELAY='" + kDelayRange},
  };
  for (const Case& c : cases) {
    SuppressorConfig config;
    std::string error;
    // The expected message is printed with a failure, as it is what tells the rows apart.
    EXPECT_FALSE(ParseSuppressorConfig(FromVariables(c.variables), config, error)) << c.message;
    EXPECT_EQ(error, c.message);
  }
}

// Every setting against every kind: one that does not apply is an error
// naming it and the kind; one that applies is taken.
TEST(SuppressorConfigParse, ASettingThatDoesNotApplyToTheKindIsAnError) {
  // The key is the kind's short name, as used in appliesTo, and the value is what KORVIDAL_NS is
  // set to. They differ for the plug-in, which needs a path.
  const std::map<std::string, std::string> kKinds = {
      {"speex", "speex"}, {"webrtc", "webrtc"}, {"plugin", "plugin:/opt/ns.so"}, {"command", "command"}};
  struct Case {
    const char* variable;
    const char* value;
    std::vector<std::string> appliesTo;
  };
  // The values are all valid in themselves, so a refusal can only come from the kind. Against the
  // four kinds the seven rows give 28 combinations, 12 of them accepted.
  const Case cases[] = {
      {"KORVIDAL_NS_SUPPRESS_DB", "-20", {"speex"}},
      {"KORVIDAL_NS_WEBRTC_LEVEL", "2", {"webrtc"}},
      {"KORVIDAL_NS_OPTIONS", "a=1", {"speex", "webrtc", "plugin"}},
      {"KORVIDAL_NS_COMMAND", "ns {input} {output}", {"command"}},
      {"KORVIDAL_NS_COMMAND_FORMAT", "raw", {"command"}},
      {"KORVIDAL_NS_COMMAND_TIMEOUT", "5", {"command"}},
      {"KORVIDAL_NS_DELAY", "off", {"speex", "webrtc", "plugin", "command"}},
  };
  // The words the error uses for what a setting does. KORVIDAL_NS_DELAY has no entry because it
  // applies to all four kinds here. Should it stop applying to one, the at() below would throw.
  const std::map<std::string, std::string> kWhat = {
      {"KORVIDAL_NS_SUPPRESS_DB", "speex's maximum attenuation"},
      {"KORVIDAL_NS_WEBRTC_LEVEL", "webrtc's level"},
      {"KORVIDAL_NS_OPTIONS", "the options of a plug-in"},
      {"KORVIDAL_NS_COMMAND", "the command of KORVIDAL_NS=command"},
      {"KORVIDAL_NS_COMMAND_FORMAT", "the files of a command"},
      {"KORVIDAL_NS_COMMAND_TIMEOUT", "the time limit of a command"},
  };
  for (const Case& c : cases) {
    for (const auto& [kind, value] : kKinds) {
      SCOPED_TRACE(std::string(c.variable) + " with " + kind);
      std::map<std::string, std::string> variables = {{"KORVIDAL_NS", value}, {c.variable, c.value}};
      // Without a command the command kind fails with 'needs KORVIDAL_NS_COMMAND', which would
      // hide the answer this combination asks for.
      if (kind == "command" && std::string(c.variable) != "KORVIDAL_NS_COMMAND") {
        variables["KORVIDAL_NS_COMMAND"] = "ns {input} {output}";
      }
      SuppressorConfig config;
      std::string error;
      const bool applies = std::find(c.appliesTo.begin(), c.appliesTo.end(), kind) != c.appliesTo.end();
      // One comparison covers both directions: a setting that applies must parse, and one that
      // does not must be refused.
      EXPECT_EQ(ParseSuppressorConfig(FromVariables(variables), config, error), applies) << error;
      if (!applies) {
        // The message repeats KORVIDAL_NS as it was given and not the kind's short name, so for
        // the plug-in it ends its first part with KORVIDAL_NS=plugin:/opt/ns.so.
        EXPECT_EQ(error, std::string(c.variable) + "='" + c.value + "' does not apply to KORVIDAL_NS=" + value +
                             " (it sets " + kWhat.at(c.variable) + "); unset it");
      }
    }
  }
  // Unset, KORVIDAL_NS is speex, and named so.
  SuppressorConfig config;
  std::string error;
  EXPECT_FALSE(ParseSuppressorConfig(FromVariables({{"KORVIDAL_NS_WEBRTC_LEVEL", "2"}}), config, error));
  EXPECT_EQ(error,
            "KORVIDAL_NS_WEBRTC_LEVEL='2' does not apply to KORVIDAL_NS=speex (it sets webrtc's level); unset it");
}

// A suppressor that adds 1000 to every sample and records what it was fed.
class AddingSuppressor : public NoiseSuppressor {
 public:
  // Frames are counted from 0, so a failingFrame of -1 is never reached and the suppressor does
  // not fail.
  AddingSuppressor(int frameSamples, int failingFrame) : frameSamples_(frameSamples), failingFrame_(failingFrame) {}
  const std::string& Name() const override { return name_; }
  int FrameSamples() const override { return frameSamples_; }
  // No delay is declared. The tests pass the number of samples to drop themselves.
  int DelaySamples() const override { return kUnknownDelay; }
  bool Process(const int16_t* input, int16_t* output) override {
    // The frame's number follows from what has been recorded: 6 samples fed in frames of 3 make
    // this frame 2. A failing frame returns before it is recorded or any output is written.
    if (static_cast<int>(fed.size()) / frameSamples_ == failingFrame_) return false;
    for (int i = 0; i < frameSamples_; ++i) {
      fed.push_back(input[i]);
      // The sum is made in int and narrowed again. The inputs of these tests stay below 12, so it
      // fits. A padding zero comes out as 1000 and can be told from output that was never written.
      output[i] = static_cast<int16_t>(input[i] + 1000);
    }
    return true;
  }
  // Public so that the tests can compare exactly what reached the suppressor, padding included.
  std::vector<int16_t> fed;

 private:
  // Kept as a member because Name() returns a reference, which must stay valid after the call.
  std::string name_ = "the adding suppressor";
  int frameSamples_;
  int failingFrame_;
};

TEST(SuppressorFrames, FeedsTheInputThenThePaddingInWholeFrames) {
  const std::vector<int16_t> input = {1, 2, 3, 4, 5, 6, 7};
  struct Case {
    size_t paddingSamples;
    std::vector<int16_t> fed;  // the input, then zeros up to whole frames of 3
  };
  // Input and padding are added first and then rounded up to whole frames: 7 + 0 and 7 + 2 both
  // give 9 samples, 7 + 3 gives 10 and so 12.
  const Case cases[] = {
      {0, {1, 2, 3, 4, 5, 6, 7, 0, 0}}, {2, {1, 2, 3, 4, 5, 6, 7, 0, 0}}, {3, {1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0}}};
  for (const Case& c : cases) {
    AddingSuppressor suppressor(3, -1);
    std::vector<int16_t> output;
    std::string error;
    ASSERT_TRUE(RunSuppressorFrames(suppressor, input, c.paddingSamples, output, error)) << error;
    EXPECT_EQ(suppressor.fed, c.fed) << "padding " << c.paddingSamples;
    ASSERT_EQ(output.size(), c.fed.size());
    // The output still holds the padding's part, as nothing is cut at this stage. Cutting is left
    // to AlignToInput.
    for (size_t i = 0; i < output.size(); ++i) EXPECT_EQ(output[i], c.fed[i] + 1000);
  }
  // Frame 2 holds the last input sample and two zeros, so the range in the message, 6 to 8, runs
  // past the 7 samples of input.
  AddingSuppressor failing(3, 2);
  std::vector<int16_t> output;
  std::string error;
  EXPECT_FALSE(RunSuppressorFrames(failing, input, 0, output, error));
  EXPECT_EQ(error, "the adding suppressor failed on frame 2 (samples 6 to 8)");
}

TEST(SuppressorFrames, InPiecesGiveTheWholeItemsOutputAlignedByTheDrop) {
  // 11 input samples in frames of 4, pushed in pieces of every size, with
  // the delay dropped and the output cut at the input's length: the whole
  // item's raw output lined up by AlignToInput, frame for frame.
  std::vector<int16_t> input(11);
  // Values 1 to 11, so that no input sample can be mistaken for a padding zero.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<int16_t>(i + 1);
  // No drop, less than a frame, exactly one frame, and more than two frames of 4.
  for (size_t drop : {0, 3, 4, 9}) {
    AddingSuppressor whole(4, -1);
    std::vector<int16_t> expected;
    std::string error;
    // The padding equals the drop, so that the end of the input still comes out after the start is
    // dropped. With a drop of 3, 11 + 3 = 14 samples are fed as 16. Without the first 3 there are
    // 13 left, which are cut to 11.
    ASSERT_TRUE(RunSuppressorFrames(whole, input, drop, expected, error)) << error;
    ASSERT_TRUE(AlignToInput(expected, input.size(), static_cast<int>(drop), "whole", error)) << error;
    for (size_t piece = 1; piece <= input.size(); ++piece) {
      // A new suppressor and loop for each piece size, because both carry state from push to push.
      AddingSuppressor suppressor(4, -1);
      SuppressorFrameLoop loop;
      loop.Start(suppressor, drop);
      std::vector<int16_t> output;
      for (size_t at = 0; at < input.size(); at += piece) {
        // The last piece may be shorter: pieces of 4 arrive as 4, 4 and 3 samples. The output
        // grows over the pushes, as one vector is passed to them all and compared only at the end.
        ASSERT_TRUE(loop.Push(input.data() + at, std::min(piece, input.size() - at), output, error)) << error;
      }
      // Finish brings out what is still held back after the last push, feeding padding as the
      // whole run did, and ends the output at the number of samples pushed.
      ASSERT_TRUE(loop.Finish(drop, loop.InputSamples(), output, error)) << error;
      EXPECT_EQ(output, expected) << "drop " << drop << ", pieces of " << piece;
      // Equal output alone would not show different padding whose result is cut away, so what was
      // fed is compared too.
      EXPECT_EQ(suppressor.fed, whole.fed) << "drop " << drop << ", pieces of " << piece;
    }
  }
  // A frame that fails is named by its place in the item, whichever push
  // completes it.
  AddingSuppressor failing(4, 1);
  SuppressorFrameLoop loop;
  loop.Start(failing, 0);
  std::vector<int16_t> output;
  std::string error;
  // After 3 samples no frame of 4 is complete. The second push completes frame 0 and leaves 2
  // samples over, and the third makes 9 in all, which completes frame 1, the one that fails.
  ASSERT_TRUE(loop.Push(input.data(), 3, output, error)) << error;
  ASSERT_TRUE(loop.Push(input.data() + 3, 3, output, error)) << error;
  EXPECT_FALSE(loop.Push(input.data() + 6, 3, output, error));
  EXPECT_EQ(error, "the adding suppressor failed on frame 1 (samples 4 to 7)");
}

// Each row gives a mode, a fixed delay, a declared delay and a measurement, and states the delay
// to compensate and the exact notes.
TEST(DelayRule, CompensatesTheDeclaredOrMeasuredDelayAndSaysSo) {
  const std::string kName = "noise suppressor plug-in 'ns.so'";
  const std::string kDelayed = "noise suppressor output delayed by 160 samples (20.0 ms); compensated";
  constexpr int kUnknown = NoiseSuppressor::kUnknownDelay;
  struct Case {
    DelayMode mode;
    int fixed;
    int declared;
    DelayEstimate measured;
    // Set for the built-in suppressors. It silences only the note about a compensated delay: a
    // contradicted declaration and an inverted output are reported all the same, as two rows below
    // show.
    bool quiet;
    int compensated;
    std::vector<std::string> notes;
  };
  // The rows fix the tolerance: for a declared delay of 160, a measured 164 agrees and 165
  // contradicts. A declared delay is used even when the measurement failed or disagrees. A failed
  // measurement's 37 samples are not used when nothing is declared, and its correlation is printed
  // without its sign. Times are samples divided by 8, so 165 samples read 20.6 ms.
  const Case cases[] = {
      // off and N take no account of what is declared or measured.
      {DelayMode::kOff, 0, 160, {true, 240, 0.9}, false, 0, {}},
      {DelayMode::kFixed, 100, 160, {true, 240, 0.9}, false, 100, {}},
      // The built-in suppressors: their declared delays, nothing said.
      {DelayMode::kAuto, 0, 160, {true, 160, 0.9}, true, 160, {}},
      {DelayMode::kAuto, 0, 48, {false, 0, 0.0}, true, 48, {}},
      // A declared delay within a few samples of the measured one.
      {DelayMode::kAuto, 0, 160, {true, 164, 0.9}, false, 160, {kDelayed}},
      {DelayMode::kAuto, 0, 160, {false, 0, 0.1}, false, 160, {kDelayed}},
      // A declared delay the output does not show is compensated, and said.
      {DelayMode::kAuto,
       0,
       160,
       {true, 165, 0.9},
       true,
       160,
       {kName + " declares a delay of 160 samples, but its output is 165 samples (20.6 ms) behind its input by "
                "cross-correlation; the declared delay is compensated"}},
      {DelayMode::kAuto,
       0,
       0,
       {true, 160, 0.9},
       false,
       0,
       {kName + " declares a delay of 0 samples, but its output is 160 samples (20.0 ms) behind its input by "
                "cross-correlation; the declared delay is compensated"}},
      // Undeclared: the measured delay.
      {DelayMode::kAuto, 0, kUnknown, {true, 160, 0.9}, false, 160, {kDelayed}},
      {DelayMode::kAuto, 0, kUnknown, {true, 0, 0.9}, false, 0, {}},
      {DelayMode::kAuto,
       0,
       kUnknown,
       {false, 37, 0.05},
       false,
       0,
       {"the delay of the output of " + kName +
        " could not be measured (its output does not follow its input: correlation 0.05 at best); not compensated"}},
      // An inverted output: its delay measured on the magnitude like any
      // other, and said to be inverted; encoded as it is.
      {DelayMode::kAuto,
       0,
       kUnknown,
       {true, 37, -0.97, true},
       false,
       37,
       {"noise suppressor output delayed by 37 samples (4.6 ms); compensated",
        "the output of " + kName + " is inverted (correlation -0.97 at 37 samples (4.6 ms)); it is encoded as it is"}},
      {DelayMode::kAuto,
       0,
       160,
       {true, 160, -0.9, true},
       true,
       160,
       {"the output of " + kName +
        " is inverted (correlation -0.90 at 160 samples (20.0 ms)); it is encoded as it is"}},
      {DelayMode::kAuto,
       0,
       kUnknown,
       {false, 37, -0.05, true},
       false,
       0,
       {"the delay of the output of " + kName +
        " could not be measured (its output does not follow its input: correlation 0.05 at best); not compensated"}},
  };
  for (const Case& c : cases) {
    const DelayChoice choice = ChooseDelay(c.mode, c.fixed, c.declared, c.measured, c.quiet, kName);
    SCOPED_TRACE("declared " + std::to_string(c.declared) + ", measured " + std::to_string(c.measured.delaySamples));
    EXPECT_EQ(choice.compensatedSamples, c.compensated);
    EXPECT_EQ(choice.notes, c.notes);
    // The facts for the run's delay log are those the notes say.
    const auto says = [&c](const char* text) {
      // The expected flags are derived from the expected notes, so the rows need no columns for
      // them. If a note is reworded, the phrases searched for below must follow, or a flag would
      // be expected to be false.
      return std::any_of(c.notes.begin(), c.notes.end(),
                         [text](const std::string& note) { return note.find(text) != std::string::npos; });
    };
    EXPECT_EQ(choice.contradicted, says(" samples, but its output is "));
    EXPECT_EQ(choice.unmeasured, says(" could not be measured "));
    EXPECT_EQ(choice.inverted, says(" is inverted ("));
  }
}

TEST(DelayRule, AlignsTheOutputWithTheInput) {
  // Each row takes the first rawSamples of these. The values count up from 1, so they show how far
  // the output has moved, and zeros can only be filling.
  const std::vector<int16_t> raw = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    size_t rawSamples;
    size_t inputSamples;
    int delay;
    std::vector<int16_t> aligned;  // empty with `fails`
    bool fails;
  };
  // The delay is dropped from the front, then the rest is cut or filled with zeros to the input's
  // length. Raw samples plus delay must reach that length: 7 + 3 = 10 passes, 6 + 3 = 9 does not.
  // With a delay of 5 on 2 samples nothing is left but zeros.
  const Case cases[] = {
      {10, 10, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false},
      {10, 8, 2, {3, 4, 5, 6, 7, 8, 9, 10}, false},  // a flushed output: all there
      {10, 10, 3, {4, 5, 6, 7, 8, 9, 10, 0, 0, 0}, false},
      {7, 10, 3, {4, 5, 6, 7, 0, 0, 0, 0, 0, 0}, false},  // short by the delay: allowed
      {6, 10, 3, {}, true},                               // short by more
      {2, 2, 5, {0, 0}, false},
      {0, 0, 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rawSamples) + " raw samples, input " + std::to_string(c.inputSamples) + ", delay " +
                 std::to_string(c.delay));
    std::string error;
    // A copy kept aside, because AlignToInput works in place.
    const std::vector<int16_t> given(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(c.rawSamples));
    std::vector<int16_t> aligned = given;
    EXPECT_EQ(AlignToInput(aligned, c.inputSamples, c.delay, "the command", error), !c.fails);
    if (c.fails) {
      // The numbers are those of the one failing row. A second failing row would need its message
      // built from the case.
      EXPECT_EQ(error, "the command gave 6 samples for an input of 10, short by more than its delay of 3 samples");
      // A refused alignment must leave the samples as they were, neither shifted nor filled.
      EXPECT_EQ(aligned, given);
    } else {
      EXPECT_EQ(aligned, c.aligned);
    }
  }
}
}  // namespace
}  // namespace korvidal::codec
