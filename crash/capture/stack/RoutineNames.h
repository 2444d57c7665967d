#pragma once
// Turning stored procedure names into unit, class and procedure.
#include <string>

namespace dz {

struct TRoutineName {
  std::string unit;
  std::string className;
  std::string routine;
};

// A qualified name "A.B.C" / "A.B" / "A" as a debug reader gives it; `unitName` is the
// unit the reader named (A of "A.B" is the class unless it is that unit).
TRoutineName SplitQualifiedName(const std::string& name, const std::string& unitName);

// A symbol's name: Itanium C++ names demangled and split at their last "::" into
// class and procedure; "@Unit@Class@Method$..." names decoded; other names as the
// procedure alone. False for names that are shown not at all ("?..." names).
bool DecodeSymbolName(const std::string& stored, TRoutineName& out);

// "@Unit@Class@Method$qqrv" -> "Unit.Class.Method".
std::string DecodeAtName(const std::string& name);

}  // namespace dz
