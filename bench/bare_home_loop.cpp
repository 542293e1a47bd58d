// A bare Dear ImGui + GLFW + OpenGL 3.3 loop that paints what the idle home
// screen paints, at the same 33 ms pace: the base fill, three 192 x 192 glow
// textures drifting on small ellipses, 80 particles drifting to the right,
// twenty vignette rings, and about the home screen's shapes and texts (the
// logo, title and status chip, the account chip, the card with its two
// switch rows, status line and two buttons) in the toolkit's default font.
// The yardstick of bench/home_idle.sh.
//   bare_home_loop [--seconds S]
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

GLuint glow_texture(unsigned char r, unsigned char g, unsigned char b) {
    std::vector<unsigned char> px(192 * 192 * 4);
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 192; ++x) {
            const double t = 1.0 - std::min(1.0, std::hypot(x - 95.5, y - 95.5) / 95.5);
            unsigned char* p = &px[(static_cast<std::size_t>(y) * 192 + x) * 4];
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = static_cast<unsigned char>(std::lround(std::pow(t, 1.15) * 0.28 * 255.0));
        }
    }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 192, 192, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return tex;
}

ImTextureID id_of(GLuint tex) { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex)); }

struct Dot {
    float x, y, speed, size;
};

void text_at(ImDrawList* dl, ImVec2 pos, float size, ImU32 col, const char* s) {
    dl->AddText(ImGui::GetFont(), size, pos, col, s);
}

void switch_row(ImDrawList* dl, float x, float y, const char* label) {
    dl->AddRectFilled(ImVec2(x, y), ImVec2(x + 360, y + 48), IM_COL32(15, 23, 42, 160), 14.0f);
    dl->AddRect(ImVec2(x, y), ImVec2(x + 360, y + 48), IM_COL32(148, 163, 184, 45), 14.0f, 0, 1.0f);
    text_at(dl, ImVec2(x + 16, y + 16), 13.5f, IM_COL32(241, 245, 249, 255), label);
    dl->AddRectFilled(ImVec2(x + 300, y + 11), ImVec2(x + 344, y + 37), IM_COL32(51, 65, 85, 220), 13.0f);
    dl->AddCircleFilled(ImVec2(x + 314, y + 24), 10.0f, IM_COL32(248, 250, 252, 255));
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = -1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[++i]);
    }
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(800, 620, "bare home", nullptr, nullptr);
    if (window == nullptr) return 1;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330 core");

    const GLuint glows[3] = {glow_texture(52, 211, 153), glow_texture(56, 189, 248), glow_texture(167, 139, 250)};
    const GLuint logo = glow_texture(120, 160, 250);
    const float anchors[3][4] = {
        {0.22f, 0.32f, 0.28f, 0.00035f}, {0.78f, 0.52f, 0.34f, 0.00022f}, {0.50f, 0.78f, 0.22f, 0.00028f}};
    std::vector<Dot> dots;
    std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
    for (int i = 0; i < 80; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        dots.push_back(Dot{static_cast<float>((seed >> 11) % 10000) / 10000.0f * 800.0f,
                           static_cast<float>((seed >> 23) % 10000) / 10000.0f * 620.0f,
                           static_cast<float>(seed % 1000) / 1000.0f * 1.2f + 0.25f,
                           static_cast<float>((seed >> 7) % 100) / 100.0f * 1.4f + 0.6f});
    }

    const double start = glfwGetTime();
    long frames = 0;
    while (!glfwWindowShouldClose(window)) {
        const double frame_start = glfwGetTime();
        if (seconds >= 0 && frame_start - start >= seconds) break;
        ++frames;
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("bare", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        ImGui::PopStyleVar();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const float w = ImGui::GetIO().DisplaySize.x, h = ImGui::GetIO().DisplaySize.y;
        const float t = static_cast<float>((frame_start - start) * 1000.0);

        dl->AddRectFilled(ImVec2(0, 0), ImVec2(w, h), IM_COL32(2, 6, 23, 255));
        for (int k = 0; k < 3; ++k) {
            const float a = t * anchors[k][3];
            const float r = anchors[k][2] * std::min(w, h);
            const ImVec2 c(w * anchors[k][0] + 48 * std::sin(a), h * anchors[k][1] + 36 * std::cos(1.1f * a));
            dl->AddImage(id_of(glows[k]), ImVec2(c.x - r, c.y - r), ImVec2(c.x + r, c.y + r));
        }
        for (const Dot& d : dots) {
            const float x = std::fmod(std::fmod(t * 0.008f * d.speed, w) + d.x + w, w);
            const float s = std::max(d.size, 0.8f);
            const auto alpha = static_cast<int>(255 * std::clamp(0.22f + 0.35f * d.speed, 0.15f, 0.9f));
            dl->AddRectFilled(ImVec2(x, d.y), ImVec2(x + s, d.y + s), IM_COL32(226, 232, 240, alpha));
        }
        const float mn = std::min(w, h), mx = std::max(w, h), span = 0.72f * mx - 0.15f * mn;
        for (int i = 1; i <= 20; ++i) {
            const float f = i / 20.0f;
            const int alpha = static_cast<int>(std::min(160.0f, std::round(f * f * 0.55f * 255.0f)));
            if (alpha == 0) continue;
            dl->AddCircle(ImVec2(w / 2, 0.42f * h), 0.15f * mn + f * span, IM_COL32(2, 6, 23, alpha), 0,
                          span / 20 + 1.5f);
        }

        // The home card, the account chip and the reachability card.
        dl->AddImageRounded(id_of(logo), ImVec2(368, 36), ImVec2(432, 100), ImVec2(0, 0), ImVec2(1, 1),
                            IM_COL32_WHITE, 16.0f);
        text_at(dl, ImVec2(335, 114), 32.0f, IM_COL32(241, 245, 249, 255), "VornaLink");
        dl->AddRectFilled(ImVec2(353, 160), ImVec2(447, 188), IM_COL32(15, 23, 42, 170), 999.0f);
        dl->AddRect(ImVec2(353, 160), ImVec2(447, 188), IM_COL32(148, 163, 184, 45), 999.0f, 0, 1.0f);
        dl->AddCircleFilled(ImVec2(371, 174), 4.0f, IM_COL32(52, 211, 153, 255));
        text_at(dl, ImVec2(383, 167), 12.5f, IM_COL32(167, 243, 208, 255), "Signed in");
        dl->AddRectFilled(ImVec2(656, 14), ImVec2(784, 50), IM_COL32(15, 23, 42, 200), 999.0f);
        dl->AddRect(ImVec2(656, 14), ImVec2(784, 50), IM_COL32(52, 211, 153, 70), 999.0f, 0, 1.0f);
        text_at(dl, ImVec2(666, 25), 13.0f, IM_COL32(241, 245, 249, 255), "Ann Example");
        dl->AddCircleFilled(ImVec2(761, 32), 13.0f, IM_COL32(6, 95, 70, 255));
        dl->AddCircle(ImVec2(761, 32), 13.0f, IM_COL32(52, 211, 153, 255), 0, 1.5f);
        text_at(dl, ImVec2(757, 26), 12.0f, IM_COL32(167, 243, 208, 255), "A");
        for (int k = 8; k > 0; --k) {
            const float g = 14.0f * (1.0f - 2.0f * (8 - k) / 8.0f);
            dl->AddRectFilled(ImVec2(200 - g, 368 - g), ImVec2(600 + g, 616 + g), IM_COL32(0, 0, 0, 14), 20 + g);
        }
        dl->AddRectFilled(ImVec2(200, 358), ImVec2(600, 606), IM_COL32(15, 23, 42, 200), 20.0f);
        dl->AddRect(ImVec2(200, 358), ImVec2(600, 606), IM_COL32(52, 211, 153, 70), 20.0f, 0, 1.0f);
        switch_row(dl, 220, 374, "Let viewers remote access");
        switch_row(dl, 220, 434, "Always reachable for this account");
        text_at(dl, ImVec2(304, 500), 12.5f, IM_COL32(148, 163, 184, 255), "Make this PC reachable for viewers.");
        ImGui::SetCursorScreenPos(ImVec2(260, 528));
        ImGui::Button("Make reachable", ImVec2(220, 48));
        ImGui::SetCursorScreenPos(ImVec2(490, 528));
        ImGui::Button("*", ImVec2(48, 48));
        ImGui::End();

        ImGui::Render();
        int fw = 0, fh = 0;
        glfwGetFramebufferSize(window, &fw, &fh);
        glViewport(0, 0, fw, fh);
        glClearColor(2 / 255.0f, 6 / 255.0f, 23 / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
        const double wait = frame_start + 0.033 - glfwGetTime();
        if (wait > 0) {
            glfwWaitEventsTimeout(wait);
        } else {
            glfwPollEvents();
        }
    }
    std::fprintf(stderr, "frames: %ld in %.1f s\n", frames, glfwGetTime() - start);
    for (GLuint tex : glows) glDeleteTextures(1, &tex);
    glDeleteTextures(1, &logo);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
