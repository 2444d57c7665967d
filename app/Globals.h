#pragma once
// Program-wide values set at start-up and kept for the whole run.
#include <string>

// Folder of the running executable, ending with '/'.
extern std::string PastaExe;
// Address of the database server as read from TORVANIS.INI (at most 80 characters).
extern std::string IPServidor;

constexpr std::size_t IPServidorMax = 80;
