// A bare Dear ImGui + GLFW + OpenGL 3.3 loop with the toolkit's default font
// and a few widgets, repainting every 33 ms: the yardstick of the idle window
// benchmark (bench/window_idle.sh) and of the start-up one (bench/startup.sh).
//   bare_imgui_loop [--seconds S]
// VORNA_FIRST_FRAME_FILE names a file that gets the steady clock's reading in
// nanoseconds once the first frame is on the screen, as VornaLink.exe does.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    GLFWwindow* window = glfwCreateWindow(800, 620, "bare", nullptr, nullptr);
    if (window == nullptr) return 1;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    // The same shapes as the window's widgets: rounded corners with an outline.
    ImGui::GetStyle().FrameRounding = 14.0f;
    ImGui::GetStyle().FrameBorderSize = 1.0f;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330 core");

    bool on = true;
    const char* first_frame_file = std::getenv("VORNA_FIRST_FRAME_FILE");
    bool first_frame_written = false;
    const double start = glfwGetTime();
    while (!glfwWindowShouldClose(window)) {
        const double frame_start = glfwGetTime();
        if (seconds >= 0 && frame_start - start >= seconds) break;
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("bare", nullptr, ImGuiWindowFlags_NoDecoration);
        // About what the idle window shows: a caption, two 360 x 48 rows, three
        // 220 x 48 buttons, two small buttons, two text lines and a large title.
        ImGui::SetCursorPos(ImVec2(40, 40));
        ImGui::BeginGroup();
        ImGui::TextUnformatted("PREFERENCES");
        ImGui::Button("Let viewers remote access", ImVec2(360, 48));
        ImGui::Button("Always reachable for this account", ImVec2(360, 48));
        ImGui::Checkbox("on", &on);
        ImGui::Button("Make reachable", ImVec2(220, 48));
        ImGui::Button("Unlink this PC", ImVec2(0, 32));
        ImGui::Button("##empty", ImVec2(8, 32));
        ImGui::EndGroup();
        ImGui::SetCursorPos(ImVec2(440, 40));
        ImGui::BeginGroup();
        ImGui::Button("Install update", ImVec2(220, 48));
        ImGui::Button("Make unavailable", ImVec2(220, 48));
        ImGui::TextUnformatted("Updated - not hosting . Shutting down...");
        ImGui::TextUnformatted("Link copied!  x  migrated a -> b");
        ImGui::SetWindowFontScale(2.5f);
        ImGui::TextUnformatted("VornaLink");
        ImGui::SetWindowFontScale(1.0f);
        ImGui::EndGroup();
        ImGui::End();
        ImGui::Render();
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(2 / 255.0f, 6 / 255.0f, 23 / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
        if (!first_frame_written && first_frame_file != nullptr && *first_frame_file != '\0') {
            first_frame_written = true;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
            if (std::FILE* f = std::fopen(first_frame_file, "wb")) {
                std::fprintf(f, "%lld\n", static_cast<long long>(ns));
                std::fclose(f);
            }
        }
        const double wait = frame_start + 0.033 - glfwGetTime();
        if (wait > 0) {
            glfwWaitEventsTimeout(wait);
        } else {
            glfwPollEvents();
        }
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
