/*
 * Defines the order and byte width of every streamed option in one place, so that writing, reading
 * and the INI form stay in step. ToBits and FromBits carry any field type through a uint64: bools
 * as 0 or 1, enums and integers by value, and option sets through Raw() and their Storage type.
 * WalkOptions takes each value from the object and hands it to the visitor by reference; when the
 * visitor is reading, it passes the filled value back through the matching setter. Sections group
 * the fields for the INI form; the binary visitors ignore them.
 */
#pragma once
// The streamed fields of an options object in stream order, walked by a visitor that
// writes or reads them: the binary stream and the INI form share this one list.
// A visitor has Reading, Section(name), Scalar(name, value, width), String(name, text)
// and Count(name, n) (the number of filters).
#include <cstdint>
#include <string>
#include <type_traits>

#include "capture/options/ModuleOptions.h"

namespace dz {

template <typename T>
std::uint64_t ToBits(const T& v) {
  // Signed integers go through their unsigned type so they keep their two's-complement bits: an
  // int32 of -1 becomes 0xFFFFFFFF, not 2^64 - 1.
  if constexpr (std::is_same_v<T, bool>) return v ? 1 : 0;
  else if constexpr (std::is_enum_v<T>) return static_cast<std::uint64_t>(v);
  else if constexpr (std::is_integral_v<T>) return static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(v));
  else return static_cast<std::uint64_t>(v.Raw());  // an option set
}

template <typename T>
T FromBits(std::uint64_t bits) {
  // The narrowing casts take the low bits back, so FromBits<int32_t>(0xFFFFFFFF) is -1 and a
  // 4-byte write and read round-trips negative numbers.
  if constexpr (std::is_same_v<T, bool>) return bits != 0;
  else if constexpr (std::is_enum_v<T>) return static_cast<T>(bits);
  else if constexpr (std::is_integral_v<T>) return static_cast<T>(bits);
  else return T(static_cast<typename T::Storage>(bits));
}

template <typename S>
void WalkOptions(S& s, TVaviroModuleOptions& o) {
// The current value is read first so that `auto` takes the getter's type, which picks the
// ToBits/FromBits branch; a writer sends the value out, while a reader overwrites it and the
// setter stores it.
#define DZ_SCALAR(name, width)                \
  {                                           \
    auto value = o.name();                    \
    s.Scalar(#name, value, width);            \
    if (S::Reading) o.Set##name(value);       \
  }
#define DZ_STRING(name)                        \
  {                                            \
    std::string text = o.name();               \
    s.String(#name, text);                     \
    if (S::Reading) o.Set##name(text);         \
  }
  s.Section("Options");
  // This order and these widths are the stream layout of the current version; inserting, removing
  // or widening a field moves every later field in existing streams.
  DZ_SCALAR(LogEnabled, 1) DZ_SCALAR(FiltersEnabled, 1) DZ_SCALAR(LogFileOptions, 1) DZ_SCALAR(AppendReportToBody, 1)
  DZ_SCALAR(WriteLogFile, 1) DZ_SCALAR(FirstDetailsPage, 1) DZ_SCALAR(FreezeWatch, 1)
  DZ_SCALAR(FreezeSeconds, 4)
  DZ_STRING(MailSender) DZ_STRING(MailServer) DZ_SCALAR(MailServerPort, 2) DZ_STRING(MailServerUser)
  DZ_STRING(MailServerPassword)
  DZ_SCALAR(ExitButtonAction, 1) DZ_SCALAR(LogMaxEntries, 4) DZ_SCALAR(ErrorsBeforeExitButton, 4)
  DZ_STRING(MailRecipients) DZ_STRING(MailSubject) DZ_SCALAR(MailDelivery, 1) DZ_SCALAR(ReportFields, 6)
  DZ_STRING(LogFilePath)
  DZ_SCALAR(WebDelivery, 1) DZ_STRING(WebAddress) DZ_STRING(WebUser) DZ_STRING(WebUserPassword)
  DZ_SCALAR(WebPortNumber, 4) DZ_STRING(ExtraAttachments)
  DZ_SCALAR(DeliveryOptions, 2) DZ_SCALAR(DialogOptions, 2) DZ_SCALAR(DialogAutoCloseSeconds, 4)
  DZ_STRING(SupportPageAddress) DZ_STRING(WebPageTemplate)
  DZ_SCALAR(StackOptions, 1) DZ_SCALAR(HandlingOptions, 2) DZ_SCALAR(LeakOptions, 1) DZ_SCALAR(CrashBurstAction, 1)
  DZ_SCALAR(CrashBurstCount, 4) DZ_SCALAR(CrashBurstMinutes, 4) DZ_SCALAR(BuildFlags, 1) DZ_SCALAR(DialogKind, 1)
  DZ_STRING(ProxyServer) DZ_STRING(ProxyServerUser) DZ_STRING(ProxyServerPassword) DZ_SCALAR(ProxyServerPort, 2)
  DZ_STRING(BugTrackerUser) DZ_STRING(BugTrackerPassword) DZ_STRING(BugTrackerAssignee) DZ_STRING(BugTrackerProject)
  DZ_STRING(BugTrackerCategory) DZ_STRING(BugTrackerAccountId) DZ_STRING(ArchivePassword)

  std::uint64_t count = o.Filters().Count();
  // When reading, Count replaces the object's count with the stored one, so the loop runs once per
  // stored filter; filters are appended, and the walk does not clear existing ones.
  s.Count("Filters", count);
  for (std::uint64_t i = 0; i < count; ++i) {
    s.Section("Filter" + std::to_string(i + 1));
    // A reader starts each filter from default values rather than from o, which may hold fewer
    // filters than i.
    TVaviroExceptionFilter f = S::Reading ? TVaviroExceptionFilter{} : o.Filters()[i];
    s.Scalar("FilterActive", f.FilterActive, 1);
    s.String("FilterClassName", f.FilterClassName);
    s.String("FilterMessage", f.FilterMessage);
    s.Scalar("FilterScope", f.FilterScope, 1);
    s.Scalar("FilterDialog", f.FilterDialog, 1);
    s.Scalar("FilterHandler", f.FilterHandler, 1);
    s.Scalar("FilterAction", f.FilterAction, 1);
    if (S::Reading) o.Filters().Add(f);
  }
  // The section is reopened so that MailBody, and later TextsLanguage, fall under [Options] in the
  // INI form even though they follow the filters and texts in the stream.
  s.Section("Options");
  DZ_STRING(MailBody)
  s.Section("Texts");
  for (int i = 0; i < TextCount; ++i) {
    // Each text is named by its index, 0 to TextCount - 1, and its value comes from RawText.
    std::string text = o.RawText(i);
    s.String(std::to_string(i).c_str(), text);
    if (S::Reading) o.SetText(i, text);
  }
  s.Section("Options");
  DZ_STRING(TextsLanguage)
#undef DZ_SCALAR
#undef DZ_STRING
}

}  // namespace dz
