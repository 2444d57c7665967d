#pragma once
// Reading the server address from TORVANIS.INI beside the executable.
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>

inline constexpr const char* NomeIni = "TORVANIS.INI";
inline constexpr const char* ChaveServidor = "IP DO SERVIDOR CENTRAL.........................:";
inline constexpr const char* MensagemIniAusente =
    "Arquivo TORVANIS.INI não encontrado. Execute o programa Sorlind.exe para criá-lo.";

// Raised when the INI file exists but cannot be opened or read.
class EInOutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Drops leading, then trailing space characters (only ' ', never tabs).
std::string TiraBrancos(std::string texto);

// The address carried by one line, or nothing when the line is not the key line.
// Columns 1-48 hold the key, column 49 is skipped, columns 50-109 hold the value.
std::optional<std::string> EnderecoDaLinha(const std::string& linha);

// Scans every line (CR LF, LF or lone CR ends a line); the last key line wins.
// Returns nothing when no line carries the key.
std::optional<std::string> EnderecoNoIni(std::istream& entrada);

// Folder of the running executable with its trailing '/'.
std::string PastaDoExecutavel();

// Name of the running executable without folder and extension (message-box titles).
std::string NomeDoExecutavel();

// True when `caminho` names a file; a folder of that name is no file, as a missing
// one. Throws EInOutError when the system cannot tell (no permission on the way).
bool IniFileExists(const std::string& caminho);

// Sets PastaExe and reads IPServidor from PastaExe + TORVANIS.INI. When the file is
// missing (or a folder), shows the missing-file message and ends the process with exit code 0.
// Throws EInOutError when the file exists but cannot be read; IPServidor then keeps
// whatever it held.
void LeIni();

// LeIni for a given folder (ending with '/'): the same steps with PastaExe = pasta.
void LeIniDaPasta(const std::string& pasta);
