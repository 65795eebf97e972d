# Fails, naming each file and header, when a source above the platform includes a header of the
# operating system: only src/platform/ may call the system, so that a port replaces that
# folder alone. The standard library and Qt are no system headers; <filesystem> and <csignal>
# are, since they reach the file system and the signals the platform already wraps.
#
#   cmake -DSOURCE_DIR=<folder holding core/, runs/, cli/, ui/> -P CheckLayers.cmake
#
# The build runs it before compiling anything (target morvelin_layers), and a test runs it on a
# planted file to show that it still catches one.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckLayers.cmake: SOURCE_DIR not given")
endif()

set(system_headers
    "unistd\\.h" "fcntl\\.h" "dirent\\.h" "pthread\\.h" "pwd\\.h" "grp\\.h" "signal\\.h"
    "sched\\.h" "poll\\.h" "termios\\.h" "dlfcn\\.h" "spawn\\.h" "syslog\\.h" "semaphore\\.h"
    "mqueue\\.h" "netdb\\.h" "ftw\\.h" "fts\\.h" "glob\\.h" "utime\\.h" "utmp\\.h"
    "wordexp\\.h" "mntent\\.h" "ifaddrs\\.h" "sys/[^>\"]*" "linux/[^>\"]*" "asm/[^>\"]*"
    "bits/[^>\"]*" "netinet/[^>\"]*" "arpa/[^>\"]*" "filesystem" "csignal")
list(JOIN system_headers "|" alternatives)
set(include_pattern "^[ \t]*#[ \t]*include[ \t]*[<\"](${alternatives})[>\"]")

set(found "")
foreach(layer IN ITEMS core runs cli ui)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.hpp"
       "${SOURCE_DIR}/${layer}/*.cpp" "${SOURCE_DIR}/${layer}/*.cc")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" hits REGEX "${include_pattern}")
    foreach(hit IN LISTS hits)
      string(REGEX MATCH "${include_pattern}" matched "${hit}")
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
      string(APPEND found "  ${shown}: <${CMAKE_MATCH_1}>\n")
    endforeach()
  endforeach()
endforeach()

if(found)
  message(FATAL_ERROR "System headers above src/platform/ (move the call into platform/):\n"
                      "${found}")
endif()
