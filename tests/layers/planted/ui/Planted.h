// A window file that looks at the file system past the platform: the layer check names it.
#pragma once

#include <QFile>
#include <filesystem>
