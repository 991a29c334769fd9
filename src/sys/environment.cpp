/*
 * Views getenv's result without copying it, so changing the environment may invalidate it.
 */
#include "sys/environment.h"

#include <cstdlib>

namespace gvo::sys {

std::string_view environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

}  // namespace gvo::sys
