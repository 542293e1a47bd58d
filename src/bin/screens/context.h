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
#include <optional>
#include <string>
#include <string_view>

#include "bin/app/background.h"
#include "bin/app/first_run.h"
#include "bin/app/frame_adapter.h"
#include "bin/app/handlers.h"
#include "bin/ui/toolkit.h"
#include "platform/result.h"

namespace vorna::screens {

// One recorded item: where it lies and the part of it its region shows.
struct LayoutItem {
    Box box;                   // in window points, after scrolling
    std::optional<Box> shown;  // the part inside its region's clip; none when wholly clipped
    bool clipped() const { return !shown || *shown != box; }
    bool operator==(const LayoutItem&) const = default;
};

// The part of `box` inside `clip`: none when nothing of it is inside (an item
// without area counts as inside when it lies within the clip).
std::optional<Box> shown_part(const Box& box, const Box& clip);

// The named rectangles of one frame's items, in window points.
class LayoutLog {
public:
    // An item that no region clips (a screen's own rectangle).
    void add(std::string_view name, const ui::Rect& rect) { add(name, to_box(rect)); }
    void add(std::string_view name, const Box& box) { items_[std::string(name)] = LayoutItem{box, box}; }
    // An item drawn in a region whose visible part is `clip`.
    void add(std::string_view name, const Box& box, const Box& clip) {
        items_[std::string(name)] = LayoutItem{box, shown_part(box, clip)};
    }
    void clear() { items_.clear(); }
    bool has(std::string_view name) const { return items_.find(name) != items_.end(); }
    // The rectangle, or an empty one at the origin when the item was not drawn.
    Box at(std::string_view name) const;
    // The part of it on the screen; none when it was not drawn or its region
    // hides it wholly.
    std::optional<Box> shown(std::string_view name) const;
    const std::map<std::string, LayoutItem, std::less<>>& all() const { return items_; }
    // What a click can reach, sorted by name, each coordinate times scale
    // (the window's screen coordinates per point, for a file that tools
    // outside read in pixels): "name x0 y0 x1 y1" for an item wholly in view,
    // "name x0 y0 x1 y1 clipped" with the part in view for one its region
    // hides in part; an item hidden wholly is left out. A click at the centre
    // of any listed rectangle lands on its item.
    Result<void> write(const std::filesystem::path& path, float scale = 1.0f) const;

    static Box to_box(const ui::Rect& r) { return Box{r.min.x, r.min.y, r.max.x, r.max.y}; }

private:
    std::map<std::string, LayoutItem, std::less<>> items_;
};

// Whether a status text tells of a failure (it fails, could not, cannot,
// did not, an error, the service out of reach): screen readers announce it
// at once rather than when they are done speaking.
bool urgent_text(std::string_view text);

class BackgroundLayers;
class ShadowImages;

struct ScreenContext {
    FrameAdapter* frame = nullptr;         // none: repaint requests go nowhere
    LayoutLog* layout = nullptr;           // none: nothing is recorded
    const FirstRunSteps* first_run = nullptr;  // none: FirstRunSteps::system()
    const Uninstaller* uninstall = nullptr;    // none: clean_uninstall
    BackgroundLayers* background = nullptr;    // none: the background is drawn whole each frame
    ShadowImages* shadows = nullptr;           // none: each shadow is drawn as its layers

    // Records the item with the clip of the region being drawn (the current
    // window's), so that the layout knows what of it is in view. When it is
    // the item just added and that control shows the keyboard's focus ring,
    // it is recorded a second time as "focus.{name}".
    void record(std::string_view name, const ui::Rect& rect) const { record(name, LayoutLog::to_box(rect)); }
    void record(std::string_view name, const Box& box) const;
};

}  // namespace vorna::screens
