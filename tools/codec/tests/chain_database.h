// What the tests of whole runs set up: the codec chain installed by the
// project's own script onto drive C, and a short database made there by
// korvidal-corpus (364 items of 1.5 s). A test fails at once when either
// cannot be made.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace korvidal::codec {

// Installs the codec chain of the build onto drive C at `drive`, run from
// `work`.
inline void InstallCodecChain(const std::string& drive, const std::string& work) {
  const test::ProcessResult installed =
      test::RunProcess({"/bin/bash", INSTALL_SCRIPT_PATH, BUILD_DIR_PATH}, work, {{"KORVIDAL_DRIVE_C", drive}});
  ASSERT_EQ(installed.status, 0) << installed.err;
}

#ifdef CORPUS_PROGRAM_PATH
// Makes the short database and installs the chain onto drive C at `drive`.
inline void MakeShortDatabaseWithChain(const std::string& drive, const std::string& work) {
  const test::ProcessResult made =
      test::RunProcess({CORPUS_PROGRAM_PATH, "--drive-root", drive, "--seconds", "1.5", "--threads", "4"}, work);
  ASSERT_EQ(made.status, 0) << made.err;
  InstallCodecChain(drive, work);
}
#endif

}  // namespace korvidal::codec
