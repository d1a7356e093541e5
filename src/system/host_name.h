// The name of the machine the program runs on.
#pragma once

#include <string>

namespace korvidal {

// The machine's host name (on Windows its computer name); empty when the
// system cannot say.
std::string HostName();

}  // namespace korvidal
