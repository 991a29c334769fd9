/*
 * Fills a table of function pointers from a libcurl opened at run time. Both entry points go
 * through openLoaded, which opens the library and looks up the symbols. openCurlLibrary then hands
 * out a copy of the bare table, while loadCurl keeps one loaded library in a static, initialises
 * it globally and returns a pointer into it. Failures come back as base::Expected errors.
 */
#include "http/curl_library.h"

#include <optional>
#include <utility>

#include "sys/shared_library.h"

namespace gvo::http {
namespace {

using LoadedCurl = sys::LoadedTable<CurlLibrary>;

// Each lookup pairs a symbol name with the table field that receives its address, so a field added
// to CurlLibrary needs its own entry here or it stays null.
base::Expected<LoadedCurl> openLoaded(const char* soname) {
  return sys::loadTable<CurlLibrary>(soname, [](const sys::SharedLibrary& lib, CurlLibrary& t) {
    return base::firstError({lib.resolve("curl_global_init", t.globalInit),
                             lib.resolve("curl_easy_init", t.easyInit),
                             lib.resolve("curl_easy_cleanup", t.easyCleanup),
                             lib.resolve("curl_easy_setopt", t.easySetopt),
                             lib.resolve("curl_easy_getinfo", t.easyGetinfo),
                             lib.resolve("curl_easy_strerror", t.easyStrerror),
                             lib.resolve("curl_slist_append", t.slistAppend),
                             lib.resolve("curl_slist_free_all", t.slistFreeAll),
                             lib.resolve("curl_version_info", t.versionInfo),
                             lib.resolve("curl_multi_init", t.multiInit),
                             lib.resolve("curl_multi_cleanup", t.multiCleanup),
                             lib.resolve("curl_multi_setopt", t.multiSetopt),
                             lib.resolve("curl_multi_add_handle", t.multiAddHandle),
                             lib.resolve("curl_multi_remove_handle", t.multiRemoveHandle),
                             lib.resolve("curl_multi_perform", t.multiPerform),
                             lib.resolve("curl_multi_poll", t.multiPoll),
                             lib.resolve("curl_multi_info_read", t.multiInfoRead),
                             lib.resolve("curl_multi_timeout", t.multiTimeout),
                             lib.resolve("curl_multi_strerror", t.multiStrerror),
                             lib.resolve("curl_share_init", t.shareInit),
                             lib.resolve("curl_share_setopt", t.shareSetopt),
                             lib.resolve("curl_share_cleanup", t.shareCleanup)});
  });
}

}  // namespace

base::Expected<CurlLibrary> openCurlLibrary(const char* soname) {
  base::Expected<LoadedCurl> loaded = openLoaded(soname);
  if (!loaded) return loaded.error();
  // The library stays mapped after its handle closes (see sys::SharedLibrary), so the table is
  // safe.
  return loaded->table;
}

// The initialiser of the static runs once even when several threads arrive together; the others
// wait for it to end.
base::Expected<const CurlLibrary*> loadCurl() {
  // Built on first use only; a failure is remembered so that each later download fails fast
  // with the same text.
  static const base::Expected<LoadedCurl> loaded = []() -> base::Expected<LoadedCurl> {
    base::Expected<LoadedCurl> l = openLoaded("libcurl.so.4");
    if (!l) return l;
    // Global initialisation comes before the table is given out, since the other libcurl calls
    // rely on it. The symbols are already resolved here, so easyStrerror can word the failure.
    if (CURLcode rc = l->table.globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      return base::Error{std::string("cannot initialise libcurl.so.4: ") +
                         l->table.easyStrerror(rc)};
    }
    return l;
  }();
  if (!loaded) return loaded.error();
  // Points into the static, so callers share one table and must not free it.
  return &loaded->table;
}

}  // namespace gvo::http
