// What every screen function gets besides HostApp: the frame (for repaint
// requests), where the screens record the rectangles of their items (tests,
// the screenshot checker and the end-to-end runs read them), and the system
// steps of the two actions that act on the machine at once (the first-run
// install and the uninstall), which tests replace.
//
// Threads: main thread, for the length of one frame.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "bin/app/background.h"
#include "bin/app/first_run.h"
#include "bin/app/frame_adapter.h"
#include "bin/app/handlers.h"
#include "bin/ui/toolkit.h"
#include "platform/result.h"

namespace vorna::screens {

// The named rectangles of one frame's items, in window points.
class LayoutLog {
public:
    void add(std::string_view name, const ui::Rect& rect) { rects_[std::string(name)] = to_box(rect); }
    void add(std::string_view name, const Box& box) { rects_[std::string(name)] = box; }
    void clear() { rects_.clear(); }
    bool has(std::string_view name) const { return rects_.find(name) != rects_.end(); }
    // The rectangle, or an empty one at the origin when the item was not drawn.
    Box at(std::string_view name) const;
    const std::map<std::string, Box, std::less<>>& all() const { return rects_; }
    // "name x0 y0 x1 y1" per line, sorted by name, each coordinate times
    // scale (the window's screen coordinates per point, for a file that
    // tools outside read in pixels).
    Result<void> write(const std::filesystem::path& path, float scale = 1.0f) const;

    static Box to_box(const ui::Rect& r) { return Box{r.min.x, r.min.y, r.max.x, r.max.y}; }

private:
    std::map<std::string, Box, std::less<>> rects_;
};

struct ScreenContext {
    FrameAdapter* frame = nullptr;         // none: repaint requests go nowhere
    LayoutLog* layout = nullptr;           // none: nothing is recorded
    const FirstRunSteps* first_run = nullptr;  // none: FirstRunSteps::system()
    const Uninstaller* uninstall = nullptr;    // none: clean_uninstall

    void record(std::string_view name, const ui::Rect& rect) const {
        if (layout != nullptr) layout->add(name, rect);
    }
    void record(std::string_view name, const Box& box) const {
        if (layout != nullptr) layout->add(name, box);
    }
};

}  // namespace vorna::screens
