#include "sys/shared_library.h"

#include <utility>

#include <dlfcn.h>

namespace gvo::sys {
namespace {

std::string lastDlError() {
  const char* why = ::dlerror();
  return why != nullptr ? why : "unknown error";
}

}  // namespace

base::Expected<SharedLibrary> SharedLibrary::open(const char* soname) {
  ::dlerror();
  // RTLD_NODELETE: these libraries register exit handlers and keep global state, so their code
  // must outlive every handle, including the static ones destroyed at exit.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr)
    return base::Error{std::string("cannot load ") + soname + ": " + lastDlError()};
  return SharedLibrary(handle, soname);
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), soname_(std::move(other.soname_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    soname_ = std::move(other.soname_);
  }
  return *this;
}

base::Status SharedLibrary::lookup(const char* name, void*& sym) const {
  ::dlerror();
  sym = ::dlsym(handle_, name);
  if (sym == nullptr) return base::Error{"cannot load " + soname_ + ": " + lastDlError()};
  return {};
}

}  // namespace gvo::sys
