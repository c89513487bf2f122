// The page of `ev40 serve`, built into the program: page/index.html, page.css and page.js.
#pragma once

#include <vector>

#include "front/serve/web_server.h"

namespace ev40 {

std::vector<WebPage> page_assets();

}  // namespace ev40
