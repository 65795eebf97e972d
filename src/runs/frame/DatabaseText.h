#pragma once

#include <string>

namespace morvelin {

struct LoadedDatabase;

// The format a database was read in: DatabaseFormatName, or "native read as koi8-r" (any
// format, " read as <encoding>") when its encoding was forced.
std::string DatabaseFormatText(const LoadedDatabase& database);

// What reading one database found, in English for the terminal and the reports:
// "Logiqx XML DAT, 1200 records; 3 roms without a crc left out; 2 roms of games whose name has
// a \"..\" level left out".
std::string DatabaseReadText(const LoadedDatabase& database);

// Whether a database is worth a word when it is read: another format than the program's own,
// or something of it left out.
bool DatabaseWorthTelling(const LoadedDatabase& database);

}  // namespace morvelin
