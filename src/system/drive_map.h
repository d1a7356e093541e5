// Where the program's Windows names lie on this machine. The names the
// program shows (report, messages, command lines) stay Windows names; a file
// is touched under its host path: "X:\rest" becomes ROOT/rest with every
// backslash turned into "/", ROOT being the root of drive X (by default
// "/mnt/x", the layout of Windows Subsystem for Linux), and any other name
// only has its backslashes turned into "/". On Windows names pass through
// as they are, except on a drive whose root was set (KORVIDAL_DRIVE_X):
// "X:\rest" then becomes ROOT\rest.
//
// Some names may be redirected to a host folder of their own: "X:\rest"
// then becomes FOLDER/rest (on Windows FOLDER\rest), whatever drive X's root.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace korvidal {

// "X:\..." with X a letter of either case.
bool IsDriveAbsolute(const std::string& name);

class DriveMap {
 public:
  // Looks up one environment variable by name; null when it is unset.
  using Lookup = std::function<const char*(const char* name)>;

  // Every drive at its default root.
  DriveMap() = default;

  // The roots named by KORVIDAL_DRIVE_A to KORVIDAL_DRIVE_Z as `lookup`
  // finds them (a program's main passes std::getenv). A set variable is
  // taken as it is, even when empty.
  static DriveMap FromEnvironment(const Lookup& lookup);

  // Puts drive `letter` (either case) at `root`, a host folder.
  void SetRoot(char letter, std::string root);

  // The root of drive `letter`: the one set, or "/mnt/x" for letter x (on
  // Windows "X:\", the drive itself).
  std::string Root(char letter) const;

  // Whether a root was set for drive `letter` (else it is the default).
  bool HasRoot(char letter) const;

  // Resolves relative names (bit.tmp, AMROut.tmp) under the host folder
  // `folder` instead of the process's working folder; empty: the process's.
  void SetWorkingFolder(std::string folder) { workingFolder_ = std::move(folder); }

  // Puts the files of the drive-absolute names `names`, spelt exactly as
  // there, in the host folder `folder` instead, in their drive's own layout:
  // "X:\rest" becomes FOLDER/rest; a name that is a folder takes the names
  // inside it along. Replaces an earlier redirection.
  void Redirect(std::string folder, std::set<std::string> names);

  // The folder of Redirect; empty when no name is redirected.
  const std::string& RedirectFolder() const { return redirectFolder_; }

  // Whether the name `name` is redirected: one of the names of Redirect, or
  // a name inside a folder that is one of them.
  bool IsRedirected(const std::string& name) const;

  // The host path of the program's name `name`.
  std::string HostPath(const std::string& name) const;

 private:
  std::array<std::optional<std::string>, 26> roots_;  // indexed by letter - 'A'
  std::string workingFolder_;                         // where relative names lie; empty: the process's
  std::string redirectFolder_;                        // where the redirected names lie
  std::set<std::string> redirected_;                  // the names that lie there
};

}  // namespace korvidal
