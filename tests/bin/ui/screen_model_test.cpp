// The model of the screen on the program's widgets in a Dear ImGui context
// without a renderer: the reading order and Tab following it, what is
// published when (the changes of each frame against the last published),
// the announcements of status texts, and a screen reader's requests.
#include "bin/ui/screen_model.h"

#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bin/ui/headless.h"
#include "bin/ui/keyboard.h"
#include "bin/ui/widgets.h"
#include "support/recording_adapter.h"

namespace vorna::ui {
namespace {

using Kind = a11y::Change::Kind;

// A small screen: a card with a status text, a row of a label and a
// switch centred on one line (so their tops differ), a button, and a list
// of buttons drawn bottom first; a cover may lie over the card.
class Screen : public ::testing::Test {
public:  // the cases' tables change it
    void draw() {
        ui.frame([&](Frame&, const Rect&) { body(); });
        publish_screen_model(ui.context(), adapter);
    }
    void press(ImGuiKey key) {
        ui.press_key(key, [&](const Rect&) { body(); });
        publish_screen_model(ui.context(), adapter);
    }
    void body() {
        model_window_name("Test");
        clicks_this_frame.clear();
        const CoveredControls covered(cover);
        const ModelGroup card("card", a11y::Role::Group, "Card", Rect{ImVec2(20, 20), ImVec2(420, 400)});
        child_region("card", Rect{ImVec2(20, 20), ImVec2(420, 400)}, [&] {
            model_status("card.status", status, Rect{ImVec2(20, 24), ImVec2(200, 38)}, urgent);
            // A row 48 high: the label's 12 points centred on it, the
            // switch its whole height; the label stands left of it.
            ImGui::SetCursorScreenPos(ImVec2(220, 60));
            if (toggle_row("Switch", "Flips it", on, true, "card.switch")) {
                on = !on;
                clicks_this_frame.push_back("card.switch");
            }
            model_text("card.label", a11y::Role::StaticText, "Label", Rect{ImVec2(30, 78), ImVec2(120, 90)});
            ImGui::SetCursorScreenPos(ImVec2(30, 300));
            // Drawn first, read last: the list below the button.
            {
                const ModelGroup list("card.list", a11y::Role::List, "Things");
                for (const std::string& key : items) {
                    ButtonSpec b = pill_button("Item " + key);
                    b.node = NodeId("card.item.", key);
                    if (add_button(b).clicked) clicks_this_frame.push_back("card.item." + key);
                }
            }
            ImGui::SetCursorScreenPos(ImVec2(30, 140));
            ButtonSpec b = pill_button(button_label);
            b.node = "card.button";
            b.enabled = button_enabled;
            b.hover_text = "Does it";
            if (add_button(b).clicked) clicks_this_frame.push_back("card.button");
            if (show_extra) {
                ImGui::SetCursorScreenPos(ImVec2(30, 200));
                model_status("card.extra", "Extra words", Rect{ImVec2(30, 200), ImVec2(120, 212)});
            }
        });
        for (const std::string& c : clicks_this_frame) ++clicks[c];
    }

    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const a11y::Node& n : screen_model_snapshot(ui.context()).nodes) out.push_back(n.id);
        return out;
    }
    // The changes of the last update, as kind and id.
    std::vector<std::pair<Kind, std::string>> last_changes() const {
        std::vector<std::pair<Kind, std::string>> out;
        if (adapter.updates.empty()) return out;
        for (const a11y::Change& c : adapter.updates.back().changes) out.emplace_back(c.kind, c.id);
        return out;
    }
    void request(std::string id, a11y::ActionRequest::Kind kind = a11y::ActionRequest::Kind::Default) {
        ASSERT_TRUE(screen_model_actions(ui.context())->push(a11y::ActionRequest{std::move(id), kind}));
    }

    HeadlessUi ui;
    test::RecordingAdapter adapter;
    std::string status = "Ready";
    bool urgent = false;
    bool on = false;
    std::string button_label = "Go";
    bool button_enabled = true;
    bool show_extra = false;
    std::vector<std::string> items{"b", "a"};
    std::optional<Rect> cover;
    std::vector<std::string> clicks_this_frame;
    std::map<std::string, int> clicks;
};

TEST_F(Screen, NodesAreInReadingOrderAndTabFollowsIt) {
    draw();
    EXPECT_EQ(ids(), (std::vector<std::string>{"window", "card", "card.status", "card.label", "card.switch",
                                               "card.button", "card.list", "card.item.b", "card.item.a"}))
        << "the label and the switch on one line although their tops differ; the list, drawn first, last";
    const a11y::Snapshot s = screen_model_snapshot(ui.context());
    EXPECT_EQ(s.nodes[0].name, "Test");
    EXPECT_EQ(s.nodes[4].parent, 1) << "the switch in the card";
    EXPECT_EQ(s.nodes[7].parent, 6) << "an item in the list";
    EXPECT_EQ(s.nodes[6].bounds.y0, s.nodes[7].bounds.y0) << "the list spans its items";

    std::vector<std::string> ring;
    for (int i = 0; i < 5; ++i) {
        press(ImGuiKey_Tab);
        const a11y::Snapshot now = screen_model_snapshot(ui.context());
        ring.push_back(now.focus < 0 ? "" : now.nodes[static_cast<std::size_t>(now.focus)].id);
    }
    EXPECT_EQ(ring, (std::vector<std::string>{"card.switch", "card.button", "card.item.b", "card.item.a",
                                              "card.switch"}));
}

TEST_F(Screen, WhatANodeIsMadeOf) {
    on = true;
    button_enabled = false;
    draw();
    const a11y::Snapshot s = screen_model_snapshot(ui.context());
    const auto node = [&](const std::string& id) {
        return *std::find_if(s.nodes.begin(), s.nodes.end(), [&](const a11y::Node& n) { return n.id == id; });
    };
    const a11y::Node sw = node("card.switch");
    EXPECT_EQ(sw.role, a11y::Role::Switch);
    EXPECT_EQ(sw.name, "Switch");
    EXPECT_EQ(sw.description, "Flips it");
    EXPECT_TRUE(sw.state.checkable && sw.state.checked && sw.state.focusable && sw.state.enabled);
    EXPECT_EQ(sw.action, a11y::Action::Toggle);
    const a11y::Node button = node("card.button");
    EXPECT_EQ(button.action, a11y::Action::Press);
    EXPECT_FALSE(button.state.enabled || button.state.focusable) << "disabled";
    EXPECT_EQ(node("card.status").live, a11y::Live::Polite);
    EXPECT_EQ(node("card.label").live, a11y::Live::Off);
}

TEST_F(Screen, ACoveredNodeIsLeftOutAndAnEmptyContainerWithIt) {
    cover = Rect{ImVec2(0, 0), ImVec2(800, 250)};
    draw();
    EXPECT_EQ(ids(), (std::vector<std::string>{"window", "card", "card.list", "card.item.b", "card.item.a"}));
    cover = Rect{ImVec2(0, 0), ImVec2(800, 620)};
    draw();
    EXPECT_EQ(ids(), (std::vector<std::string>{"window"})) << "the card holds nothing left in view";
}

// What is published after a frame: the first model whole, then only when
// something changed, each change once.
TEST_F(Screen, EachChangeIsPublishedOnceAndAnUnchangedFrameNothing) {
    draw();
    ASSERT_EQ(adapter.updates.size(), 1u);
    EXPECT_TRUE(adapter.updates[0].changes.empty()) << "the first is the whole model";
    EXPECT_EQ(adapter.updates[0].snapshot->nodes.size(), 9u);
    draw();
    draw();
    EXPECT_EQ(adapter.updates.size(), 1u) << "repaints that changed nothing publish nothing";

    struct Case {
        const char* what;
        std::function<void(Screen&)> change;
        std::vector<std::pair<Kind, std::string>> changes;
    };
    const std::vector<Case> cases = {
        {"a longer label",
         [](Screen& t) { t.button_label = "Going"; },
         {{Kind::NameChanged, "card.button"}, {Kind::BoundsChanged, "card.button"}}},
        {"disabled", [](Screen& t) { t.button_enabled = false; }, {{Kind::StateChanged, "card.button"}}},
        {"switched", [](Screen& t) { t.on = true; }, {{Kind::StateChanged, "card.switch"}}},
        {"a node came", [](Screen& t) { t.show_extra = true; }, {{Kind::Added, "card.extra"}}},
        {"a node went", [](Screen& t) { t.show_extra = false; }, {{Kind::Removed, "card.extra"}}},
        {"an item went, the one after it moved up",
         [](Screen& t) { t.items = {"a"}; },
         {{Kind::Removed, "card.item.b"}, {Kind::BoundsChanged, "card.list"}, {Kind::BoundsChanged, "card.item.a"}}},
    };
    for (const Case& c : cases) {
        c.change(*this);
        const std::size_t before = adapter.updates.size();
        draw();
        ASSERT_EQ(adapter.updates.size(), before + 1) << c.what;
        EXPECT_EQ(last_changes(), c.changes) << c.what;
        draw();
        EXPECT_EQ(adapter.updates.size(), before + 1) << c.what << ": published once";
    }

    press(ImGuiKey_Tab);
    EXPECT_EQ(last_changes(), (std::vector<std::pair<Kind, std::string>>{{Kind::FocusMoved, "card.switch"}}))
        << "a focus move is one change, not a state change too";
    EXPECT_EQ(adapter.updates.back().snapshot->focus, 4);
}

TEST_F(Screen, NothingIsPublishedWhileNoClientListens) {
    adapter.listening = false;
    draw();
    EXPECT_EQ(adapter.updates.size(), 1u) << "the first, so that a client that comes finds a model";
    button_label = "Going";
    draw();
    EXPECT_EQ(adapter.updates.size(), 1u);
    adapter.listening = true;
    draw();
    ASSERT_EQ(adapter.updates.size(), 2u);
    EXPECT_EQ(last_changes(), (std::vector<std::pair<Kind, std::string>>{{Kind::NameChanged, "card.button"},
                                                                         {Kind::BoundsChanged, "card.button"}}))
        << "what changed since the last published";
}

TEST_F(Screen, AStatusTextIsAnnouncedOnceWhenItsTextChanges) {
    using Spoken = std::vector<std::pair<std::string, a11y::Live>>;
    draw();
    EXPECT_EQ(adapter.spoken(), Spoken{}) << "the first frame: the reader reads the window itself";
    status = "Working…";
    draw();
    draw();
    draw();
    EXPECT_EQ(adapter.spoken(), (Spoken{{"Working…", a11y::Live::Polite}}));
    adapter.forget();
    status = "It failed";
    urgent = true;
    draw();
    draw();
    EXPECT_EQ(adapter.spoken(), (Spoken{{"It failed", a11y::Live::Assertive}}));

    adapter.forget();
    show_extra = true;  // comes into the card that was there
    draw();
    EXPECT_EQ(adapter.spoken(), (Spoken{{"Extra words", a11y::Live::Polite}}));

    // Covered, its change is not read; uncovered again with the same words,
    // nothing is new.
    adapter.forget();
    cover = Rect{ImVec2(0, 0), ImVec2(800, 50)};
    status = "Changed under the cover";
    draw();
    cover.reset();
    draw();
    EXPECT_EQ(adapter.spoken(), Spoken{});
}

TEST_F(Screen, AStatusTextThatComesWithItsContainerIsNotAnnounced) {
    draw();
    bool card = false;
    auto body = [&] {
        if (!card) return;
        const ModelGroup page("page", a11y::Role::Dialog, "Page", Rect{ImVec2(0, 0), ImVec2(300, 300)});
        model_status("page.status", "Up to date", Rect{ImVec2(10, 10), ImVec2(100, 22)});
    };
    card = true;
    ui.frame([&](Frame&, const Rect&) { body(); });
    publish_screen_model(ui.context(), adapter);
    EXPECT_TRUE(adapter.spoken().empty()) << "a page opening is read as the page, not as news";
}

TEST_F(Screen, ARequestPressesTheControlOnceThroughItsOwnClick) {
    draw();
    request("card.button", a11y::ActionRequest::Kind::Press);
    request("card.switch", a11y::ActionRequest::Kind::Toggle);
    request("card.item.a");
    draw();
    EXPECT_EQ(clicks_this_frame, std::vector<std::string>{"card.button"}) << "one request a frame";
    draw();
    EXPECT_EQ(clicks_this_frame, std::vector<std::string>{"card.switch"});
    EXPECT_TRUE(on) << "the handler flipped it, as for a click";
    draw();
    EXPECT_EQ(clicks_this_frame, std::vector<std::string>{"card.item.a"}) << "the item by its key, not its row";
    draw();
    EXPECT_TRUE(clicks_this_frame.empty());
    EXPECT_EQ(clicks["card.button"], 1);
}

TEST_F(Screen, ARequestForWhatCannotBePressedDoesNothing) {
    draw();
    struct Case {
        const char* what;
        std::string id;
        std::function<void(Screen&)> setup;
    };
    const std::vector<Case> cases = {
        {"disabled", "card.button", [](Screen& t) { t.button_enabled = false; }},
        {"covered", "card.button", [](Screen& t) { t.cover = Rect{ImVec2(0, 100), ImVec2(800, 200)}; }},
        {"not drawn", "card.item.c", [](Screen&) {}},
        {"a text", "card.label", [](Screen&) {}},
    };
    for (const Case& c : cases) {
        button_enabled = true;
        cover.reset();
        c.setup(*this);
        request(c.id);
        draw();
        EXPECT_TRUE(clicks_this_frame.empty()) << c.what;
        // The request is gone: what comes later is not pressed by it.
        button_enabled = true;
        cover.reset();
        items.push_back("c");
        draw();
        EXPECT_TRUE(clicks_this_frame.empty()) << c.what << ": dropped";
        items.pop_back();
    }
    EXPECT_TRUE(clicks.empty());
}

TEST_F(Screen, AFocusRequestMovesTheRingThere) {
    draw();
    request("card.item.a", a11y::ActionRequest::Kind::Focus);
    draw();
    draw();
    const a11y::Snapshot s = screen_model_snapshot(ui.context());
    ASSERT_GE(s.focus, 0);
    EXPECT_EQ(s.nodes[static_cast<std::size_t>(s.focus)].id, "card.item.a");
    EXPECT_TRUE(clicks.empty()) << "focus presses nothing";
    press(ImGuiKey_Tab);
    const a11y::Snapshot after = screen_model_snapshot(ui.context());
    EXPECT_EQ(after.nodes[static_cast<std::size_t>(after.focus)].id, "card.switch") << "Tab goes on from there";

    button_enabled = false;
    draw();
    request("card.button", a11y::ActionRequest::Kind::Focus);
    draw();
    draw();
    const a11y::Snapshot still = screen_model_snapshot(ui.context());
    EXPECT_EQ(still.nodes[static_cast<std::size_t>(still.focus)].id, "card.switch") << "not to a disabled control";
}

TEST(ActionQueueTest, TakesRequestsFromAnyThreadUntilClosedOrFull) {
    ActionQueue queue;
    int wakes = 0;
    queue.set_wake([&] { ++wakes; });
    EXPECT_TRUE(queue.push(a11y::ActionRequest{"a", a11y::ActionRequest::Kind::Press}));
    EXPECT_EQ(wakes, 1) << "the window is woken at once";
    for (std::size_t i = 1; i < ActionQueue::LIMIT; ++i) EXPECT_TRUE(queue.push(a11y::ActionRequest{"b"}));
    EXPECT_FALSE(queue.push(a11y::ActionRequest{"c"})) << "full";
    EXPECT_EQ(queue.pop()->id, "a");
    queue.close();
    EXPECT_FALSE(queue.push(a11y::ActionRequest{"d"}));
    EXPECT_FALSE(queue.pending());
    EXPECT_EQ(wakes, static_cast<int>(ActionQueue::LIMIT)) << "no wake after the close";
}

TEST(ModelListing, OneLineANodeIndentedByDepth) {
    a11y::Snapshot s;
    a11y::Node window;
    window.id = "window";
    window.role = a11y::Role::Window;
    window.name = "VornaLink";
    a11y::Node sw;
    sw.id = "s";
    sw.role = a11y::Role::Switch;
    sw.name = "Debug log";
    sw.description = "Write it";
    sw.parent = 0;
    sw.action = a11y::Action::Toggle;
    sw.state.checkable = true;
    sw.state.enabled = false;
    sw.state.offscreen = true;
    a11y::Node status;
    status.id = "t";
    status.role = a11y::Role::StatusText;
    status.name = "Failed";
    status.parent = 0;
    status.live = a11y::Live::Assertive;
    s.nodes = {window, sw, status};
    EXPECT_EQ(model_listing(s),
              "window \"VornaLink\"\n"
              "  switch \"Debug log\" [disabled, not checked, off screen] \xE2\x80\x94 \"Write it\"\n"
              "  status \"Failed\" [assertive]\n");
}

}  // namespace
}  // namespace vorna::ui
