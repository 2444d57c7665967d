/*
 * Offers each failure event in up to three places, in this order: the failing module's own export
 * (when that module is not this one), then the registered sources from newest to oldest, then the
 * global handler. All of them share one answer flag or list, so each sees what the earlier ones
 * left. The offering runs on the failing thread through RunOnFailingThread, and then the
 * after-event hook runs on the calling thread. The extern "C" exports are the receiving side for
 * another module's reporter: they run only the local sources and global handler, then reload the
 * record's options on return.
 */
#include "capture/engine/Events.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "capture/engine/Marshalling.h"

namespace dz {

namespace {
std::mutex sourcesLock;
// Allocated once and never destroyed, so a source destroyed late in program exit still finds the
// list to erase itself from.
std::vector<TDidaziZezList*>& Sources() {
  static std::vector<TDidaziZezList*>& sources = *new std::vector<TDidaziZezList*>;
  return sources;
}
std::function<void(TVaviroExceptionRecord&)>& AfterEvent() {
  static std::function<void(TVaviroExceptionRecord&)> hook;
  return hook;
}

// Offers to the registered sources, newest first.
template <typename Call>
void ForEachSource(Call call) {
  // The handlers run on a copy taken under the lock, not with sourcesLock held, so a handler that
  // creates a source does not block on this non-recursive mutex.
  std::vector<TDidaziZezList*> sources;
  {
    std::lock_guard<std::mutex> guard(sourcesLock);
    sources = Sources();
  }
  // Sources are appended as they are created, so walking the list in reverse offers the newest
  // first.
  for (auto it = sources.rbegin(); it != sources.rend(); ++it) call(**it);
}

// The failing module's own export of an event, when that module is another one.
template <typename Fn>
Fn ForeignExport(const TVaviroExceptionRecord& record, const char* name) {
  const TModuleHandle module = ModuleOfAddress(reinterpret_cast<const void*>(record.FailureAddress));
  // Skipping this reporter's own module keeps the local offering from running twice for the same
  // event.
  if (!module || module == CrashReporterModuleHandle()) return nullptr;
  // RTLD_NOLOAD returns a handle only when the module is already loaded, so this lookup never
  // loads anything.
  void* lib = dlopen(ModuleFileName(module).c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!lib) return nullptr;
  void* symbol = dlsym(lib, name);
  dlclose(lib);
  Dl_info info{};
  // dlsym can resolve the name through one of the module's dependencies. Comparing dladdr's base
  // with the failing module keeps only an export that the failing module defines itself.
  if (!symbol || !dladdr(symbol, &info) || reinterpret_cast<TModuleHandle>(info.dli_fbase) != module) return nullptr;
  return reinterpret_cast<Fn>(symbol);
}

// Runs the offering on the failing thread, then the after-event work.
template <typename Body>
void Offer(TVaviroExceptionRecord& record, Body body) {
  // Only the offering moves to the failing thread; the after-event hook runs where Offer was
  // called.
  RunOnFailingThread([&] { body(); });
  if (AfterEvent()) AfterEvent()(record);
}

// A record handed in by another module becomes this module's current one meanwhile.
class TReceived {
 public:
  explicit TReceived(TVaviroExceptionRecord* record) : record_(record) {}
  ~TReceived() {
    // Runs when the export returns, after the local handlers, and only when a record with options
    // was passed.
    if (record_ && record_->Options) record_->Options->Reload();
  }

 private:
  TVaviroExceptionRecord* record_;
};

void LocalExceptionNotify(TVaviroExceptionRecord& r, bool handled, bool& handle) {
  ForEachSource([&](TDidaziZezList& s) {
    // `handled` picks between the handled and the unhandled variant, both here and for the global
    // handler; `handle` carries each handler's answer on to the next one.
    auto& h = handled ? s.OnHandledExceptionNotify : s.OnExceptionNotify;
    if (h) h(s, r, handle);
  });
  auto& g = handled ? GlobalEvents().HandledExceptionNotify : GlobalEvents().ExceptionNotify;
  if (g) g(r, handle);
}

void LocalAction(TVaviroExceptionRecord& r, int action, bool& execute) {
  ForEachSource([&](TDidaziZezList& s) {
    if (s.OnExceptionActionNotify) s.OnExceptionActionNotify(s, r, action, execute);
  });
  if (GlobalEvents().ExceptionActionNotify) GlobalEvents().ExceptionActionNotify(r, action, execute);
}

void LocalError(TVaviroExceptionRecord& r, int action, bool& retry) {
  ForEachSource([&](TDidaziZezList& s) {
    if (s.OnExceptionErrorNotify) s.OnExceptionErrorNotify(s, r, action, retry);
  });
  if (GlobalEvents().ExceptionErrorNotify) GlobalEvents().ExceptionErrorNotify(r, action, retry);
}

using TListMember = std::function<void(TDidaziZezList&, TVaviroExceptionRecord&, TLines&)> TDidaziZezList::*;
using TListGlobal = std::function<void(TVaviroExceptionRecord&, TLines&)> TGlobalEvents::*;

void LocalLines(TVaviroExceptionRecord& r, TLines& lines, TListMember member, TListGlobal global) {
  ForEachSource([&](TDidaziZezList& s) {
    if (s.*member) (s.*member)(s, r, lines);
  });
  if (GlobalEvents().*global) (GlobalEvents().*global)(r, lines);
}

void LocalButton(TVaviroExceptionRecord& r, bool& close) {
  ForEachSource([&](TDidaziZezList& s) {
    if (s.OnCustomButtonClick) s.OnCustomButtonClick(s, r, close);
  });
  if (GlobalEvents().CustomButtonClick) GlobalEvents().CustomButtonClick(r, close);
}

void LocalPassword(TVaviroExceptionRecord* r, std::string& password) {
  ForEachSource([&](TDidaziZezList& s) {
    // Each source gets the plain request and, when there is a record, the extended one as well;
    // both edit the same password.
    if (s.OnPasswordRequest) s.OnPasswordRequest(s, password);
    if (r && s.OnPasswordRequestEx) s.OnPasswordRequestEx(s, *r, password);
  });
  if (GlobalEvents().PasswordRequest) GlobalEvents().PasswordRequest(password);
  if (r && GlobalEvents().PasswordRequestEx) GlobalEvents().PasswordRequestEx(*r, password);
}

// A length-prefixed string of at most 255 characters in a caller's buffer.
void PutPassword(char* buffer, int capacity, const std::string& password) {
  if (!buffer || capacity < 1) return;
  // Example: capacity 10 and a 20-character password give n = 9, so buffer[0] = 9 followed by 9
  // characters. No terminator is written, and capacity 1 writes only a zero length.
  const std::size_t n = std::min<std::size_t>({password.size(), 255, static_cast<std::size_t>(capacity - 1)});
  buffer[0] = static_cast<char>(n);
  std::memcpy(buffer + 1, password.data(), n);
}

std::string GetPassword(const char* buffer) {
  // The length byte is read as unsigned, so lengths from 128 to 255 are not taken as negative. A
  // null buffer reads as no password.
  return buffer ? std::string(buffer + 1, static_cast<unsigned char>(buffer[0])) : std::string();
}
}  // namespace

TDidaziZezList::TDidaziZezList() {
  std::lock_guard<std::mutex> guard(sourcesLock);
  Sources().push_back(this);
}

TDidaziZezList::~TDidaziZezList() {
  std::lock_guard<std::mutex> guard(sourcesLock);
  std::erase(Sources(), this);
}

TGlobalEvents& GlobalEvents() {
  static TGlobalEvents& events = *new TGlobalEvents;  // never destroyed
  return events;
}

void SetAfterEventHook(std::function<void(TVaviroExceptionRecord&)> hook) { AfterEvent() = std::move(hook); }

void RaiseExceptionNotify(TVaviroExceptionRecord& record, bool handled, bool& handle) {
  // These names are the exports defined below, so a failing module with its own copy of this
  // reporter gets the event through them.
  const char* name = handled ? "DidaziZez_HandledExceptionNotifyEvent" : "DidaziZez_ExceptionNotifyEvent";
  Offer(record, [&] {
    // The foreign export answers first, and the local handlers then see its value of `handle`.
    if (auto fn = ForeignExport<void (*)(TVaviroExceptionRecord*, bool*)>(record, name)) fn(&record, &handle);
    LocalExceptionNotify(record, handled, handle);
  });
}

bool RaiseActionEvent(TVaviroExceptionRecord& record, int action) {
  // Starts as true, so the action runs unless some handler clears the flag.
  bool execute = true;
  Offer(record, [&] {
    if (auto fn = ForeignExport<void (*)(TVaviroExceptionRecord*, int, bool*)>(record, "DidaziZez_ExceptionActionNotifyEvent"))
      fn(&record, action, &execute);
    LocalAction(record, action, execute);
  });
  return execute;
}

bool RaiseErrorEvent(TVaviroExceptionRecord& record, int action) {
  // Starts as false, so a failed action is retried only when some handler asks for it.
  bool retry = false;
  Offer(record, [&] {
    if (auto fn = ForeignExport<void (*)(TVaviroExceptionRecord*, int, bool*)>(record, "DidaziZez_ExceptionErrorNotifyEvent"))
      fn(&record, action, &retry);
    LocalError(record, action, retry);
  });
  return retry;
}

namespace {
void RaiseLines(TVaviroExceptionRecord& record, TLines& lines, const char* name, TListMember member, TListGlobal global) {
  Offer(record, [&] {
    if (auto fn = ForeignExport<void (*)(TVaviroExceptionRecord*, TLines*)>(record, name)) fn(&record, &lines);
    LocalLines(record, lines, member, global);
  });
}
}  // namespace

void RaiseCustomDataRequest(TVaviroExceptionRecord& record, TLines& lines) {
  RaiseLines(record, lines, "DidaziZez_CustomDataRequestEventEx", &TDidaziZezList::OnCustomDataRequest,
             &TGlobalEvents::CustomDataRequest);
}

void RaiseAttachedFilesRequest(TVaviroExceptionRecord& record, TLines& files) {
  RaiseLines(record, files, "DidaziZez_AttachedFilesRequestEvent", &TDidaziZezList::OnAttachedFilesRequest,
             &TGlobalEvents::AttachedFilesRequest);
}

void RaiseCustomWebFieldsRequest(TVaviroExceptionRecord& record, TLines& fields) {
  RaiseLines(record, fields, "DidaziZez_CustomWebFieldsRequestEvent", &TDidaziZezList::OnCustomWebFieldsRequest,
             &TGlobalEvents::CustomWebFieldsRequest);
}

bool RaiseCustomButtonClick(TVaviroExceptionRecord& record) {
  // Starts as false: the dialog stays open unless a handler asks for it to close.
  bool close = false;
  Offer(record, [&] {
    if (auto fn = ForeignExport<void (*)(TVaviroExceptionRecord*, bool*)>(record, "DidaziZez_CustomButtonClickEvent"))
      fn(&record, &close);
    LocalButton(record, close);
  });
  return close;
}

std::string RaisePasswordRequest(TVaviroExceptionRecord* record) {
  std::string password;
  // Unlike the other events, this one asks no foreign export and skips the after-event hook; the
  // record may be null.
  RunOnFailingThread([&] { LocalPassword(record, password); });
  return password;
}

extern "C" {
void DidaziZez_ExceptionNotifyEvent(TVaviroExceptionRecord* record, bool* handle) {
  TReceived received(record);
  // The exports run only the local offering and never a foreign export. A null record or flag
  // offers nothing, though a null flag with a record still reloads the record's options.
  if (record && handle) LocalExceptionNotify(*record, false, *handle);
}
void DidaziZez_HandledExceptionNotifyEvent(TVaviroExceptionRecord* record, bool* handle) {
  TReceived received(record);
  if (record && handle) LocalExceptionNotify(*record, true, *handle);
}
void DidaziZez_ExceptionActionNotifyEvent(TVaviroExceptionRecord* record, int action, bool* execute) {
  TReceived received(record);
  if (record && execute) LocalAction(*record, action, *execute);
}
void DidaziZez_ExceptionErrorNotifyEvent(TVaviroExceptionRecord* record, int action, bool* retry) {
  TReceived received(record);
  if (record && retry) LocalError(*record, action, *retry);
}
void DidaziZez_CustomDataRequestEventEx(TVaviroExceptionRecord* record, TLines* lines) {
  TReceived received(record);
  if (record && lines) LocalLines(*record, *lines, &TDidaziZezList::OnCustomDataRequest, &TGlobalEvents::CustomDataRequest);
}
void DidaziZez_AttachedFilesRequestEvent(TVaviroExceptionRecord* record, TLines* files) {
  TReceived received(record);
  if (record && files)
    LocalLines(*record, *files, &TDidaziZezList::OnAttachedFilesRequest, &TGlobalEvents::AttachedFilesRequest);
}
void DidaziZez_CustomWebFieldsRequestEvent(TVaviroExceptionRecord* record, TLines* fields) {
  TReceived received(record);
  if (record && fields)
    LocalLines(*record, *fields, &TDidaziZezList::OnCustomWebFieldsRequest, &TGlobalEvents::CustomWebFieldsRequest);
}
void DidaziZez_CustomButtonClickEvent(TVaviroExceptionRecord* record, bool* closeDialog) {
  TReceived received(record);
  if (record && closeDialog) LocalButton(*record, *closeDialog);
}
void DidaziZez_PasswordRequestEvent(char* buffer, int capacity) {
  // The buffer is read in and written back in the same length-prefixed form; a null buffer gives
  // an empty starting password and has nothing written back.
  std::string password = GetPassword(buffer);
  LocalPassword(nullptr, password);
  PutPassword(buffer, capacity, password);
}
void DidaziZez_PasswordRequestEventEx(TVaviroExceptionRecord* record, char* buffer, int capacity) {
  TReceived received(record);
  std::string password = GetPassword(buffer);
  LocalPassword(record, password);
  PutPassword(buffer, capacity, password);
}
}

}  // namespace dz
