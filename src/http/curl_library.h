#pragma once
// The part of libcurl the download client uses, resolved from libcurl.so.4 on first use.

#include <curl/curl.h>

#include "base/expected.h"

namespace gvo::http {

/// The libcurl functions the client calls, as pointers into the loaded library.
struct CurlLibrary {
  CURLcode (*globalInit)(long flags) = nullptr;                              ///< curl_global_init
  CURL* (*easyInit)() = nullptr;                                             ///< curl_easy_init
  void (*easyCleanup)(CURL* handle) = nullptr;                               ///< curl_easy_cleanup
  CURLcode (*easySetopt)(CURL* handle, CURLoption option, ...) = nullptr;    ///< curl_easy_setopt
  CURLcode (*easyGetinfo)(CURL* handle, CURLINFO info, ...) = nullptr;       ///< curl_easy_getinfo
  const char* (*easyStrerror)(CURLcode code) = nullptr;                      ///< curl_easy_strerror
  curl_slist* (*slistAppend)(curl_slist* list, const char* text) = nullptr;  ///< curl_slist_append
  void (*slistFreeAll)(curl_slist* list) = nullptr;                     ///< curl_slist_free_all
  curl_version_info_data* (*versionInfo)(CURLversion stamp) = nullptr;  ///< curl_version_info
  CURLM* (*multiInit)() = nullptr;                                      ///< curl_multi_init
  CURLMcode (*multiCleanup)(CURLM* multi) = nullptr;                    ///< curl_multi_cleanup
  CURLMcode (*multiSetopt)(CURLM* multi, CURLMoption option, ...) = nullptr;  ///< curl_multi_setopt
  CURLMcode (*multiAddHandle)(CURLM* multi, CURL* easy) = nullptr;     ///< curl_multi_add_handle
  CURLMcode (*multiRemoveHandle)(CURLM* multi, CURL* easy) = nullptr;  ///< curl_multi_remove_handle
  CURLMcode (*multiPerform)(CURLM* multi, int* running) = nullptr;     ///< curl_multi_perform
  CURLMcode (*multiPoll)(CURLM* multi, curl_waitfd* extra, unsigned count, int timeoutMs,
                         int* ready) = nullptr;                        ///< curl_multi_poll
  CURLMsg* (*multiInfoRead)(CURLM* multi, int* queued) = nullptr;      ///< curl_multi_info_read
  CURLMcode (*multiTimeout)(CURLM* multi, long* timeoutMs) = nullptr;  ///< curl_multi_timeout
  const char* (*multiStrerror)(CURLMcode code) = nullptr;              ///< curl_multi_strerror
  CURLSH* (*shareInit)() = nullptr;                                    ///< curl_share_init
  CURLSHcode (*shareSetopt)(CURLSH* share, CURLSHoption option,
                            ...) = nullptr;             ///< curl_share_setopt
  CURLSHcode (*shareCleanup)(CURLSH* share) = nullptr;  ///< curl_share_cleanup
};

/// Opens libcurl by soname and resolves every function of the table; no global init is done.
base::Expected<CurlLibrary> openCurlLibrary(const char* soname);

/// The process-wide libcurl.so.4, opened and globally initialised by the first call; every
/// later call returns the same table, or the same error ("cannot load libcurl.so.4: why")
/// without trying again.
base::Expected<const CurlLibrary*> loadCurl();

}  // namespace gvo::http
