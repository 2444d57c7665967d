#pragma once
// The report's rich text (the RTF the reporter writes for the General, Assembler and CPU
// pages: a colour table, colours, bold, paragraphs, tabs and one tab stop) as Qt rich
// text, preformatted so that the report's columns keep their places.
#include <QString>

#include <string>

namespace dz {

struct TRichPage {
  QString Html;
  int TabStopPixels = 0;  // from the last \tx, 0 when none is set
};

TRichPage RtfToHtml(const std::string& rtf);

}  // namespace dz
