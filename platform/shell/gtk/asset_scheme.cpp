// Answers requests for the application origin from the embedded asset table.
#include "asset_scheme.hpp"

#include <string>

#include "parlune/context/asset_serving.hpp"

namespace parlune::shell::gtk {
namespace {

// Serves the embedded assets to the web view under the application's own scheme.
// register_asset_scheme hooks `answer` into the web context with the application context as its
// user data. Each request is then checked against the origin, looked up by its path and finished
// exactly once, either with a 200 response or through `fail` with a not-found error.
void fail(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void answer(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const context::AppContext*>(data);
  // Only the one origin exists; other hosts under the scheme name nothing.
  const std::string origin_root = std::string(context::APP_ORIGIN) + "/";
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  // The slash at the end of origin_root matters: without it, a longer host name that merely begins
  // with the origin's would match too.
  if (!uri.starts_with(origin_root) || context.assets == nullptr) {
    fail(request, G_IO_ERROR_NOT_FOUND, "Not found");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A missing path is looked up as the empty string, since a null pointer must not be turned into
  // text.
  auto served = context::serve_asset(*context.assets, context.security.content_security_policy,
                                     path != nullptr ? path : "");
  if (!served) {
    fail(request, G_IO_ERROR_NOT_FOUND, "Not found");
    return;
  }

  // g_bytes_new copies the data, so the response does not depend on `served`, which goes when this
  // function returns while the stream may still be read.
  GBytes* bytes = g_bytes_new(served->bytes.data(), served->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // Headers set here replace the content type set separately, so it goes in with them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  if (served->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                served->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request and the response hold their own references, so these calls drop only the ones made
  // here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, const context::AppContext& context) {
  // The scheme is a string_view, and the C calls need text that ends in a null character, hence
  // the copy.
  const std::string scheme(APP_SCHEME);
  // The cast only fits the untyped user data parameter; `answer` reads the context back as const.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), answer,
                                         const_cast<context::AppContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace parlune::shell::gtk
