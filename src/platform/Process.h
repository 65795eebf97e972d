#pragma once

namespace morvelin {

// The number of processors this process may run on (its CPU affinity, which a container or
// taskset may have narrowed below what the machine has). When the system cannot say, the
// processors the machine has; 0 when that is unknown too.
unsigned UsableProcessorCount();

}  // namespace morvelin
