#pragma once
// Shared libraries opened by soname at run time, so the binary itself links none of them and a
// run that never downloads never maps them.

#include <cstring>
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

}  // namespace gvo
