// Standard library only, threads included: the layer check leaves this file alone.
#include "core/Clean.h"

#include <cerrno>
#include <thread>
#include <vector>
