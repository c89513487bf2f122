/*
 * Lists the page's three files with their request paths and content types. The bodies are passed
 * as views of arrays linked into the program, so nothing is read from disk when the list is made.
 */
#include "front/serve/page_assets.h"

#include <cstddef>

namespace ev40 {

// Embedded by the build (cmake/embed_binary.cmake).
extern const unsigned char kPageHtml[], kPageCss[], kPageJs[];
extern const size_t kPageHtml_size, kPageCss_size, kPageJs_size;

namespace {
std::string_view bytes(const unsigned char* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }
}  // namespace

std::vector<WebPage> page_assets()
{
    return {
        {"/", "text/html; charset=utf-8", bytes(kPageHtml, kPageHtml_size)},
        {"/page.css", "text/css; charset=utf-8", bytes(kPageCss, kPageCss_size)},
        {"/page.js", "text/javascript; charset=utf-8", bytes(kPageJs, kPageJs_size)},
    };
}

}  // namespace ev40
