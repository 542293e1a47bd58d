// The window toolkit the screens draw with: Dear ImGui on GLFW and OpenGL 3.3.
//
// run_native opens the window, calls the creator once the window and its GL
// context exist, then calls the application's update for every frame on the
// main thread and its exit hook once when the window goes away. Between frames
// it sleeps in the event queue until the earliest repaint the frame asked for
// (or sooner on input), so an idle window costs little. While the window is
// minimised nothing is drawn: the application's update_unseen runs four
// times a second instead.
//
// Everything here runs on the main thread. Textures are handles of the
// toolkit's store, released when the handle is dropped; the store outlives the
// application object (the runner destroys the application first).
#pragma once

#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/own_image.h"
#include "platform/result.h"

namespace vorna::ui {

// 8-bit RGBA pixels and the decoder of the program's own images live with
// the avatar decoders in image/ (image/avatar_image.h, image/own_image.h),
// without the GUI.
using vorna::RgbaImage;
using vorna::decode_image;

// Writes RGBA pixels as a PNG file.
Result<void> write_png(const std::filesystem::path& path, const RgbaImage& image);

// ---- textures ----------------------------------------------------------------

struct TextureId {
    std::uintptr_t v = 0;
    friend constexpr bool operator==(TextureId, TextureId) = default;
};

enum class TextureFilter { Linear, Nearest };

// Where textures live: the GL store in the real window, a counting store in
// tests without a renderer.
class TextureStore {
public:
    virtual ~TextureStore() = default;
    // A zero id means the upload failed (an invalid image).
    virtual TextureId upload(std::string_view name, const RgbaImage& image, TextureFilter filter) = 0;
    virtual void free(TextureId id) = 0;
    // Paints `list` into a texture of width x height pixels that starts as
    // `clear` (a premultiplied colour): the list's coordinates are points
    // from the texture's top-left, the texture covering `area` points as the
    // window's framebuffer covers its display, and its colours blend as on
    // the screen, so the texture ends premultiplied (draw it with
    // add_layer_image). Into `target` when it is a texture this call made
    // before with that size, else into a new one. A zero id when it cannot
    // be made.
    virtual TextureId paint(TextureId target, int width, int height, ImVec2 area, ImVec4 clear,
                            ImDrawList& list) = 0;
    // Starts the picture of the frame being drawn with a painted layer of
    // the window's pixel size, copied as it is in place of the window's
    // clear colour: everything the frame draws lies over it.
    virtual void backdrop(TextureId layer) = 0;
};

// A store that keeps no pixels: ids count up from 1. For tests and for
// drawing without a renderer.
class NullTextureStore final : public TextureStore {
public:
    TextureId upload(std::string_view name, const RgbaImage& image, TextureFilter filter) override;
    void free(TextureId id) override;
    TextureId paint(TextureId target, int width, int height, ImVec2 area, ImVec4 clear, ImDrawList& list) override;
    void backdrop(TextureId layer) override { backdrop_ = layer; }
    int live() const { return live_; }
    const std::string& last_name() const { return last_name_; }
    // How many times paint was called, and the draw commands of the last one.
    int paints() const { return paints_; }
    int last_paint_commands() const { return last_paint_commands_; }
    // The backdrop asked for last (kept until asked for again).
    TextureId backdrop() const { return backdrop_; }

private:
    std::uintptr_t next_ = 1;
    int live_ = 0;
    std::string last_name_;
    int paints_ = 0;
    int last_paint_commands_ = 0;
    TextureId backdrop_{};
    std::map<std::uintptr_t, std::pair<int, int>> painted_;  // painted textures and their sizes
};

// Owning handle of one texture; move-only, released on destruction.
class Texture {
public:
    Texture() = default;
    Texture(TextureStore* store, TextureId id, int width, int height, std::string name);
    ~Texture();
    Texture(Texture&& other) noexcept;
    Texture& operator=(Texture&& other) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    explicit operator bool() const { return id_.v != 0; }
    TextureId id() const { return id_; }
    ImTextureID imgui_id() const { return reinterpret_cast<ImTextureID>(id_.v); }
    int width() const { return width_; }
    int height() const { return height_; }
    ImVec2 size() const { return ImVec2(static_cast<float>(width_), static_cast<float>(height_)); }
    const std::string& name() const { return name_; }
    void reset();

private:
    TextureStore* store_ = nullptr;
    TextureId id_{};
    int width_ = 0;
    int height_ = 0;
    std::string name_;
};

// Uploads image under name; nothing when the image is not valid.
std::optional<Texture> load_texture(TextureStore& store, std::string_view name, const RgbaImage& image,
                                    TextureFilter filter = TextureFilter::Linear);

// Paints the list into `layer` (TextureStore::paint), which is made anew
// when it is absent or of another size. False, and `layer` emptied, when the
// texture cannot be made.
bool paint_layer(TextureStore& store, std::optional<Texture>& layer, std::string_view name, int width, int height,
                 ImVec2 area, ImVec4 clear, ImDrawList& list);

// A draw list for painting a layer of `area` points, set up as the toolkit
// sets up a window's: its flags, the font atlas as texture and the whole
// area as clip. Main thread, inside a frame.
class LayerList {
public:
    explicit LayerList(ImVec2 area);
    ImDrawList* get() { return &list_; }
    ImDrawList& operator*() { return list_; }

private:
    ImDrawList list_;
};

// Draws the part of a painted layer that covers the points from min to max,
// the layer covering `area` points from `origin`: one quad whose pixels are
// the layer's own where the corners lie on pixel edges. The layer is
// premultiplied: draw it between begin_premultiplied_images and
// end_premultiplied_images.
void add_layer_image(ImDrawList* draw_list, const Texture& layer, ImVec2 origin, ImVec2 area, ImVec2 min,
                     ImVec2 max);

// ---- points and pixels ---------------------------------------------------------

// Sizes are points. The window follows the monitor's content scale (150 % on
// Windows is 1.5): GLFW's screen coordinates, in which the window's size and
// the pointer are given, are pixels on Windows and X11 and points on macOS
// and Wayland, and the framebuffer is pixels everywhere.
struct PointScale {
    float screen_per_point = 1.0f;  // screen coordinates per point
    float pixels_per_point = 1.0f;  // framebuffer pixels per point (what fonts are baked for)
};

// The scale from the window's size in screen coordinates, its framebuffer's
// size in pixels and the content scale of its monitor (a reading outside
// 0.25 to 8 counts as 1). A window without a size (minimised) keeps
// screen coordinates as pixels.
PointScale point_scale(ImVec2 window_size, ImVec2 framebuffer_size, float content_scale);

// ---- frames ------------------------------------------------------------------

// What one frame sees of the window and what it asks of it. The runner makes
// one per frame; tests make their own.
class Frame {
public:
    Frame(TextureStore& textures, bool close_requested, double time_s, float screen_per_point = 1.0f)
        : textures_(&textures), close_requested_(close_requested), time_s_(time_s),
          screen_per_point_(screen_per_point) {}

    ImGuiContext* context() const { return ImGui::GetCurrentContext(); }
    TextureStore& textures() const { return *textures_; }
    // Seconds since the window opened.
    double time() const { return time_s_; }
    // The screen rectangle's size in points.
    ImVec2 screen_size() const { return ImGui::GetIO().DisplaySize; }
    // Screen coordinates (what the window system, and a pointer driven from
    // outside, count in) per point of this frame.
    float screen_per_point() const { return screen_per_point_; }

    // The user (close button) or the system asked to close the window. The
    // window closes after this frame unless keep_open() is called in it.
    bool close_requested() const { return close_requested_; }
    void keep_open() { keep_open_ = true; }
    bool keeps_open() const { return keep_open_; }

    // The program closes the window after this frame.
    void request_close() { close_ = true; }
    bool closes() const { return close_; }

    // Paint the next frame at most this long from now; the earliest request of
    // a frame wins. Without any request the window waits for input.
    void repaint_after(std::chrono::milliseconds delay);
    std::optional<std::chrono::milliseconds> repaint_delay() const { return repaint_; }

    // Puts text on the system clipboard at the end of this frame (the last
    // request of the frame wins).
    void copy_text(std::string text) { clipboard_ = std::move(text); }
    const std::optional<std::string>& copied_text() const { return clipboard_; }

    // Minimises the window after this frame, or restores it, as its title
    // bar's buttons would (the window system's iconify). For tests.
    void minimise() { minimise_ = true; }
    void restore() { restore_ = true; }
    bool minimises() const { return minimise_; }
    bool restores() const { return restore_; }

    // Writes the window's picture of this frame to a PNG file after drawing.
    void save_screenshot(std::filesystem::path path) { screenshot_ = std::move(path); }
    const std::optional<std::filesystem::path>& screenshot_path() const { return screenshot_; }

private:
    TextureStore* textures_;
    bool close_requested_ = false;
    bool keep_open_ = false;
    bool close_ = false;
    bool minimise_ = false;
    bool restore_ = false;
    double time_s_ = 0;
    float screen_per_point_ = 1.0f;
    std::optional<std::chrono::milliseconds> repaint_;
    std::optional<std::string> clipboard_;
    std::optional<std::filesystem::path> screenshot_;
};

// The application object the runner drives.
class App {
public:
    virtual ~App() = default;
    // One frame, on the main thread, between the toolkit's frame start and
    // its rendering.
    virtual void update(Frame& frame) = 0;
    // Once, when the window goes away (before the application is destroyed).
    virtual void on_exit() {}
    // After each frame went to the screen (its buffers swapped).
    virtual void on_presented() {}
    // In place of update while no one can see the window (it is minimised):
    // the frame's work without drawing. Nothing is painted, and the frame's
    // repaint requests go unused: the runner calls this every
    // UNSEEN_PERIOD, and goes back to update at once when the window shows
    // again. By default nothing.
    virtual void update_unseen(Frame& frame) { (void)frame; }
};

// How often the runner calls App::update_unseen while the window cannot be
// seen: often enough that timers counted in whole seconds and the jobs'
// messages are seen within a quarter of a second.
inline constexpr std::chrono::milliseconds UNSEEN_PERIOD{250};

// Handed to the creator: the GUI context (for fonts and style) and the
// texture store, with the window and its GL context already made.
class FontBake;

struct CreationContext {
    ImGuiContext* imgui = nullptr;
    TextureStore* textures = nullptr;
    FontBake* fonts = nullptr;  // from WindowOptions::bake_fonts, finished
};

using AppCreator = std::function<std::unique_ptr<App>(CreationContext&)>;

struct WindowOptions {
    std::string title = "VornaLink";
    // In points: the window is made at the content scale of its monitor, and
    // follows it when it moves to a monitor of another scale.
    ImVec2 inner_size{800, 620};
    ImVec2 min_inner_size{520, 460};
    std::optional<RgbaImage> icon;
    bool vsync = false;              // pacing comes from the repaint requests
    // Set from any thread, it counts as the window's close request from the
    // next frame on (a stop signal of the system, for example). The frames
    // come at least every 33 ms while the program asks for repaints, and
    // every UNSEEN_PERIOD while the window is minimised, so no wake-up is
    // needed.
    std::shared_ptr<std::atomic<bool>> close_request;
    ImVec4 clear_color{2.0f / 255.0f, 6.0f / 255.0f, 23.0f / 255.0f, 1.0f};
    // Starts the fonts baking for that many pixels per point (the primary
    // monitor's scale) while the window is made: the runner waits for the
    // bake before it makes the toolkit's context, and hands it to the
    // creator. Whatever fonts the creator installs go to the GPU as they
    // are (within the driver's texture limit); when the window's own scale
    // differs, or changes, the runner bakes them again on the bake thread
    // and swaps them in at a later frame (WindowFonts), the fonts in use
    // staying until then.
    std::function<std::shared_ptr<FontBake>(float pixels_per_point)> bake_fonts;
    // Screen readers: the window's model of the screen (screen_model.h) goes
    // to the system's accessibility interface (a11y::make_adapter, made once
    // the window exists), published after each frame; the window's keys go
    // to it first, and a key it takes is not the window's. Off: nothing is
    // published. `log` gets the lines the adapter has for the program's log
    // (any thread).
    bool accessibility = true;
    std::function<void(std::string)> log;
};

// The window's store of font textures (one byte a pixel, uploads checked)
// and the longest texture side its fonts may have: MAX_ATLAS_SIDE or the
// driver's GL_MAX_TEXTURE_SIZE, whichever is smaller. Both need the window's
// GL context current; run_native uses them, benchmarks may too.
class FontTextureStore;
std::unique_ptr<FontTextureStore> gl_font_textures();
int gl_font_texture_limit();

// Opens the window and runs its event loop until the window is gone.
// app_name names the program to the window system (the X11 class). An error
// when GLFW, the window, the GL context or the creator fail.
Result<void> run_native(std::string_view app_name, const WindowOptions& options, AppCreator creator);

// ---- premultiplied images ------------------------------------------------------

// Images drawn on draw_list between these two calls blend as premultiplied
// colours (source × 1 + destination × (1 − alpha)), the form textures are
// uploaded in by the window (ui::premultiply_pixels). Without a renderer the
// calls only mark the draw list.
void begin_premultiplied_images(ImDrawList* draw_list);
void end_premultiplied_images(ImDrawList* draw_list);

// ---- layout helpers ----------------------------------------------------------

struct Rect {
    ImVec2 min;
    ImVec2 max;
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    ImVec2 size() const { return ImVec2(width(), height()); }
    ImVec2 center() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
};

// One panel over the whole window with no frame, margin or fill; body gets
// its rectangle and draws into it.
void full_window_panel(const std::function<void(const Rect&)>& body);

// A child region placed at rect, laid out top-down from its top-left corner,
// with no padding, fill or scroll bars; its content is clipped to rect.
void child_region(const char* id, const Rect& rect, const std::function<void()>& body);

}  // namespace vorna::ui
