// A run that calls the system itself: the layer check must name this file.
#include "runs/frame/Planted.h"

#include <sys/stat.h>

#include <string>
