#pragma once
// The XML form of stored reports: the sections located by their table structure and
// converted to elements.
#include <string>

#include "XmlItem.h"

// The general section of a stored report: up to the last character before the
// call-stack caption that is not a line break or space; empty when it has no table.
std::string GeneralPart(const std::string& report);
// Adds "General" with a "Group" per group and a "Line" per item to `parent`.
void GeneralToXml(const std::string& general, TXMLItem& parent);
