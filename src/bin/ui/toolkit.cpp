// The GLFW + OpenGL 3.3 runner of the window, its texture store and the
// layout helpers shared by the screens.
#include "bin/ui/toolkit.h"

// The GL 1.2+ names (GL_CLAMP_TO_EDGE) are not in every platform's gl.h.
#define GLFW_INCLUDE_GLEXT
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui_internal.h>
#include <stb_image_write.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

#include "bin/ui/font_atlas.h"
#include "bin/ui/keyboard.h"
#include "bin/ui/native_window.h"
#include "bin/ui/reader_keys.h"
#include "bin/ui/screen_model.h"
#include "bin/ui/style.h"
#include "platform/accessibility.h"
#include "platform/utf8.h"

namespace vorna::ui {

// ---- images -------------------------------------------------------------------

Result<void> write_png(const std::filesystem::path& path, const RgbaImage& image) {
    if (!image.valid()) return make_error("write " + path_utf8(path) + ": not an image");
    // stb takes the path as UTF-8 text (on Windows it widens it itself).
    if (stbi_write_png(path_utf8(path).c_str(), image.width, image.height, 4, image.pixels.data(),
                       image.width * 4) == 0) {
        return make_error("write " + path_utf8(path) + ": PNG could not be written");
    }
    return {};
}

// ---- textures -----------------------------------------------------------------

TextureId NullTextureStore::upload(std::string_view name, const RgbaImage& image, TextureFilter) {
    if (!image.valid()) return TextureId{};
    ++live_;
    last_name_ = std::string(name);
    return TextureId{next_++};
}

void NullTextureStore::free(TextureId id) {
    if (id.v == 0) return;
    --live_;
    painted_.erase(id.v);
}

TextureId NullTextureStore::paint(TextureId target, int width, int height, ImVec2, ImVec4, ImDrawList& list) {
    ++paints_;
    last_paint_commands_ = list.CmdBuffer.Size;
    if (width <= 0 || height <= 0) return TextureId{};
    if (auto it = painted_.find(target.v); it != painted_.end() && it->second == std::pair(width, height)) {
        return target;
    }
    ++live_;
    const TextureId id{next_++};
    painted_[id.v] = {width, height};
    return id;
}

Texture::Texture(TextureStore* store, TextureId id, int width, int height, std::string name)
    : store_(store), id_(id), width_(width), height_(height), name_(std::move(name)) {}

Texture::~Texture() { reset(); }

Texture::Texture(Texture&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)),
      id_(std::exchange(other.id_, TextureId{})),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      name_(std::move(other.name_)) {}

Texture& Texture::operator=(Texture&& other) noexcept {
    if (this != &other) {
        reset();
        store_ = std::exchange(other.store_, nullptr);
        id_ = std::exchange(other.id_, TextureId{});
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        name_ = std::move(other.name_);
    }
    return *this;
}

void Texture::reset() {
    if (store_ != nullptr && id_.v != 0) store_->free(id_);
    store_ = nullptr;
    id_ = TextureId{};
    width_ = height_ = 0;
}

std::optional<Texture> load_texture(TextureStore& store, std::string_view name, const RgbaImage& image,
                                    TextureFilter filter) {
    if (!image.valid()) return std::nullopt;
    const TextureId id = store.upload(name, image, filter);
    if (id.v == 0) return std::nullopt;
    return Texture(&store, id, image.width, image.height, std::string(name));
}

bool paint_layer(TextureStore& store, std::optional<Texture>& layer, std::string_view name, int width, int height,
                 ImVec2 area, ImVec4 clear, ImDrawList& list) {
    const TextureId target =
        layer && layer->width() == width && layer->height() == height ? layer->id() : TextureId{};
    const TextureId id = store.paint(target, width, height, area, clear, list);
    if (id.v == 0) {
        layer.reset();
        return false;
    }
    if (!layer || id != layer->id()) layer.emplace(&store, id, width, height, std::string(name));
    return true;
}

LayerList::LayerList(ImVec2 area) : list_(ImGui::GetDrawListSharedData()) {
    list_._ResetForNewFrame();
    list_.PushTextureID(ImGui::GetIO().Fonts->TexID);
    list_.PushClipRect(ImVec2(0, 0), area);
}

void add_layer_image(ImDrawList* draw_list, const Texture& layer, ImVec2 origin, ImVec2 area, ImVec2 min,
                     ImVec2 max) {
    if (draw_list == nullptr || !layer || area.x <= 0 || area.y <= 0) return;
    // A painted texture keeps its rows bottom to top, as OpenGL paints them.
    auto uv = [&](ImVec2 p) { return ImVec2((p.x - origin.x) / area.x, 1.0f - (p.y - origin.y) / area.y); };
    draw_list->AddImage(layer.imgui_id(), min, max, uv(min), uv(max));
}

namespace {

// Textures as OpenGL texture names; needs the window's context current.
class GlTextureStore final : public TextureStore {
public:
    TextureId upload(std::string_view, const RgbaImage& image, TextureFilter filter) override {
        if (!image.valid()) return TextureId{};
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        GLuint tex = 0;
        glGenTextures(1, &tex);
        if (tex == 0) return TextureId{};
        glBindTexture(GL_TEXTURE_2D, tex);
        const GLint f = filter == TextureFilter::Linear ? GL_LINEAR : GL_NEAREST;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     image.pixels.data());
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
        return TextureId{static_cast<std::uintptr_t>(tex)};
    }

    void free(TextureId id) override {
        if (id.v == 0) return;
        const GLuint tex = static_cast<GLuint>(id.v);
        if (auto it = layers_.find(tex); it != layers_.end()) {
            if (calls_.ready()) calls_.delete_framebuffers(1, &it->second.framebuffer);
            layers_.erase(it);
        }
        glDeleteTextures(1, &tex);
    }

    TextureId paint(TextureId target, int width, int height, ImVec2 area, ImVec4 clear, ImDrawList& list) override {
        if (width <= 0 || height <= 0 || area.x <= 0 || area.y <= 0 || !calls_.load()) return TextureId{};
        GLint previous = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        auto layer = layers_.find(static_cast<GLuint>(target.v));
        if (target.v == 0 || layer == layers_.end() || layer->second.width != width || layer->second.height != height) {
            const GLuint tex = make_layer(width, height);
            if (tex == 0) {
                calls_.bind_framebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
                return TextureId{};
            }
            layer = layers_.find(tex);
        }
        calls_.bind_framebuffer(GL_FRAMEBUFFER, layer->second.framebuffer);
        glDisable(GL_SCISSOR_TEST);
        glViewport(0, 0, width, height);
        glClearColor(clear.x, clear.y, clear.z, clear.w);
        glClear(GL_COLOR_BUFFER_BIT);

        // The list as the renderer takes a frame's: the area's points over the
        // texture's pixels. The renderer's own size is the points times the
        // scale, truncated: the scale is nudged up until that is the texture.
        ImDrawList* lists[] = {&list};
        ImDrawData data;
        data.Valid = true;
        data.CmdLists = lists;
        data.CmdListsCount = 1;
        data.TotalVtxCount = list.VtxBuffer.Size;
        data.TotalIdxCount = list.IdxBuffer.Size;
        data.DisplayPos = ImVec2(0, 0);
        data.DisplaySize = area;
        data.FramebufferScale = ImVec2(covering_scale(area.x, width), covering_scale(area.y, height));
        ImGui_ImplOpenGL3_RenderDrawData(&data);
        calls_.bind_framebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        return TextureId{static_cast<std::uintptr_t>(layer->first)};
    }

    void backdrop(TextureId layer) override { backdrop_ = static_cast<GLuint>(layer.v); }

    // Copies this frame's backdrop, a painted layer of the framebuffer's
    // size, into the framebuffer; false when there is none. A framebuffer
    // that changed its size since the frame began (a resize under way) gets
    // the layer stretched over it, for that one frame.
    bool show_backdrop(int width, int height) {
        const GLuint tex = std::exchange(backdrop_, 0);
        auto layer = layers_.find(tex);
        if (tex == 0 || layer == layers_.end() || width <= 0 || height <= 0) return false;
        const int w = layer->second.width, h = layer->second.height;
        GLint previous = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
        calls_.bind_read_framebuffer(GL_READ_FRAMEBUFFER, layer->second.framebuffer);
        glDisable(GL_SCISSOR_TEST);
        calls_.blit(0, 0, w, h, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                    w == width && h == height ? GL_NEAREST : GL_LINEAR);
        calls_.bind_read_framebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
        return true;
    }

private:
    GLuint backdrop_ = 0;
    // The framebuffer calls of OpenGL 3, which the system's OpenGL library
    // need not export by name (Windows exports OpenGL 1.1 alone).
    struct FramebufferCalls {
        PFNGLGENFRAMEBUFFERSPROC gen_framebuffers = nullptr;
        PFNGLDELETEFRAMEBUFFERSPROC delete_framebuffers = nullptr;
        PFNGLBINDFRAMEBUFFERPROC bind_framebuffer = nullptr;
        PFNGLFRAMEBUFFERTEXTURE2DPROC framebuffer_texture_2d = nullptr;
        PFNGLCHECKFRAMEBUFFERSTATUSPROC check_framebuffer_status = nullptr;
        PFNGLBINDFRAMEBUFFERPROC bind_read_framebuffer = nullptr;
        PFNGLBLITFRAMEBUFFERPROC blit = nullptr;
        bool tried = false;

        bool ready() const { return check_framebuffer_status != nullptr; }
        bool load() {
            if (tried) return ready();
            tried = true;
            gen_framebuffers = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(glfwGetProcAddress("glGenFramebuffers"));
            delete_framebuffers =
                reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(glfwGetProcAddress("glDeleteFramebuffers"));
            bind_framebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(glfwGetProcAddress("glBindFramebuffer"));
            framebuffer_texture_2d =
                reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(glfwGetProcAddress("glFramebufferTexture2D"));
            check_framebuffer_status =
                reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(glfwGetProcAddress("glCheckFramebufferStatus"));
            bind_read_framebuffer = bind_framebuffer;
            blit = reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(glfwGetProcAddress("glBlitFramebuffer"));
            if (gen_framebuffers == nullptr || delete_framebuffers == nullptr || bind_framebuffer == nullptr ||
                framebuffer_texture_2d == nullptr || blit == nullptr) {
                check_framebuffer_status = nullptr;
            }
            return ready();
        }
    };

    struct Layer {
        GLuint framebuffer = 0;
        int width = 0;
        int height = 0;
    };

    // The smallest scale whose product with points, truncated as the
    // renderer truncates it, is `pixels`.
    static float covering_scale(float points, int pixels) {
        float scale = static_cast<float>(pixels) / points;
        for (int i = 0; i < 4 && static_cast<int>(points * scale) < pixels; ++i) {
            scale = std::nextafter(scale, 2.0f * scale);
        }
        return scale;
    }

    // A texture of that size with a framebuffer painting into it, left bound;
    // 0 when the driver refuses either.
    GLuint make_layer(int width, int height) {
        GLint previous_texture = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_texture);
        GLuint tex = 0;
        glGenTextures(1, &tex);
        if (tex == 0) return 0;
        glBindTexture(GL_TEXTURE_2D, tex);
        // Drawn pixel for pixel: the nearest texel is the pixel's own.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous_texture));
        GLuint framebuffer = 0;
        calls_.gen_framebuffers(1, &framebuffer);
        if (framebuffer != 0) {
            calls_.bind_framebuffer(GL_FRAMEBUFFER, framebuffer);
            calls_.framebuffer_texture_2d(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        }
        if (framebuffer == 0 || calls_.check_framebuffer_status(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            if (framebuffer != 0) calls_.delete_framebuffers(1, &framebuffer);
            glDeleteTextures(1, &tex);
            return 0;
        }
        layers_[tex] = Layer{framebuffer, width, height};
        return tex;
    }

    FramebufferCalls calls_;
    std::map<GLuint, Layer> layers_;
};

// The font atlas as a one-channel texture whose coverage is its alpha and
// whose colour is white: what the toolkit's shader samples from the RGBA
// form, at a quarter of the memory. Needs the window's context current.
// Errors of earlier calls, which are not the next call's.
void clear_gl_errors() {
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

class GlFontTextures final : public FontTextureStore {
public:
    std::optional<ImTextureID> create(int width, int height) override {
        if (width <= 0 || height <= 0) return std::nullopt;
        clear_gl_errors();
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        GLuint tex = 0;
        glGenTextures(1, &tex);
        if (tex == 0) return std::nullopt;
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        // Its storage only: the rows follow with update_rows.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        const GLenum error = glGetError();
        // What the driver made of it: a refused texture has no size.
        GLint got_width = 0, got_height = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &got_width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &got_height);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
        if (error != GL_NO_ERROR || got_width != width || got_height != height) {
            glDeleteTextures(1, &tex);
            return std::nullopt;
        }
        return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex));
    }

    bool update_rows(ImTextureID texture, const std::uint8_t* pixels, int width, int first, int last) override {
        if (last <= first) return true;
        clear_gl_errors();
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture)));
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, width, last - first, GL_RED, GL_UNSIGNED_BYTE,
                        pixels + static_cast<std::size_t>(first) * static_cast<std::size_t>(width));
        const bool ok = glGetError() == GL_NO_ERROR;
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
        return ok;
    }

    void release(ImTextureID texture) override {
        const GLuint tex = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture));
        if (tex != 0) glDeleteTextures(1, &tex);
    }
};

// The renderer makes its font texture with its other objects, from the
// atlas's RGBA form; the window uploads the atlas itself (GlFontTextures),
// so the renderer makes them from a one-pixel stand-in and lets its own
// texture go.
void make_renderer_objects() {
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* fonts = io.Fonts;
    unsigned int white = 0xFFFFFFFFu;
    ImFontAtlas stand_in;
    stand_in.TexPixelsRGBA32 = &white;
    stand_in.TexWidth = stand_in.TexHeight = 1;
    io.Fonts = &stand_in;
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    stand_in.TexPixelsRGBA32 = nullptr;  // not the atlas's to free
    io.Fonts = fonts;
}

}  // namespace

std::unique_ptr<FontTextureStore> gl_font_textures() { return std::make_unique<GlFontTextures>(); }

int gl_font_texture_limit() {
    GLint most = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
    return most > 0 ? std::min<int>(most, MAX_ATLAS_SIDE) : MAX_ATLAS_SIDE;
}

namespace {

std::string glfw_error_text() {
    const char* description = nullptr;
    glfwGetError(&description);
    return description != nullptr ? std::string(description) : std::string("unknown error");
}

// The back buffer of the frame just drawn, rows top to bottom, opaque.
RgbaImage read_back_buffer(int width, int height) {
    RgbaImage image;
    if (width <= 0 || height <= 0) return image;
    image.width = width;
    image.height = height;
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> bottom_up(row * static_cast<std::size_t>(height));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    image.pixels.resize(bottom_up.size());
    for (int y = 0; y < height; ++y) {
        std::copy_n(bottom_up.data() + static_cast<std::size_t>(height - 1 - y) * row, row,
                    image.pixels.data() + static_cast<std::size_t>(y) * row);
    }
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    return image;
}

// Tears the window down in the right order whatever way the loop ends.
struct WindowSession {
    GLFWwindow* window = nullptr;
    ImGuiContext* imgui = nullptr;
    bool glfw_backend = false;
    bool gl_backend = false;

    ~WindowSession() {
        if (gl_backend) ImGui_ImplOpenGL3_Shutdown();
        if (glfw_backend) ImGui_ImplGlfw_Shutdown();
        if (imgui != nullptr) ImGui::DestroyContext(imgui);
        if (window != nullptr) glfwDestroyWindow(window);
        glfwTerminate();
    }
};

int to_pixels(float points) { return std::max(1, static_cast<int>(points + 0.5f)); }

// The window's content scale as GLFW reports it, and whether it changed
// since the last frame (the window moved to a monitor of another scale).
struct ContentScale {
    float x = 1.0f;
    bool changed = false;
};

// What the window's callbacks reach through its user pointer; it outlives
// the window.
struct WindowInput {
    ContentScale content;
    KeyTaps keys;
    ImVec2 origin;                          // the client area's top left on the screen
    a11y::Adapter* reader = nullptr;        // the screen readers' adapter, while it lives
    GLFWkeyfun backend_key = nullptr;       // the toolkit backend's, behind the reader's
};

WindowInput* window_input(GLFWwindow* window) { return static_cast<WindowInput*>(glfwGetWindowUserPointer(window)); }

void on_content_scale(GLFWwindow* window, float x, float) {
    if (WindowInput* input = window_input(window)) {
        input->content.x = x;
        input->content.changed = true;
    }
}

bool is_modifier_key(int key) { return key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER; }

// Set before the toolkit's backend installs its own, which calls these first.
void on_key(GLFWwindow* window, int key, int, int action, int mods) {
    WindowInput* input = window_input(window);
    if (input == nullptr || is_modifier_key(key)) return;
    if (action == GLFW_PRESS) {
        input->keys.press(key, KeyTaps::Modifiers{(mods & GLFW_MOD_SHIFT) != 0, (mods & GLFW_MOD_CONTROL) != 0,
                                                  (mods & GLFW_MOD_ALT) != 0});
    } else if (action == GLFW_RELEASE) {
        input->keys.release(key);
    }
}

// In front of the toolkit's backend: the screen reader sees each key first,
// and a key it takes goes no further.
void on_key_for_reader(GLFWwindow* window, int key, int scancode, int action, int mods) {
    WindowInput* input = window_input(window);
    if (input == nullptr) return;
    if (input->reader != nullptr && key != GLFW_KEY_UNKNOWN) {
        const char* name = glfwGetKeyName(key, scancode);
        const std::string_view printable = name != nullptr ? std::string_view(name) : std::string_view();
        a11y::KeyEvent event;
        event.press = action != GLFW_RELEASE;
        event.keysym = system_key_code(key, mods, printable);
        event.keycode = scancode;
        event.modifiers = reader_modifiers(mods);
        event.text = typed_text(key, mods, printable);
        if (input->reader->key_event(event)) return;
    }
    if (input->backend_key != nullptr) input->backend_key(window, key, scancode, action, mods);
}

void on_window_pos(GLFWwindow* window, int x, int y) {
    if (WindowInput* input = window_input(window)) input->origin = ImVec2(static_cast<float>(x), static_cast<float>(y));
}

// The screen readers' side of the window: the adapter and the queue of its
// requests. Closed before the window goes: no request wakes it after that.
struct ReaderSession {
    WindowInput* input = nullptr;
    std::shared_ptr<ActionQueue> actions;
    std::unique_ptr<a11y::Adapter> adapter;

    ~ReaderSession() {
        if (actions) actions->close();
        if (input != nullptr) input->reader = nullptr;
        adapter.reset();
    }
};

void on_focus(GLFWwindow* window, int focused) {
    if (WindowInput* input = window_input(window); input != nullptr && focused == 0) input->keys.forget();
}

// The modifiers held now, as the backend keeps them.
KeyTaps::Modifiers modifiers_held(const ImGuiIO& io) {
    auto down = [&](int key) { return io.KeysDown[key]; };
    return KeyTaps::Modifiers{down(GLFW_KEY_LEFT_SHIFT) || down(GLFW_KEY_RIGHT_SHIFT),
                              down(GLFW_KEY_LEFT_CONTROL) || down(GLFW_KEY_RIGHT_CONTROL),
                              down(GLFW_KEY_LEFT_ALT) || down(GLFW_KEY_RIGHT_ALT)};
}

PointScale window_point_scale(GLFWwindow* window, float content_scale) {
    int w = 0, h = 0, fw = 0, fh = 0;
    glfwGetWindowSize(window, &w, &h);
    glfwGetFramebufferSize(window, &fw, &fh);
    return point_scale(ImVec2(static_cast<float>(w), static_cast<float>(h)),
                       ImVec2(static_cast<float>(fw), static_cast<float>(fh)), content_scale);
}

void set_minimum_size(GLFWwindow* window, ImVec2 points, const PointScale& scale) {
    glfwSetWindowSizeLimits(window, to_pixels(points.x * scale.screen_per_point),
                            to_pixels(points.y * scale.screen_per_point), GLFW_DONT_CARE, GLFW_DONT_CARE);
}

// The toolkit's display in points. The backend's frame start gives it in
// screen coordinates (the window's size, the pointer) with the framebuffer's
// pixels per screen coordinate; the scale of this frame comes from those.
PointScale display_in_points(float content_scale) {
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 window = io.DisplaySize;
    const ImVec2 framebuffer(window.x * io.DisplayFramebufferScale.x, window.y * io.DisplayFramebufferScale.y);
    const PointScale scale = point_scale(window, framebuffer, content_scale);
    io.DisplaySize = ImVec2(window.x / scale.screen_per_point, window.y / scale.screen_per_point);
    if (io.DisplaySize.x > 0 && io.DisplaySize.y > 0) {
        io.DisplayFramebufferScale = ImVec2(framebuffer.x / io.DisplaySize.x, framebuffer.y / io.DisplaySize.y);
    }
    if (ImGui::IsMousePosValid(&io.MousePos)) {
        io.MousePos = ImVec2(io.MousePos.x / scale.screen_per_point, io.MousePos.y / scale.screen_per_point);
    }
    return scale;
}

}  // namespace

PointScale point_scale(ImVec2 window_size, ImVec2 framebuffer_size, float content_scale) {
    const float pixels_per_point = usable_pixels_per_point(content_scale);
    float pixels_per_screen = 1.0f;
    if (window_size.x > 0 && framebuffer_size.x > 0) pixels_per_screen = framebuffer_size.x / window_size.x;
    return PointScale{pixels_per_point / pixels_per_screen, pixels_per_point};
}

void Frame::repaint_after(std::chrono::milliseconds delay) {
    if (delay.count() < 0) delay = std::chrono::milliseconds(0);
    if (!repaint_ || delay < *repaint_) repaint_ = delay;
}

Result<void> run_native(std::string_view app_name, const WindowOptions& options, AppCreator creator) {
    if (!glfwInit()) return make_error("window: GLFW could not start: " + glfw_error_text());
    // The window's user data outlives the window.
    WindowInput input;
    ContentScale& content = input.content;
    WindowSession session;

    const std::string name(app_name);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, name.c_str());
    // The size in points: screen coordinates times the monitor's scale where
    // screen coordinates are pixels.
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);

    // The fonts bake for the primary monitor's scale while the window is
    // made (it opens there unless the system places it elsewhere).
    std::shared_ptr<FontBake> fonts;
    if (options.bake_fonts) {
        float primary = 1.0f;
        if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &primary, nullptr);
        fonts = options.bake_fonts(usable_pixels_per_point(primary));
    }
    session.window = glfwCreateWindow(to_pixels(options.inner_size.x), to_pixels(options.inner_size.y),
                                      options.title.c_str(), nullptr, nullptr);
    if (session.window == nullptr) return make_error("window: could not be created: " + glfw_error_text());
    GLFWwindow* window = session.window;
    glfwGetWindowContentScale(window, &content.x, nullptr);
    glfwSetWindowUserPointer(window, &input);
    glfwSetWindowContentScaleCallback(window, &on_content_scale);
    glfwSetKeyCallback(window, &on_key);
    glfwSetWindowFocusCallback(window, &on_focus);
    PointScale scale = window_point_scale(window, content.x);
    set_minimum_size(window, options.min_inner_size, scale);
    if (options.icon && options.icon->valid()) {
        GLFWimage icon{options.icon->width, options.icon->height,
                       const_cast<unsigned char*>(options.icon->pixels.data())};
        glfwSetWindowIcon(window, 1, &icon);
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(options.vsync ? 1 : 0);

    if (fonts) fonts->wait();
    IMGUI_CHECKVERSION();
    session.imgui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no window geometry is kept between runs
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    enable_keyboard_navigation(session.imgui);
    session.glfw_backend = ImGui_ImplGlfw_InitForOpenGL(window, true);
    if (!session.glfw_backend) return make_error("window: the GLFW backend could not start");
    session.gl_backend = ImGui_ImplOpenGL3_Init("#version 330 core");
    if (!session.gl_backend) return make_error("window: the OpenGL 3 backend could not start");

    // Screen readers: the adapter once the window exists; its requests wake
    // the window at once.
    ReaderSession reader;
    reader.input = &input;
    reader.actions = screen_model_actions(session.imgui);
    if (reader.actions) reader.actions->set_wake([] { glfwPostEmptyEvent(); });
    if (options.accessibility) {
        a11y::Host host;
        host.app_name = name;
        host.native_window = native_window_handle(window);
        host.request_action = [actions = reader.actions](a11y::ActionRequest request) {
            return actions && actions->push(std::move(request));
        };
        host.log = options.log ? options.log : [](std::string) {};
        reader.adapter = a11y::make_adapter(std::move(host));
    }
    if (!reader.adapter) reader.adapter = a11y::null_adapter();
    input.reader = reader.adapter.get();
    input.backend_key = glfwSetKeyCallback(window, &on_key_for_reader);
    int origin_x = 0, origin_y = 0;
    glfwGetWindowPos(window, &origin_x, &origin_y);
    input.origin = ImVec2(static_cast<float>(origin_x), static_cast<float>(origin_y));
    glfwSetWindowPosCallback(window, &on_window_pos);
    // Num Lock in the keys' modifiers: the keypad's keysyms follow it.
    glfwSetInputMode(window, GLFW_LOCK_KEY_MODS, GLFW_TRUE);

    make_renderer_objects();
    GlTextureStore textures;
    const std::unique_ptr<FontTextureStore> font_textures = gl_font_textures();
    std::unique_ptr<App> app;
    try {
        CreationContext context{session.imgui, &textures, fonts.get()};
        AppCreator once = std::move(creator);
        if (once) app = once(context);
    } catch (const std::exception& e) {
        return make_error(std::string("window: the application could not be created: ") + e.what());
    }
    if (!app) return make_error("window: the application could not be created");
    // The fonts the creator installed go to the GPU as they are (baked here
    // first when they are not, or do not fit the driver's textures); fonts
    // for the window's own scale, when it is another, are baked on their
    // thread and swapped in at a later frame.
    WindowFonts window_fonts(session.imgui, *font_textures, gl_font_texture_limit());
    if (!window_fonts.upload_now()) return make_error("window: the fonts could not be uploaded");
    window_fonts.follow(scale.pixels_per_point);

    // The close button, the system's close or a stop request from another thread.
    auto close_asked = [&] {
        return glfwWindowShouldClose(window) == GLFW_TRUE || (options.close_request && options.close_request->load());
    };
    // What each frame leaves to the runner: its clipboard text, a minimise or
    // restore, and whether the window closes now (a close request it did not
    // keep open from).
    auto window_closes = [&](const Frame& frame, bool close_requested) {
        if (frame.copied_text()) glfwSetClipboardString(window, frame.copied_text()->c_str());
        if (frame.minimises()) glfwIconifyWindow(window);
        if (frame.restores()) glfwRestoreWindow(window);
        if (frame.closes()) return true;
        if (close_requested) {
            if (!frame.keeps_open()) return true;
            glfwSetWindowShouldClose(window, GLFW_FALSE);
            if (options.close_request) options.close_request->store(false);
        }
        return false;
    };

    std::string failure;
    try {
        for (;;) {
            // The window moved to a monitor of another scale: its size
            // followed (GLFW resizes it), the minimum size and the fonts follow.
            if (content.changed) {
                content.changed = false;
                scale = window_point_scale(window, content.x);
                set_minimum_size(window, options.min_inner_size, scale);
                window_fonts.follow(scale.pixels_per_point);
            }
            // Minimised: the frame's work goes on without drawing, at a
            // quarter-second pace; restoring the window wakes the wait.
            if (glfwGetWindowAttrib(window, GLFW_ICONIFIED) == GLFW_TRUE) {
                const bool close_requested = close_asked();
                Frame frame(textures, close_requested, glfwGetTime(), scale.screen_per_point);
                app->update_unseen(frame);
                if (window_closes(frame, close_requested)) break;
                glfwWaitEventsTimeout(std::chrono::duration<double>(UNSEEN_PERIOD).count());
                continue;
            }
            // Fonts installed anew go up at once; a finished bake is swapped in.
            if (!io.Fonts->IsBuilt() && !window_fonts.upload_now()) {
                throw std::runtime_error("the fonts could not be uploaded");
            }
            window_fonts.poll();
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            scale = display_in_points(content.x);
            input.keys.apply(io, modifiers_held(io));
            ImGui::NewFrame();

            const double started = glfwGetTime();
            const bool close_requested = close_asked();
            Frame frame(textures, close_requested, started, scale.screen_per_point);
            app->update(frame);
            ImGui::Render();
            publish_screen_model(session.imgui, *reader.adapter, scale.screen_per_point, input.origin);

            int fb_w = 0, fb_h = 0;
            glfwGetFramebufferSize(window, &fb_w, &fb_h);
            glViewport(0, 0, fb_w, fb_h);
            glClearColor(options.clear_color.x, options.clear_color.y, options.clear_color.z,
                         options.clear_color.w);
            if (!textures.show_backdrop(fb_w, fb_h)) glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            if (frame.screenshot_path()) {
                const auto written = write_png(*frame.screenshot_path(), read_back_buffer(fb_w, fb_h));
                if (!written) std::fprintf(stderr, "screenshot: %s\n", written.error().c_str());
            }
            glfwSwapBuffers(window);
            app->on_presented();
            if (window_closes(frame, close_requested)) break;

            if (reader.actions && reader.actions->pending()) {
                // A screen reader's next request: the next frame carries it out.
                glfwPollEvents();
            } else if (frame.repaint_delay()) {
                const double deadline = started + static_cast<double>(frame.repaint_delay()->count()) / 1000.0;
                const double wait = deadline - glfwGetTime();
                if (wait > 0) {
                    glfwWaitEventsTimeout(wait);
                } else {
                    glfwPollEvents();
                }
            } else {
                glfwWaitEvents();
            }
        }
    } catch (const std::exception& e) {
        failure = std::string("window: frame failed: ") + e.what();
    }

    try {
        app->on_exit();
    } catch (const std::exception& e) {
        if (failure.empty()) failure = std::string("window: exit hook failed: ") + e.what();
    }
    app.reset();  // releases the application's textures while the GL context exists
    if (!failure.empty()) return make_error(failure);
    return {};
}

// ---- premultiplied images -------------------------------------------------------

namespace {

void premultiplied_blend(const ImDrawList*, const ImDrawCmd*) { glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }

}  // namespace

void begin_premultiplied_images(ImDrawList* draw_list) {
    if (draw_list != nullptr) draw_list->AddCallback(&premultiplied_blend, nullptr);
}

void end_premultiplied_images(ImDrawList* draw_list) {
    if (draw_list != nullptr) draw_list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

// ---- layout helpers -----------------------------------------------------------

void full_window_panel(const std::function<void(const Rect&)>& body) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    // The panel fill of the style lives in the child-region colour.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::GetStyleColorVec4(ImGuiCol_ChildBg));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                   ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNavFocus;
    ImGui::Begin("##vorna_panel", nullptr, flags);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    // Only the widgets' controls take the keyboard focus (add_control lifts
    // these flags for them): labels, images and hover areas never do.
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav | ImGuiItemFlags_NoNavDefaultFocus, true);
    body(Rect{viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y)});
    ImGui::PopItemFlag();
    ImGui::End();
}

void child_region(const char* id, const Rect& rect, const std::function<void()>& body) {
    ImGui::SetCursorScreenPos(rect.min);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    const ImVec2 size(std::max(rect.width(), 1.0f), std::max(rect.height(), 1.0f));
    // Flattened: the arrow keys move between its controls and the rest.
    const bool visible = ImGui::BeginChild(
        id, size, false,
        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NavFlattened);
    ImGui::PopStyleVar();
    if (visible) body();
    ImGui::EndChild();
}

}  // namespace vorna::ui
