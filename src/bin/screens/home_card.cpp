// The home card: logo, title, status chip, and while a session is up the
// counts, "Generate link" and the viewers, in a part that scrolls; then the
// repeated status line, which does not.
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "bin/screens/layout.h"
#include "bin/screens/screens.h"
#include "bin/ui/colors.h"
#include "bin/ui/style.h"
#include "bin/ui/widgets.h"

namespace vorna::screens {
namespace {

using namespace std::chrono_literals;
using ui::rgb;
using ui::rgba;
using ui::to_u32;

// The status line: 6 points below what is above it, 12 points in
// (167, 243, 208), at most two lines 20 points in from each side.
constexpr float STATUS_GAP = 6.0f;
constexpr float STATUS_MARGIN = 20.0f;
constexpr std::size_t STATUS_LINES = 2;
ui::FontRef status_font() { return ui::proportional(12.0f); }

// A button centred in the column.
ui::Response centred_button(const ui::ButtonSpec& b) {
    centre_next(ui::button_size(b).x);
    return ui::add_button(b);
}

void draw_status_chip(HostApp& app, ScreenContext& ctx) {
    const HomeChip chip = home_chip(app);
    const std::string_view text = home_chip_text(chip);
    const bool lit = chip != HomeChip::SignIn;
    const ui::Color text_color = lit ? ui::colors::ON_EMERALD : ui::colors::SECONDARY;
    const ui::Color dot_color = lit ? ui::colors::EMERALD : ui::colors::CAPTION;

    const ui::FontRef font = ui::proportional(12.5f);
    const ImVec2 ts = ui::text_size(font, text);
    const ImVec2 size(ts.x + 44.0f, 28.0f);
    centre_next(size.x);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImRect bb(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
    ImGui::ItemSize(size);
    // Hover sense only: the chip is no button.
    ImGui::ItemAdd(bb, window->GetID("##home_chip"));
    ctx.record("home.chip", ui::Rect{bb.Min, bb.Max});
    ui::model_status("home.chip", text, ui::Rect{bb.Min, bb.Max});

    ImDrawList* dl = window->DrawList;
    dl->AddRectFilled(bb.Min, bb.Max, to_u32(rgba(15, 23, 42, 170)), 999.0f);
    dl->AddRect(bb.Min, bb.Max, to_u32(rgba(148, 163, 184, 45)), 999.0f, 0, 1.0f);
    const float mid = (bb.Min.y + bb.Max.y) * 0.5f;
    dl->AddCircleFilled(ImVec2(bb.Min.x + 18.0f, mid), 4.0f, to_u32(dot_color));
    ui::draw_text(dl, font, ImVec2(bb.Min.x + 30.0f, mid - ts.y * 0.5f), to_u32(text_color), text);
}

void draw_generate_link(HostApp& app, ScreenContext& ctx) {
    const InviteButton look = invite_button(app);
    ui::ButtonSpec b;
    b.label = look.label;
    b.id = "generate_link";
    b.font_size = 14.0f;
    b.rounding = 999.0f;
    b.min_size = ImVec2(200, 40);
    if (look.copied_look) {
        b.label_color = ui::colors::TEXT;
        b.fill = rgb(16, 185, 129);
        b.outline_width = 1.5f;
        b.outline = ui::colors::ON_EMERALD;
    } else {
        b.label_color = ui::colors::ON_EMERALD;
        b.fill = rgba(5, 150, 105, 200);
        b.outline_width = 1.0f;
        b.outline = rgba(52, 211, 153, 70);
    }
    b.enabled = look.enabled;
    b.hover_text = look.hover;
    b.node = "home.generate_link";
    // Spoken without the check mark.
    static constexpr std::string_view CHECK = "✓  ";
    if (std::string_view(b.label).starts_with(CHECK)) b.node_name = std::string_view(b.label).substr(CHECK.size());
    const ui::Response r = centred_button(b);
    ctx.record("home.generate_link", r.rect);
    if (r.clicked) generate_link_clicked(app);
}

void draw_viewers(HostApp& app, ScreenContext& ctx) {
    static constexpr std::string_view CAPTION = "Viewers · click to kick";
    ui::add_space(10.0f);
    // The caption names the list.
    ui::ModelGroup list("home.viewers", a11y::Role::List, CAPTION);
    const ui::Rect caption = centred_label(CAPTION, ui::proportional(11.5f), ui::colors::CAPTION).rect;
    ctx.record("home.viewers_caption", caption);
    list.extend(caption);
    ui::add_space(4.0f);
    // A click may change the list (the handler does not, but the copy keeps
    // this loop independent of it).
    const std::vector<ViewerInfo> viewers = app.viewers;
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        const std::string name = viewer_name(viewers[i]);
        ui::ButtonSpec b;
        b.label = "✕  " + name;
        b.id = "kick_" + std::to_string(i);
        b.font_size = 12.5f;
        b.label_color = ui::colors::TEXT;
        b.fill = rgba(30, 41, 59, 180);
        b.outline = rgba(148, 163, 184, 45);
        b.rounding = 999.0f;
        b.min_size = ImVec2(160, 28);
        // A viewer being kicked keeps the row, disabled, until the list
        // is refreshed: the rows beneath do not move up under the pointer.
        b.enabled = !viewer_row_held(app, viewers[i].user_id);
        b.hover_text = "Kick " + name;
        // Known to screen readers by the viewer, not by the row, and named
        // by what it does ("✕  Ann" is "Kick Ann").
        b.node = ui::NodeId("home.viewer.", viewers[i].user_id);
        b.named_by_hover = true;
        const ui::ModelGroup item(ui::NodeId("home.viewers.", viewers[i].user_id), a11y::Role::ListItem, name);
        const ui::Response r = centred_button(b);
        ctx.record("home.viewer." + std::to_string(i), r.rect);
        if (r.clicked) kick_viewer_clicked(app, viewers[i].user_id);
        ui::add_space(3.0f);
    }
}

// The status line: its lines centred, 20 points in from each side of the
// card, the whole text as hover text when it had to be cut.
void draw_home_status(const std::string& status, const WrappedText& text, float width, ScreenContext& ctx) {
    ui::add_space(STATUS_GAP);
    const ui::Rect rect = centred_lines(text.lines, status_font(), ui::colors::ON_EMERALD);
    ctx.record("home.status", rect);
    // The whole text, also where the line shows it cut.
    ui::model_status("home.status", status, rect, urgent_text(status));
    if (!text.cut) return;
    // Hover sense over all its lines, without an identifier: it is no control.
    if (ImGui::ItemAdd(ImRect(rect.min, rect.max), 0)) ui::hover_tooltip(status, std::max(1.0f, width));
}

}  // namespace

void draw_home_panel(const Box& rect, HostApp& app, ScreenContext& ctx) {
    // Its title names the card.
    const ui::ModelGroup card("home_card", a11y::Role::Group, "VornaLink", to_rect(rect));
    // The card ends above the reachability card; taller content (many
    // viewers, a small window) scrolls inside it and never reaches beneath.
    // Its scroll bar starts below the account chip where the two share the
    // top right corner (in narrow windows).
    float bar_top = rect.y0;
    if (account_chip_due(app)) {
        const ImVec2 at = ImGui::GetWindowPos();
        const ImVec2 size = ImGui::GetWindowSize();
        const Box chip = account_chip_at(app, ui::Rect{at, ImVec2(at.x + size.x, at.y + size.y)});
        if (chip.x0 < rect.x1 && chip.y1 > rect.y0) bar_top = chip.y1 + 6.0f;
    }
    const std::optional<std::string> status = home_status_line(app);
    if (!status) {
        ctx.record("home_card.scroll", rect);
        const ui::ModelBlock scrolling(to_rect(rect));
        scroll_region("##home_card", rect, bar_top, [&] { draw_hosting_card(app, ctx); });
        return;
    }

    // The status line tells the user what went wrong: it stands wholly in
    // view below the scrolling part, right under the content when that
    // fits, else at the card's foot, in at most two lines.
    const float width = rect.width() - 2.0f * STATUS_MARGIN;
    const WrappedText text = wrap_text(*status, status_font(), width, STATUS_LINES);
    const float foot_height = STATUS_GAP + lines_height(text.lines.size(), status_font());
    Box scrolling = rect;
    scrolling.y1 = std::max(rect.y0, rect.y1 - foot_height);
    float content_end = scrolling.y1;
    ctx.record("home_card.scroll", scrolling);
    {
        // Read before the status line, however far it reaches below it.
        const ui::ModelBlock block(to_rect(scrolling));
        scroll_region("##home_card", scrolling, bar_top, [&] {
            draw_hosting_card(app, ctx);
            content_end = ImGui::GetCursorScreenPos().y;  // where the next item would go
        });
    }
    const float top = std::min(content_end, scrolling.y1);
    ui::child_region("##home_status", ui::Rect{ImVec2(rect.x0, top), ImVec2(rect.x1, top + foot_height)},
                     [&] { draw_home_status(*status, text, width, ctx); });
}

void draw_hosting_card(HostApp& app, ScreenContext& ctx) {
    if (app.logo_texture) {
        const ui::Rect logo = draw_logo(*app.logo_texture, 64.0f, 16.0f);
        ctx.record("home.logo", logo);
        ui::model_text("home.logo", a11y::Role::Image, "VornaLink logo", logo);
        ui::add_space(10.0f);
    }
    ctx.record("home.title",
               centred_label("VornaLink", ui::font_for(ui::FAMILY_BRAND, 32.0f), ui::colors::TEXT, -1.0f).rect);
    ui::add_space(10.0f);
    draw_status_chip(app, ctx);

    if (app.is_session_suspected()) {
        ui::add_space(10.0f);
        const std::string counts = counts_line(app);
        const ui::Rect counts_rect = centred_label(counts, ui::proportional(13.0f), ui::colors::ON_EMERALD).rect;
        ctx.record("home.counts", counts_rect);
        ui::model_status("home.counts", counts, counts_rect);
        ui::add_space(8.0f);
        draw_generate_link(app, ctx);
        if (link_just_copied(app)) {
            static constexpr std::string_view COPIED = "Single-use invite on clipboard — paste to a guest";
            ui::add_space(6.0f);
            const ui::Rect copied = centred_label(COPIED, ui::proportional(13.0f), ui::colors::EMERALD).rect;
            ctx.record("home.copied_line", copied);
            // What a press of Generate link came to, told as it appears.
            ui::model_status("home.copied_line", COPIED, copied);
            // The line disappears on time even without input.
            if (ctx.frame != nullptr) ctx.frame->repaint_after(200ms);
        }
        if (!app.viewers.empty()) draw_viewers(app, ctx);
    }
}

}  // namespace vorna::screens
