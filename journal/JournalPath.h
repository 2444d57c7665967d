#pragma once
// Where the undo journal lives: beside TORVANIS.INI, or in the user's data folder
// when the program's folder cannot be written.
#include <functional>
#include <string>

inline constexpr const char* NomeDoDiario = "corrigelotes.journal";

// The journal's file for the program folder `pasta` (ending with '/'): the folder
// itself when it can be written, else $XDG_DATA_HOME/corrigelotes/ (default
// ~/.local/share/corrigelotes/). `getenv` reads the environment.
std::string CaminhoDoDiario(const std::string& pasta,
                            const std::function<const char*(const char*)>& getenv);
std::string CaminhoDoDiario(const std::string& pasta);

// The user's data folder for the journal, ending with '/'.
std::string PastaDoUsuario(const std::function<const char*(const char*)>& getenv);
