// What `monitor pen`, `monitor button` and `monitor png` do to the board: the front end, which
// owns the stylus, the buttons and the pictures, hands them to the server it starts. Without
// them (an empty set) those commands answer that this run has no panel tools.
#pragma once

#include <functional>
#include <string>

namespace ev40 {

struct PanelTools {
    int width = 0, height = 0;                               // the panel in pixels
    std::function<void(int x, int y)> pen_press;             // the stylus, in screen pixels
    std::function<void(int x, int y)> pen_move;
    std::function<void()> pen_release;
    std::function<void(unsigned number, bool down)> button;  // push buttons 1..4
    std::function<void(const std::string& path)> write_png;  // throws std::exception on failure

    bool available() const { return bool(write_png); }
};

}  // namespace ev40
