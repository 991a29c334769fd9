#pragma once
// Shared libraries opened by soname at run time, so the binary itself links none of them and a
// run that never downloads never maps them.

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "platform/result.h"

namespace gvo {

/// An open shared library; closing it only drops a reference, the code stays mapped.
class SharedLibrary {
 public:
  /// Opens soname with dlopen(RTLD_NOW | RTLD_LOCAL), never to be unmapped; the error reads
  /// "cannot load SONAME: why".
  static Expected<SharedLibrary> open(const char* soname);

  /// Drops this handle's reference to the library.
  ~SharedLibrary();
  /// Takes over other's handle.
  SharedLibrary(SharedLibrary&& other) noexcept;
  /// Drops this handle and takes over other's.
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  /// Looks up the function name and stores it in fn; the error reads "cannot load SONAME: why".
  template <class F>
  Status resolve(const char* name, F*& fn) const {
    void* sym = nullptr;
    if (Status st = lookup(name, sym)) return st;
    // A data pointer can't be cast to a function pointer portably; copying the bits can.
    static_assert(sizeof(fn) == sizeof(sym));
    std::memcpy(&fn, &sym, sizeof fn);
    return std::nullopt;
  }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  Status lookup(const char* name, void*& sym) const;

  void* handle_ = nullptr;
  std::string soname_;
};

/// The first error among statuses, or none.
inline Status firstError(std::initializer_list<Status> statuses) {
  for (const Status& st : statuses) {
    if (st) return st;
  }
  return std::nullopt;
}

/// A table of functions resolved from one library, kept together with the open library.
template <class Table>
struct LoadedTable {
  std::optional<SharedLibrary> library;  ///< the library the pointers point into
  Table table;                           ///< the resolved functions
};

/// Opens soname and fills a Table with resolveAll(library, table), which returns the first
/// failed lookup; the error is that of the open or of the lookup.
template <class Table, class ResolveAll>
Expected<LoadedTable<Table>> loadTable(const char* soname, ResolveAll resolveAll) {
  Expected<SharedLibrary> lib = SharedLibrary::open(soname);
  if (!lib) return lib.error();
  LoadedTable<Table> loaded;
  if (Status st = resolveAll(*lib, loaded.table)) return *st;
  loaded.library.emplace(std::move(*lib));
  return loaded;
}

}  // namespace gvo
