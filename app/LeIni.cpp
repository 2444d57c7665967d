/*
 * Finds the database server's address in TORVANIS.INI, in the executable's folder found through
 * /proc/self/exe. The file's lines are read one by one, and a line counts only when it starts with
 * the fixed key; its value is taken from fixed columns. LeIniDaPasta sets PastaExe first, checks
 * the file exists and is a regular file, then sets IPServidor from the last key line. It leaves
 * IPServidor as it was when no line has the key.
 */
#include "LeIni.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "Globals.h"
#include "MessageBox.h"

namespace {
// A key line must begin with exactly these 48 characters of ChaveServidor.
constexpr std::size_t KeyLength = 48;
constexpr std::size_t ValueStart = 49;  // 0-based: column 50
constexpr std::size_t ValueLength = 60;

// Reads one line ending in CR LF, LF or a lone CR; false at end of input.
bool ReadLine(std::istream& entrada, std::string& linha) {
  linha.clear();
  int c = entrada.get();
  // Returns false only when nothing at all is left, so a last line without an end is still read.
  if (c == std::char_traits<char>::eof()) return false;
  while (c != std::char_traits<char>::eof() && c != '\n' && c != '\r') {
    linha.push_back(static_cast<char>(c));
    c = entrada.get();
  }
  // The LF of a CR LF is taken here, so it does not make an extra empty line.
  if (c == '\r' && entrada.peek() == '\n') entrada.get();
  return true;
}
}  // namespace

std::string TiraBrancos(std::string texto) {
  std::size_t inicio = texto.find_first_not_of(' ');
  // A text of only spaces gives an empty string.
  if (inicio == std::string::npos) return {};
  std::size_t fim = texto.find_last_not_of(' ');
  return texto.substr(inicio, fim - inicio + 1);
}

std::optional<std::string> EnderecoDaLinha(const std::string& linha) {
  if (linha.size() < KeyLength || linha.compare(0, KeyLength, ChaveServidor) != 0)
    return std::nullopt;
  // A line of 49 characters or fewer gives an empty address. substr keeps at most 60 characters,
  // so anything past column 109 is ignored.
  std::string valor = linha.size() > ValueStart ? linha.substr(ValueStart, ValueLength) : "";
  valor = TiraBrancos(valor);
  if (valor.size() > IPServidorMax) valor.resize(IPServidorMax);
  return valor;
}

std::optional<std::string> EnderecoNoIni(std::istream& entrada) {
  std::optional<std::string> endereco;
  std::string linha;
  while (ReadLine(entrada, linha)) {
    // A later key line overwrites an earlier one.
    if (auto valor = EnderecoDaLinha(linha)) endereco = std::move(valor);
  }
  // Only bad() counts: eof and fail are how every read ends.
  if (entrada.bad()) throw EInOutError("I/O error reading " + std::string(NomeIni));
  return endereco;
}

std::string PastaDoExecutavel() {
  char caminho[4096];
  // readlink does not end the text with a NUL, so the name is built from its length `n`. On
  // failure the current folder "./" is used.
  ssize_t n = readlink("/proc/self/exe", caminho, sizeof caminho - 1);
  if (n <= 0) return "./";
  std::string pasta(caminho, static_cast<std::size_t>(n));
  return pasta.substr(0, pasta.rfind('/') + 1);
}

std::string NomeDoExecutavel() {
  char caminho[4096];
  ssize_t n = readlink("/proc/self/exe", caminho, sizeof caminho - 1);
  std::string nome = n > 0 ? std::string(caminho, static_cast<std::size_t>(n)) : "corrigelotes";
  nome = nome.substr(nome.rfind('/') + 1);
  // A dot in the first place is kept, so only a real extension goes: "corrigelotes.bin" becomes
  // "corrigelotes".
  std::size_t ponto = nome.rfind('.');
  if (ponto != std::string::npos && ponto > 0) nome.resize(ponto);
  return nome;
}

bool IniFileExists(const std::string& caminho) {
  struct stat info {};
  if (stat(caminho.c_str(), &info) != 0) {
    // ENOENT and ENOTDIR mean there is no such file. Anything else, such as EACCES, is reported as
    // an error.
    if (errno != ENOENT && errno != ENOTDIR)
      throw EInOutError("Cannot open file \"" + caminho + "\". " + std::strerror(errno));
    return false;
  }
  return !S_ISDIR(info.st_mode);
}

void LeIniDaPasta(const std::string& pasta) {
  PastaExe = pasta;
  const std::string caminho = PastaExe + NomeIni;
  if (!IniFileExists(caminho)) {
    ShowMessage(MensagemIniAusente);
    std::exit(0);
  }
  struct stat info {};
  // Rejects what exists but is not a regular file, such as a device.
  if (stat(caminho.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    throw EInOutError("Cannot open file \"" + caminho + "\". It is not a regular file.");
  std::ifstream arquivo(caminho, std::ios::binary);
  if (!arquivo)
    throw EInOutError("Cannot open file \"" + caminho + "\". " + std::strerror(errno));
  if (auto endereco = EnderecoNoIni(arquivo)) IPServidor = *endereco;
}

void LeIni() { LeIniDaPasta(PastaDoExecutavel()); }
