// The number of cores this process may run on, which the run's number of
// workers and its hashing threads are sized by.
#pragma once

namespace korvidal {

// The cores this process may run on (its CPU affinity), at least 1.
int AvailableCores();

}  // namespace korvidal
