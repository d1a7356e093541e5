// The decoded outputs kept in a folder of their own.
#include "run/outputs_folder.h"

#include <cstdio>
#include <set>

#include "corpus/run_modes.h"
#include "run/provenance.h"
#include "system/files.h"

namespace korvidal {

// Redirects the kept outputs and the provenance folder by name in a copy of the drive map, leaving
// other names where they were. The other two functions work from that map: ItemLockPath resolves
// through it, and PrepareOutputsFolder reads the folder back from it, so the redirection has to
// come first.
DriveMap WithOutputsIn(const DriveMap& drives, const std::string& folder, const EvaluationPlan& whole) {
  if (folder.empty()) return drives;
  std::set<std::string> names{ProvenanceFolderName()};
  for (const PlannedItem& item : whole.items) {
    names.insert(item.names.keptAmrOutFile);
    names.insert(item.names.keptAmrNsOutFile);
  }
  DriveMap redirected = drives;
  redirected.Redirect(folder, std::move(names));
  return redirected;
}

std::string ItemLockPath(const DriveMap& drives, const CorpusFileNames& names) {
  return WithExtension(drives.HostPath(names.keptAmrNsOutFile), ".lock");
}

bool PrepareOutputsFolder(int32_t runMode, const EvaluationPlan& plan, const DriveMap& drives) {
  const std::string& folder = drives.RedirectFolder();
  if (folder.empty()) return true;
  if (PathExists(folder) && !IsFolder(folder)) {
    std::fprintf(stderr, "KORVIDAL_OUTPUTS %s is not a folder\n", folder.c_str());
    return false;
  }
  // Only a mode that keeps outputs needs the folders below; the check above applies to the others
  // too.
  if (!RunModeOf(runMode).keepsOutputs) return true;
  for (const PlannedItem& item : plan.items) {
    // The lock lies beside the outputs, so making its parent folder serves both.
    const std::string lock = ItemLockPath(drives, item.names);
    const std::string parent = ParentFolderOf(lock);
    std::string reason;
    if (!MakeFolders(parent, reason)) {
      std::fprintf(stderr, "cannot make the folder %s for the decoded outputs: %s\n", parent.c_str(), reason.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace korvidal
