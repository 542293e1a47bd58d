// The fonts of a window that moves to a denser display (2, 3, 3.5, 4 and 5
// pixels per point), starting at 1:
//
// 1. The new road (WindowFonts): the bake on its thread, how long it takes
//    and how large its texture is; the frames drawn while it runs (each
//    frame: the poll, a Dear ImGui frame with the screens' text sizes), the
//    frames that upload it a band of rows each, and the frame that swaps it
//    in (the last band, the glyphs into the fonts).
// 2. Beside it, the same rebake done inside one frame, as the window did it
//    before: the bake on the main thread, its pixels made RGBA and uploaded.
//
// With a display (bench/font_rebake_window.sh runs it under Xvfb) the
// uploads go to OpenGL textures of a hidden window, as in the real window;
// without one to memory. Goal: no frame of the new road above 16 ms, in the
// best of three runs of each move (the machine's other work delays a frame
// now and then). Exits 1 when the goal is missed.
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bin/ui/font_atlas.h"
#include "bin/ui/headless.h"
#include "bin/ui/style.h"
#include "bin/ui/toolkit.h"

namespace {

using namespace vorna::ui;
using Ms = std::chrono::duration<double, std::milli>;

double ms_since(std::chrono::steady_clock::time_point t0) {
    return Ms(std::chrono::steady_clock::now() - t0).count();
}

// Textures in memory, where no display is.
class MemoryTextures final : public FontTextureStore {
public:
    std::optional<ImTextureID> create(int width, int height) override {
        const std::uintptr_t id = next_++;
        live_[id].assign(static_cast<std::size_t>(width) * height, 0);
        return reinterpret_cast<ImTextureID>(id);
    }
    bool update_rows(ImTextureID texture, const std::uint8_t* pixels, int width, int first, int last) override {
        auto& t = live_.at(reinterpret_cast<std::uintptr_t>(texture));
        const std::size_t from = static_cast<std::size_t>(first) * width;
        std::memcpy(t.data() + from, pixels + from, static_cast<std::size_t>(last - first) * width);
        return true;
    }
    void release(ImTextureID texture) override { live_.erase(reinterpret_cast<std::uintptr_t>(texture)); }

private:
    std::uintptr_t next_ = 1;
    std::map<std::uintptr_t, std::vector<std::uint8_t>> live_;
};

// A hidden window whose GL context stays current, when a display is there.
class HiddenGl {
public:
    HiddenGl() {
        if (!glfwInit()) return;
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        window_ = glfwCreateWindow(64, 64, "font rebake", nullptr, nullptr);
        if (window_ != nullptr) glfwMakeContextCurrent(window_);
    }
    ~HiddenGl() {
        if (window_ != nullptr) glfwDestroyWindow(window_);
        glfwTerminate();
    }
    bool ok() const { return window_ != nullptr; }
    // Waits until the GPU has done what was asked of it.
    void finish() const {
        if (ok()) glFinish();
    }

private:
    GLFWwindow* window_ = nullptr;
};

// One frame of text in the sizes the screens use.
void text_frame(HeadlessUi& ui) {
    ui.frame([](Frame&, const Rect&) {
        for (float size : {11.0f, 12.5f, 13.0f, 15.5f, 22.0f}) {
            ScopedFont font(proportional(size));
            ImGui::TextUnformatted("Make reachable · Viewers · click to kick");
        }
    });
}

struct RebakeFigures {
    double bake_ms = 0;        // from the move to the frame that swaps the new fonts in
    int frames_while = 0;      // drawn meanwhile: while it bakes, and while it goes up
    double longest_while = 0;  // the longest of them
    double swap_ms = 0;        // the frame that swapped it in
    double old_frame_ms = 0;   // the same rebake inside one frame, as before
    int width = 0, height = 0;
    float baked = 0;
};

RebakeFigures measure(float scale, FontTextureStore& store, const HiddenGl& gl) {
    RebakeFigures f;
    {
        HeadlessUi ui;
        WindowFonts fonts(ui.context(), store, gl.ok() ? gl_font_texture_limit() : MAX_ATLAS_SIDE);
        fonts.upload_now();
        text_frame(ui);
        const auto started = std::chrono::steady_clock::now();
        fonts.follow(scale);
        for (;;) {
            const auto t0 = std::chrono::steady_clock::now();
            const bool swapped = fonts.poll();
            text_frame(ui);
            gl.finish();
            const double ms = ms_since(t0);
            if (swapped) {
                f.bake_ms = Ms(t0 - started).count();
                f.swap_ms = ms;
                break;
            }
            if (!fonts.baking()) break;
            ++f.frames_while;
            f.longest_while = std::max(f.longest_while, ms);
            // A frame every 16 ms, as while a job is busy.
            const double rest = 16.0 - ms;
            if (rest > 0) std::this_thread::sleep_for(Ms(rest));
        }
        f.baked = fonts.scale();
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        f.width = atlas->TexWidth;
        f.height = atlas->TexHeight;
    }
    {
        // Before: the bake, its RGBA pixels and their upload in one frame.
        HeadlessUi ui;
        text_frame(ui);
        const auto t0 = std::chrono::steady_clock::now();
        set_font_scale(ui.context(), scale);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        if (gl.ok()) {
            GLuint tex = 0;
            glGenTextures(1, &tex);
            glBindTexture(GL_TEXTURE_2D, tex);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
            text_frame(ui);
            gl.finish();
            glDeleteTextures(1, &tex);
        } else {
            std::vector<unsigned char> copy(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
            benchmark::DoNotOptimize(copy.data());
            text_frame(ui);
        }
        f.old_frame_ms = ms_since(t0);
    }
    return f;
}

void BM_BakeOnItsThread(benchmark::State& state) {
    HeadlessUi ui;
    const auto plan = plan_bake(ImGui::GetIO().Fonts, static_cast<float>(state.range(0)), MAX_ATLAS_SIDE);
    for (auto _ : state) benchmark::DoNotOptimize(bake_atlas(*plan).pixels.data());
}
BENCHMARK(BM_BakeOnItsThread)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    HiddenGl gl;
    MemoryTextures memory;
    const std::unique_ptr<FontTextureStore> gpu = gl.ok() ? gl_font_textures() : nullptr;
    FontTextureStore& store = gpu ? *gpu : memory;
    std::printf("font rebake after a move from 1 to a denser display; uploads to %s (texture limit %d)\n",
                gl.ok() ? "OpenGL textures of a hidden window" : "memory (no display)",
                gl.ok() ? gl_font_texture_limit() : MAX_ATLAS_SIDE);
    // Three runs of each move: a frame the machine's other work delays in
    // one run seldom is in all three, so the goal is on the best run.
    constexpr int kRuns = 3;
    bool ok = true;
    for (float scale : {2.0f, 3.0f, 3.5f, 4.0f, 5.0f}) {
        double best = 1e9;
        for (int run = 0; run < kRuns; ++run) {
            const RebakeFigures f = measure(scale, store, gl);
            const double longest = std::max(f.longest_while, f.swap_ms);
            best = std::min(best, longest);
            std::printf(
                "  %.1f run %d: %4d x %4d (baked for %.2f), new fonts after %6.1f ms; %3d frames meanwhile (bake, "
                "upload), longest %5.2f ms; swap frame %5.2f ms; the same rebake inside one frame before: %6.1f ms\n",
                scale, run + 1, f.width, f.height, f.baked, f.bake_ms, f.frames_while, f.longest_while, f.swap_ms,
                f.old_frame_ms);
        }
        const bool met = best <= 16.0;
        ok = ok && met;
        std::printf("  %.1f: longest frame of the best run %.2f ms (goal <= 16 ms): %s\n", scale, best,
                    met ? "met" : "MISSED");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
