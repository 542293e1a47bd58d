// A module's state for one Dear ImGui context, hung on the context's hooks
// (no globals): owned by them and freed by the module's shutdown hook.
//
// Threads: main thread, with the context.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <initializer_list>
#include <utility>

namespace vorna::ui {

using ContextHook = std::pair<ImGuiContextHookType, ImGuiContextHookCallback>;

// Adds the hooks, each with owner and data.
inline void add_context_hooks(ImGuiContext* ctx, ImGuiID owner, void* data, std::initializer_list<ContextHook> hooks) {
    for (const auto& [type, callback] : hooks) {
        ImGuiContextHook hook;
        hook.Type = type;
        hook.Owner = owner;
        hook.Callback = callback;
        hook.UserData = data;
        ImGui::AddContextHook(ctx, &hook);
    }
}

// The data of owner's hooks; none before they were added or after the
// shutdown hook let it go.
template <class T>
T* context_hook_data(ImGuiContext& g, ImGuiID owner) {
    for (const ImGuiContextHook& hook : g.Hooks) {
        if (hook.Owner == owner && hook.UserData != nullptr) return static_cast<T*>(hook.UserData);
    }
    return nullptr;
}

// For the shutdown hook, once it freed the data: no hook of owner holds it.
inline void forget_context_hook_data(ImGuiContext* ctx, ImGuiID owner) {
    for (ImGuiContextHook& h : ctx->Hooks) {
        if (h.Owner == owner) h.UserData = nullptr;
    }
}

}  // namespace vorna::ui
