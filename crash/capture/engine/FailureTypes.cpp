/*
 * Turns C++ type information into readable class names, using the Itanium ABI's demangler and
 * type-info classes to walk a class and its bases. It also builds failure objects either from a
 * thrown exception or from a name and message, and gives each thread its own failure state.
 */
#include "capture/engine/FailureTypes.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace dz {

namespace {
// A class's readable name. The reporter's own failure classes (EAccessViolation,
// EFrozenApplication...) are named without the reporter's namespace: reports, logs and
// exception filters know them by those names.
std::string Demangle(const char* name) {
  int status = 0;
  // The demangler returns a malloc'd buffer, which std::free releases here. When demangling fails,
  // the raw mangled name is used.
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  std::string readable = status == 0 && d ? std::string(d.get()) : std::string(name);
  // Only a leading "dz::" is removed; nested namespaces keep theirs.
  if (readable.rfind("dz::", 0) == 0) readable.erase(0, 4);
  return readable;
}

// Walks depth-first, listing the class before its bases. A base reached twice, as in a diamond, is
// listed once, by its name.
void Collect(const abi::__class_type_info* type, std::vector<std::string>& names) {
  if (!type) return;
  const std::string name = Demangle(type->name());
  for (const auto& n : names)
    if (n == name) return;
  names.push_back(name);
  if (auto* single = dynamic_cast<const abi::__si_class_type_info*>(type)) {
    Collect(single->__base_type, names);
  } else if (auto* multiple = dynamic_cast<const abi::__vmi_class_type_info*>(type)) {
    for (unsigned i = 0; i < multiple->__base_count; ++i) Collect(multiple->__base_info[i].__base_type, names);
  }
}
}  // namespace

std::vector<std::string> ClassNamesOf(const std::type_info& type) {
  std::vector<std::string> names;
  // A thrown non-class type such as int has no bases and yields a single name.
  if (auto* cls = dynamic_cast<const abi::__class_type_info*>(&type))
    Collect(cls, names);
  else
    names.push_back(Demangle(type.name()));
  return names;
}

TFailureObject TFailureObject::From(std::exception_ptr e) {
  TFailureObject f;
  f.exception = e;
  if (!e) return f;
  // The thrown object's type comes from the runtime holding it.
  try {
    // Rethrowing is the only way to reach the held object. A std::exception supplies its message
    // and dynamic type; any other type comes from the runtime inside the catch-all handler.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    f.isException = true;
    f.message = ex.what();
    f.type = &typeid(ex);
  } catch (...) {
    f.type = abi::__cxa_current_exception_type();
  }
  // The fallback text applies when no type could be obtained.
  f.className = f.type ? Demangle(f.type->name()) : "Unknown exception type";
  return f;
}

TFailureObject TFailureObject::Named(std::string className, std::string message) {
  TFailureObject f;
  f.className = std::move(className);
  f.message = std::move(message);
  f.isException = true;
  return f;
}

TThreadFailureState& ThreadFailureState() {
  // thread_local gives each failing thread its own state.
  thread_local TThreadFailureState state;
  return state;
}

}  // namespace dz
