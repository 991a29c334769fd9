// TEMPORARY: weak stand-ins until the real url and http client land.
#include "platform/http_client.h"
#include "platform/url.h"
namespace gvo::http {
struct Client::Impl {};
__attribute__((weak)) Client::Client(Limits l) : limits_(l) {}
__attribute__((weak)) Client::~Client() = default;
__attribute__((weak)) Expected<Response> Client::get(std::string_view) { return Error{"no client yet"}; }
}  // namespace gvo::http
