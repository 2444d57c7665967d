/*
 * Implements the module options. Generated setters store a value and call Notify, and Notify
 * reaches Changed only when no update is open and the owner is the crash reporter's own module.
 * Bulk operations (SetDefaults, Assign, LoadFromStream) hold notification for the whole change and
 * notify once at the end. Saving and loading go through two static function pointers that
 * SetStreamFormat must fill first. Texts are kept raw and expanded on reading.
 */
#include "capture/options/ModuleOptions.h"

#include <fstream>
#include <string_view>

#include "capture/options/ExpandVariables.h"
#include "capture/options/LogFileName.h"

namespace dz {

const char* const DefaultWebPageTemplate =
    "<html>\r\n  <head>\r\n  </head>\r\n  <body TopMargin=10 LeftMargin=10>\r\n    <table width=\"100%\" border=\"0\">\r\n"
    "      <tr>\r\n        <td nowrap>\r\n          <font face=\"Lucida Console, Courier\" size=\"2\">\r\n"
    "            <%HTML_TAG%>\r\n          </font>\r\n        </td>\r\n      </tr>\r\n    </table>\r\n  </body>\r\n</html>";

// Both pointers are shared by every options object and stay null until SetStreamFormat runs.
TVaviroModuleOptions::TStreamWriter TVaviroModuleOptions::writer_ = nullptr;
TVaviroModuleOptions::TStreamReader TVaviroModuleOptions::reader_ = nullptr;

TVaviroModuleOptions::TVaviroModuleOptions(const std::string& moduleName)
    : OwnerModuleName_(moduleName), OwnerModuleHandle_(ModuleHandleByName(moduleName)) {
  // Runs inside the constructor, so the virtual setters called here use this class's versions, not
  // a derived class's overrides.
  SetDefaults();
  UpdateDepth_ = 0;
}

namespace {
// Values a setter adjusts: zero log entries would leave no room for the report being stored.
template <typename T>
const T& Adjusted(std::string_view, const T& value) {
  return value;
}
std::int32_t Adjusted(std::string_view field, const std::int32_t& value) {
  // Every int32_t field goes through this overload, but only LogMaxEntries is changed:
  // SetLogMaxEntries(0) stores 1.
  return field == "LogMaxEntries" && value == 0 ? 1 : value;
}
}  // namespace

// Expands to one setter per listed option, passing the field name as text so Adjusted can tell the
// fields apart.
#define DZ_SETTER(type, name, def, virt)                        \
  void TVaviroModuleOptions::Set##name(const type& value) {     \
    name##_ = Adjusted(#name, value);                           \
    Notify();                                                   \
  }
DZ_OPTIONS_BEFORE_OWNER(DZ_SETTER)
DZ_OPTIONS_BEFORE_FILTERS(DZ_SETTER)
DZ_OPTIONS_AFTER_TEXTS(DZ_SETTER)
#undef DZ_SETTER

void TVaviroModuleOptions::Notify() {
  if (UpdateDepth_ <= 0 && OwnerModuleHandle_ == CrashReporterModuleHandle()) Changed();
}

// Unlike the generated setters, this sends no notification.
void TVaviroModuleOptions::SetOwnerModule(const std::string& name, TModuleHandle handle) {
  OwnerModuleName_ = name;
  OwnerModuleHandle_ = handle;
}

void TVaviroModuleOptions::SetDefaults() {
  {
    // Inside this scope the setters' notifications and the one from Filters_.Clear are held back.
    // The single Notify after the block sends them as one.
    TUpdateScope update(*this);
#define DZ_DEFAULT(type, name, def, virt) Set##name(type(def));
    DZ_OPTIONS_BEFORE_OWNER(DZ_DEFAULT)
    DZ_OPTIONS_BEFORE_FILTERS(DZ_DEFAULT)
    DZ_OPTIONS_AFTER_TEXTS(DZ_DEFAULT)
#undef DZ_DEFAULT
    Filters_.Clear();
    // The texts are assigned directly rather than through SetText, so they add no further
    // notifications.
    for (int i = 0; i < TextCount; ++i) Texts_[static_cast<std::size_t>(i)] = DefaultTexts[static_cast<std::size_t>(i)];
  }
  Notify();
}

void TVaviroModuleOptions::Assign(const TVaviroModuleOptions* source) {
  if (!source) throw EConvertError("Impossible to assign nil as TVaviroModuleOptions.");
  // Copying onto itself would clear the filters before they were read, so it returns at once
  // without a notification.
  if (source == this) return;
  {
    TUpdateScope update(*this);
    Filters_.Clear();
    // Each filter is copied into a new entry that this list owns.
    for (std::size_t i = 0; i < source->Filters_.Count(); ++i) Filters_.Add(source->Filters_[i]);
    Texts_ = source->Texts_;
    // Fields outside the option lists are copied directly. The owner module's name and handle are
    // not copied, so each object keeps its own.
    ReportWaitSeconds_ = source->ReportWaitSeconds_;
    DialogWaitSeconds_ = source->DialogWaitSeconds_;
    QueueFailedReports_ = source->QueueFailedReports_;
    WebTrustedCAFile_ = source->WebTrustedCAFile_;
    DeliverySeconds_ = source->DeliverySeconds_;
    ReplyBytes_ = source->ReplyBytes_;
    BodyBytes_ = source->BodyBytes_;
    QueueExitSeconds_ = source->QueueExitSeconds_;
    Guardian_ = source->Guardian_;
    GuardianSeconds_ = source->GuardianSeconds_;
    HelperFolder_ = source->HelperFolder_;
    MinidumpKind_ = source->MinidumpKind_;
    MinidumpFullBytes_ = source->MinidumpFullBytes_;
// The listed options go through their setters, so Adjusted and any virtual overrides apply.
#define DZ_COPY(type, name, def, virt) Set##name(source->name##_);
    DZ_OPTIONS_BEFORE_OWNER(DZ_COPY)
    DZ_OPTIONS_BEFORE_FILTERS(DZ_COPY)
    DZ_OPTIONS_AFTER_TEXTS(DZ_COPY)
#undef DZ_COPY
  }
  Notify();
}

std::int32_t TVaviroModuleOptions::FailingThreadWaitSeconds() const {
  // With no dialog the limit is ReportWaitSeconds (30 by default); with any dialog kind it is
  // DialogWaitSeconds (3600).
  return DialogKind() == TDialogKind::None ? ReportWaitSeconds_ : DialogWaitSeconds_;
}

std::string TVaviroModuleOptions::GetText(int index) const { return ExpandVariables(RawText(index)); }

void TVaviroModuleOptions::SetText(int index, const std::string& text) {
  // at() throws std::out_of_range for an index outside 0..TextCount-1; a negative index becomes a
  // huge size_t and throws too.
  Texts_.at(static_cast<std::size_t>(index)) = text;
  Notify();
}

void TVaviroModuleOptions::SetStreamFormat(TStreamWriter writer, TStreamReader reader) {
  writer_ = writer;
  reader_ = reader;
}

void TVaviroModuleOptions::SaveToStream(std::ostream& stream) const {
  if (!writer_) throw std::logic_error("The options stream format is not available");
  writer_(*this, stream);
}

void TVaviroModuleOptions::LoadFromStream(std::istream& stream) {
  if (!reader_) throw std::logic_error("The options stream format is not available");
  // A read error propagates; what was read keeps its value and the notification still runs.
  struct Finish {
    TVaviroModuleOptions& options;
    ~Finish() {
      options.EndUpdate();
      options.Notify();
    }
  } finish{*this};
  BeginUpdate();
  // The filters are cleared first, so the loaded list replaces the current one instead of adding
  // to it.
  Filters_.Clear();
  reader_(*this, stream);
}

void TVaviroModuleOptions::SaveToFile(const std::string& fileName) const {
  std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
  if (!file) throw EFileError("Cannot create file \"" + fileName + "\"");
  SaveToStream(file);
  // The flush brings out write errors still held in the buffer after SaveToStream.
  if (!file.flush()) throw EFileError("Cannot write file \"" + fileName + "\"");
}

void TVaviroModuleOptions::LoadFromFile(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) throw EFileError("Cannot open file \"" + fileName + "\"");
  LoadFromStream(file);
}

std::string TVaviroModuleOptions::LogFileName(const std::string& moduleFileName) const {
  TLogNameRequest request;
  // An empty argument means the owner's module file; if that has no file name, the owner's module
  // name is used.
  request.moduleFileName = moduleFileName.empty() ? ModuleFileName(OwnerModuleHandle_) : moduleFileName;
  if (request.moduleFileName.empty()) request.moduleFileName = OwnerModuleName_;
  // Only the owner's own name loses ".vshost"; a name the caller passes keeps it.
  request.ownerIsDefault = moduleFileName.empty();
  request.logFilePath = LogFilePath_;
  request.computerNameInName = LogFileOptions_.Contains(TLogFileOption::ComputerNameInLogName);
  return ComposeLogFileName(request);
}

}  // namespace dz
