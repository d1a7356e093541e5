// The suppressor's identity: which files each kind names, where they are
// looked for, and that the digest follows what decides the output and
// nothing else.
#include "run/suppressor_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "console/suppressor_files.h"
#include "run/run_record.h"
#include "system/sha256.h"
#include "test_support.h"

// The cases are of POSIX paths and PATH (a program without ".exe", ':'
// between folders).
#ifndef _WIN32
namespace korvidal {
namespace {

using test::TempDir;
using test::WriteBytes;

std::string Sha256Of(const std::string& text) {
  Sha256 digest;
  digest.Update(text.data(), text.size());
  return digest.FinishHex();
}

// A run's folder with a script, a model and a program on a folder of PATH,
// and an execs folder that holds amrns_encoder beside the built-in plug-ins.
struct Places {
  TempDir dir;
  SuppressorPlaces places;
  Places() {
    WriteBytes(dir / "run/ns.py", "print('ns')\n");
    WriteBytes(dir / "run/model.bin", "weights");
    WriteBytes(dir / "run/mine.so", "plug-in");
    WriteBytes(dir / "bin/interp", "#!/bin/sh\n");
    chmod((dir / "bin/interp").c_str(), 0755);
    WriteBytes(dir / "execs/amrns_encoder", "encoder");
    WriteBytes(dir / "execs" + "/" + kSpeexPluginFile, "speex");
    WriteBytes(dir / "execs" + "/" + kWebRtcPluginFile, "webrtc");
    places = {dir / "execs/amrns_encoder", dir / "run", dir / "nowhere" + ":" + dir / "bin"};
  }
  std::vector<std::string> Paths(const SuppressorIdentity& identity) const {
    std::vector<std::string> paths;
    for (const SuppressorFile& file : identity.files) paths.push_back(file.path);
    return paths;
  }
};

TEST(SuppressorIdentity, EachKindNamesTheFilesThatDecideItsOutputWhereAmrnsEncoderFindsThem) {
  Places p;
  struct Case {
    std::vector<std::string> settings;
    const char* kind;
    std::string name;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> options;
  };
  const Case cases[] = {
      {{"KORVIDAL_JOBS=4"}, "built-in", "speex", {p.dir / "execs" + "/" + kSpeexPluginFile}, {}},
      {{"KORVIDAL_NS=webrtc", "KORVIDAL_NS_WEBRTC_LEVEL=2"},
       "built-in",
       "webrtc",
       {p.dir / "execs" + "/" + kWebRtcPluginFile},
       {{"KORVIDAL_NS_WEBRTC_LEVEL", "2"}}},
      {{"KORVIDAL_NS=plugin:mine.so", "KORVIDAL_NS_OPTIONS=gain_db=-6"},
       "plug-in",
       "mine.so",
       {p.dir / "run/mine.so"},
       {{"KORVIDAL_NS_OPTIONS", "gain_db=-6"}}},
      // The program from PATH, then every word that is a file; the
      // placeholders and the time limit decide nothing.
      {{"KORVIDAL_NS=command", "KORVIDAL_NS_COMMAND=interp ns.py --model model.bin {input} {output}",
        "KORVIDAL_NS_COMMAND_TIMEOUT=9", "KORVIDAL_NS_DELAY=0"},
       "command",
       "interp ns.py --model model.bin {input} {output}",
       {p.dir / "bin/interp", p.dir / "run/ns.py", p.dir / "run/model.bin"},
       {{"KORVIDAL_NS_DELAY", "0"}}},
      {{"KORVIDAL_NS=service", "KORVIDAL_NS_SERVICE=/run/ns.sock", "KORVIDAL_NS_OPTIONS=x=1"},
       "service",
       "/run/ns.sock",
       {},
       {{"KORVIDAL_NS_OPTIONS", "x=1"}}},
      // The service korvidal starts, KORVIDAL_NS unset: its command's files.
      {{"KORVIDAL_NS_SERVICE_COMMAND=interp ns.py --socket {socket}", "KORVIDAL_NS_SERVICE_INSTANCES=workers"},
       "service",
       "interp ns.py --socket {socket}",
       {p.dir / "bin/interp", p.dir / "run/ns.py"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SuppressorIdentity identity = IdentifySuppressor(c.settings, p.places);
    EXPECT_EQ(identity.kind, c.kind);
    EXPECT_EQ(identity.name, c.name);
    EXPECT_EQ(p.Paths(identity), c.files);
    EXPECT_EQ(identity.options, c.options);
    for (const SuppressorFile& file : identity.files) EXPECT_EQ(file.sha256.size(), 64u) << file.path;
    EXPECT_EQ(identity.digest, SuppressorDigest(identity));
    // The record's field reads back as written.
    const SuppressorIdentity read = SuppressorIdentityFromJson(SuppressorIdentityJson(identity));
    EXPECT_EQ(read.digest, identity.digest);
    EXPECT_EQ(p.Paths(read), p.Paths(identity));
    EXPECT_EQ(read.options, identity.options);
  }
}

TEST(SuppressorIdentity, TheDigestIsOfTheKindNameFileContentsAndOptionsInOrder) {
  SuppressorIdentity identity{
      "plug-in", "mine.so", {{"/a/mine.so", "ab"}, {"/a/gone", ""}}, {{"KORVIDAL_NS_OPTIONS", "g=1"}}, ""};
  EXPECT_EQ(SuppressorDigest(identity),
            Sha256Of("kind plug-in\nname mine.so\nfile ab\nfile -\noption KORVIDAL_NS_OPTIONS=g=1\n"));
  // Where the files are plays no part.
  SuppressorIdentity moved = identity;
  moved.files[0].path = "/b/mine.so";
  EXPECT_EQ(SuppressorDigest(moved), SuppressorDigest(identity));
  EXPECT_EQ(ShortDigest(SuppressorDigest(identity)), SuppressorDigest(identity).substr(0, 12));
}

TEST(SuppressorIdentity, AnEditedScriptOrRebuiltPlugInChangesTheDigestAndIsNamed) {
  Places p;
  const std::vector<std::string> command = {"KORVIDAL_NS=command", "KORVIDAL_NS_COMMAND=interp ns.py {input} {output}"};
  const SuppressorIdentity before = IdentifySuppressor(command, p.places);
  EXPECT_EQ(ChangedSuppressorFiles(before), "");
  WriteBytes(p.dir / "run/ns.py", "print('other')\n");
  const SuppressorIdentity after = IdentifySuppressor(command, p.places);
  EXPECT_NE(after.digest, before.digest);
  EXPECT_EQ(ChangedSuppressorFiles(before), "command's file " + p.dir / "run/ns.py" + " sha256 " +
                                                before.files[1].sha256.substr(0, 12) + ", now " +
                                                after.files[1].sha256.substr(0, 12));
  const SuppressorIdentity plugin = IdentifySuppressor({"KORVIDAL_NS=plugin:mine.so"}, p.places);
  std::remove((p.dir / "run/mine.so").c_str());
  EXPECT_EQ(ChangedSuppressorFiles(plugin),
            "plug-in " + p.dir / "run/mine.so" + " sha256 " + plugin.files[0].sha256.substr(0, 12) + ", now none");
  // Other options alone change the digest too.
  EXPECT_NE(IdentifySuppressor({"KORVIDAL_NS=speex", "KORVIDAL_NS_SUPPRESS_DB=-6"}, p.places).digest,
            IdentifySuppressor({"KORVIDAL_NS=speex", "KORVIDAL_NS_SUPPRESS_DB=-25"}, p.places).digest);
}

}  // namespace
}  // namespace korvidal
#endif
