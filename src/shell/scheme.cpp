#include "shell/scheme.hpp"

#include "shell/embedded.hpp"

namespace voxtrel::shell {

std::string content_security_policy() {
  // The bridge is a script message handler, not a connection: connect-src only has to admit
  // the lookup service. The last three are not covered by default-src (or not wholly): the page
  // never sets a base, submits a form or embeds an object, so mark-up slipped into it cannot either.
  return "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src " +
         std::string(LOOKUP_ORIGIN) + "; base-uri 'none'; form-action 'none'; object-src 'none'";
}

bool is_page_uri(std::string_view uri) {
  return uri.starts_with(PAGE_ORIGIN) && (uri.size() == PAGE_ORIGIN.size() || uri[PAGE_ORIGIN.size()] == '/');
}

namespace {

void respond(WebKitURISchemeRequest* request, int status, std::string body, std::string_view type) {
  const auto size = static_cast<gint64>(body.size());
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  const std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string_view wanted = path ? path : "";
  if (auto bytes = read_embedded(ui_files, wanted)) {
    respond(request, 200, std::move(*bytes), content_type(wanted));
    return;
  }
  respond(request, 404, "Not found", "text/plain; charset=utf-8");
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
  const std::string scheme(SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace voxtrel::shell
