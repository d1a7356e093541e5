// Windows names to host paths.
#include "system/drive_map.h"

#include <cctype>

namespace korvidal {

namespace {

// Maps 'A' or 'a' to 0 and 'Z' or 'z' to 25. A character such as '1' gives a negative difference
// that wraps to a huge index, so the at() calls on roots_ throw std::out_of_range.
size_t DriveIndex(char letter) { return static_cast<size_t>(std::toupper(static_cast<unsigned char>(letter)) - 'A'); }

}  // namespace

bool IsDriveAbsolute(const std::string& name) {
  // The size test comes first so that the three index reads stay in range. "C:", "C:x" and "C:/x"
  // are all refused.
  return name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' && name[2] == '\\';
}

DriveMap DriveMap::FromEnvironment(const Lookup& lookup) {
  DriveMap drives;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string variable = std::string("KORVIDAL_DRIVE_") + letter;
    const char* value = lookup(variable.c_str());
    // Null and empty differ here: an empty value still counts as a set root.
    if (value != nullptr) drives.SetRoot(letter, value);
  }
  return drives;
}

void DriveMap::SetRoot(char letter, std::string root) { roots_.at(DriveIndex(letter)) = std::move(root); }

bool DriveMap::HasRoot(char letter) const { return roots_.at(DriveIndex(letter)).has_value(); }

std::string DriveMap::Root(char letter) const {
  const std::optional<std::string>& root = roots_.at(DriveIndex(letter));
  if (root) return *root;
#ifdef _WIN32
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))) + ":\\";
#else
  return std::string("/mnt/") + static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
#endif
}

void DriveMap::Redirect(std::string folder, std::set<std::string> names) {
  redirectFolder_ = std::move(folder);
  redirected_ = std::move(names);
}

bool DriveMap::IsRedirected(const std::string& name) const {
  if (redirected_.empty()) return false;
  if (redirected_.count(name) > 0) return true;
  // Looks up each part that ends before a backslash: for "C:\a\b" first "C:", then "C:\a". A
  // redirected "C:\a" therefore does not catch "C:\ab".
  for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1)) {
    if (redirected_.count(name.substr(0, at)) > 0) return true;
  }
  return false;
}

#ifdef _WIN32

std::string DriveMap::HostPath(const std::string& name) const {
  if (IsDriveAbsolute(name)) {
    const bool redirected = IsRedirected(name);
    if (!redirected && !HasRoot(name[0])) return name;
    std::string root = redirected ? redirectFolder_ : Root(name[0]);
    if (root.empty() || (root.back() != '\\' && root.back() != '/')) root += '\\';
    return root + name.substr(3);
  }
  // Relative names lie in the working folder; "\x", "/x" and "X:x" are
  // Windows's own to resolve.
  const bool relative = !name.empty() && name[0] != '\\' && name[0] != '/' && (name.size() < 2 || name[1] != ':');
  if (workingFolder_.empty() || !relative) return name;
  return workingFolder_ + "\\" + name;
}

#else

namespace {

std::string WithSlashes(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

}  // namespace

std::string DriveMap::HostPath(const std::string& name) const {
  if (!IsDriveAbsolute(name)) {
    std::string path = WithSlashes(name);
    // Tested after the slashes are turned, so "\x" counts as absolute and stays out of the working
    // folder.
    if (!workingFolder_.empty() && (path.empty() || path[0] != '/')) path = workingFolder_ + "/" + path;
    return path;
  }
  // A redirection wins over the drive's root. Dropping the three characters "D:\" from "D:\a\b"
  // leaves "a/b", which by default gives "/mnt/d/a/b".
  std::string root = IsRedirected(name) ? redirectFolder_ : Root(name[0]);
  if (root.empty() || root.back() != '/') root += '/';
  return root + WithSlashes(name.substr(3));
}

#endif

}  // namespace korvidal
