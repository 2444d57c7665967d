#pragma once
// Rich-text renderings of the general, assembler and CPU parts of a report, coloured
// for the report pages of the dialog.
#include <string>

namespace dz {

struct TRtfFont {
  std::string Name = "Monospace";
  int Size = 9;      // points
  int Charset = 0;   // the system character-set number
};

// "\" "{" "}" escaped and every CR LF turned into "\par" CR LF.
std::string RtfEscape(const std::string& text);
std::string GeneralToRtf(const std::string& text, const TRtfFont& font);
std::string AssemblerToRtf(const std::string& text, const TRtfFont& font);
// `stackColumnPixels`: the width in pixels of the stack column (its rule and the gap).
std::string CpuToRtf(const std::string& text, const TRtfFont& font, int stackColumnPixels);

}  // namespace dz
