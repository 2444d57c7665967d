#pragma once
// The detailed dialog's tests: a text table with short texts for every entry it shows.
#include <string>
#include <vector>

#include "DialogTestSupport.h"

namespace dztest {

// ShortTexts() with the detailed dialog's texts; every button caption with a trailing
// "O" stays under the 75-pixel minimum in the test font.
inline std::vector<std::string> DetailedTexts() {
  std::vector<std::string> texts = ShortTexts();
  texts[dz::TextDetailsIntroduction] = "Intro.";
  texts[dz::TextGeneralTab] = "Gen";
  texts[dz::TextGeneralTitle] = "GenInfo";
  texts[dz::TextCallStackTab] = "Stack";
  texts[dz::TextCallStackTitle] = "StackInfo";
  texts[dz::TextModulesTab] = "Mods";
  texts[dz::TextModulesTitle] = "ModsInfo";
  texts[dz::TextProcessesTab] = "Procs";
  texts[dz::TextProcessesTitle] = "ProcsInfo";
  texts[dz::TextAssemblerTab] = "Asm";
  texts[dz::TextAssemblerTitle] = "AsmInfo";
  texts[dz::TextCpuTab] = "Cpu";
  texts[dz::TextCpuTitle] = "CpuInfo";
  texts[dz::TextTerminate] = "&Kill";
  texts[dz::TextRestart] = "&Again";
  texts[dz::TextDetails] = "&More";
  texts[dz::TextSendViaInternet] = "&Send";
  texts[dz::TextAttachScreenshot] = "&Shot";
  texts[dz::TextCopyToClipboard] = "&Copy";
  texts[dz::TextSupportPage] = "Support";
  return texts;
}

}  // namespace dztest
