#pragma once
// Shared libraries opened by soname at run time, so the binary itself links none of them and a
// run that never downloads never maps them.

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/expected.h"

namespace gvo::sys {

/// An open shared library; closing it only drops a reference, the code stays mapped.
class SharedLibrary {
 public:
  /// Opens soname with dlopen(RTLD_NOW | RTLD_LOCAL), never to be unmapped; the error reads
  /// "cannot load SONAME: why".
  static base::Expected<SharedLibrary> open(const char* soname);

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
  base::Status resolve(const char* name, F*& fn) const {
    void* sym = nullptr;
    if (base::Status st = lookup(name, sym); !st) return st;
    // A data pointer can't be cast to a function pointer portably; copying the bits can.
    static_assert(sizeof(fn) == sizeof(sym));
    std::memcpy(&fn, &sym, sizeof fn);
    return {};
  }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  base::Status lookup(const char* name, void*& sym) const;

  void* handle_ = nullptr;
  std::string soname_;
};

/// A table of functions resolved from one library, kept together with the open library.
template <class Table>
struct LoadedTable {
  std::optional<SharedLibrary> library;  ///< the library the pointers point into
  Table table;                           ///< the resolved functions
};

/// Opens soname and fills a Table with resolveAll(library, table), which returns the first
/// failed lookup; the error is that of the open or of the lookup.
template <class Table, class ResolveAll>
base::Expected<LoadedTable<Table>> loadTable(const char* soname, ResolveAll resolveAll) {
  base::Expected<SharedLibrary> lib = SharedLibrary::open(soname);
  if (!lib) return lib.error();
  LoadedTable<Table> loaded;
  if (base::Status st = resolveAll(*lib, loaded.table); !st) return st.error();
  loaded.library.emplace(std::move(*lib));
  return loaded;
}

}  // namespace gvo::sys
