#pragma once
// The XML form of stored reports: each section of a report converted to elements.
#include <string>

#include "log/XmlItem.h"

namespace dz {

// Adds "General" with a "Group" per group and a "Line" per item to `parent`.
void GeneralToXml(const std::string& general, TXMLItem& parent);
// Adds "CallStack" with the thread blocks nested as exception, running and calling
// threads; enciphered names are deciphered with `namesPassword` when it is set.
void CallStackToXml(const std::string& callStack, const std::string& version, const std::string& namesPassword,
                    TXMLItem& parent);
void ModulesToXml(const std::string& modules, TXMLItem& parent);
void ProcessesToXml(const std::string& processes, TXMLItem& parent);
void AssemblerToXml(const std::string& assembler, TXMLItem& parent);
void CpuToXml(const std::string& cpu, TXMLItem& parent);

// One stored report as "<Log Version=...>" ... "</Log>" (no final line break).
std::string ReportToXml(const std::string& report, const std::string& version, const std::string& namesPassword);

}  // namespace dz
