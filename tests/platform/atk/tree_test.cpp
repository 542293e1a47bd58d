// The ATK tree's bookkeeping across snapshots, without a bus: which object
// each node gets and the signals a change emits, in the order a client
// applies them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/posix/atk/tree.h"

namespace vorna::a11y::atk {
namespace {

// Records the children, state, name and announcement signals of every ATK
// object, as "kind parent-or-object detail", objects named by their id.
class SignalLog {
public:
    SignalLog() {
        g_type_class_unref(g_type_class_ref(ATK_TYPE_OBJECT));  // its signals exist from here on
        hook("children-changed");
        hook("state-change");
        hook("property-change");
        hook("announcement");
    }
    ~SignalLog() {
        for (auto [signal, id] : hooks_) g_signal_remove_emission_hook(signal, id);
    }
    std::vector<std::string> take() { return std::exchange(lines_, {}); }

private:
    static std::string name(AtkObject* obj) {
        const gchar* id = atk_object_get_accessible_id(obj);
        if (id != nullptr && *id != '\0') return id;
        return atk_role_get_name(atk_object_get_role(obj));
    }

    static gboolean record(GSignalInvocationHint* hint, guint, const GValue* values, gpointer data) {
        auto* log = static_cast<SignalLog*>(data);
        AtkObject* obj = ATK_OBJECT(g_value_get_object(&values[0]));
        std::string signal = g_signal_name(hint->signal_id);
        std::string detail = hint->detail != 0 ? g_quark_to_string(hint->detail) : "";
        std::string line;
        if (signal == "children-changed") {
            line = detail + " " + name(obj) + " " + std::to_string(g_value_get_uint(&values[1])) + " " +
                   name(ATK_OBJECT(g_value_get_pointer(&values[2])));
        } else if (signal == "state-change") {
            line = std::string(g_value_get_string(&values[1])) + (g_value_get_boolean(&values[2]) ? "+ " : "- ") +
                   name(obj);
        } else if (signal == "property-change") {
            auto* change = static_cast<AtkPropertyValues*>(g_value_get_pointer(&values[1]));
            if (std::string(change->property_name) != "accessible-name") return TRUE;
            line = "name " + name(obj) + " " + atk_object_get_name(obj);
        } else {
            line = "announce " + name(obj) + " " + g_value_get_string(&values[1]);
        }
        log->lines_.push_back(line);
        return TRUE;
    }

    void hook(const char* signal) {
        guint id = g_signal_lookup(signal, ATK_TYPE_OBJECT);
        hooks_.emplace_back(id, g_signal_add_emission_hook(id, 0, &SignalLog::record, this, nullptr));
    }

    std::vector<std::pair<guint, gulong>> hooks_;
    std::vector<std::string> lines_;
};

struct N {
    std::string id;
    Role role;
    int parent;
    Action action = Action::None;
};

std::shared_ptr<const Snapshot> snapshot(const std::vector<N>& nodes, int focus = -1) {
    auto s = std::make_shared<Snapshot>();
    for (const N& n : nodes) {
        Node node;
        node.id = n.id;
        node.role = n.role;
        node.name = n.id;
        node.parent = n.parent;
        node.action = n.action;
        node.state.focusable = n.action != Action::None;
        s->nodes.push_back(node);
    }
    s->focus = focus;
    return s;
}

std::string child_ids(AtkObject* parent) {
    std::string out;
    for (int i = 0; i < atk_object_get_n_accessible_children(parent); ++i) {
        AtkObject* child = atk_object_ref_accessible_child(parent, i);
        out += (out.empty() ? "" : " ") + std::string(atk_object_get_accessible_id(child));
        g_object_unref(child);
    }
    return out;
}

const std::vector<N> CARD = {
    {"window", Role::Window, -1},
    {"card", Role::Group, 0},
    {"a", Role::Button, 1, Action::Press},
    {"b", Role::Button, 1, Action::Press},
    {"c", Role::Button, 1, Action::Press},
    {"d", Role::Button, 1, Action::Press},
};

class AtkTree : public ::testing::Test {
protected:
    AtkTree() : tree(TreeHost{"VornaLink", nullptr, nullptr, std::chrono::milliseconds(10)}) {}

    // The card's object (0) or its children's (1 on); the tree keeps the reference.
    AtkObject* object(int index) {
        AtkObject* card = child(tree.frame(), 0);
        return index == 0 ? card : child(card, index - 1);
    }
    static AtkObject* child(AtkObject* parent, int k) {
        AtkObject* obj = atk_object_ref_accessible_child(parent, k);
        g_object_unref(obj);
        return obj;
    }

    SignalLog log;
    Tree tree;
};

TEST_F(AtkTree, FirstSnapshotAddsEveryNodeParentsFirst) {
    tree.apply(snapshot(CARD), {});
    // The frame, named after the program until then, takes the window's name.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"add window 0 card", "add card 0 a", "add card 1 b",
                                                     "add card 2 c", "add card 3 d", "name window window"}));
    EXPECT_EQ(child_ids(tree.frame()), "card");
    EXPECT_EQ(atk_object_get_parent(tree.frame()), tree.app());
}

TEST_F(AtkTree, RemovalsComeHighestIndexFirstThenAdditions) {
    tree.apply(snapshot(CARD), {});
    AtkObject* c = object(3);
    g_object_ref(c);
    log.take();
    tree.apply(snapshot({CARD[0], CARD[1], {"new", Role::Button, 1}, CARD[3], CARD[5]}), {});
    // a and c went (indices 0 and 2 of the card, removed 2 first), "new" came at 0.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"remove card 2 c", "remove card 0 a", "defunct+ a", "defunct+ c",
                                                     "add card 0 new"}));
    AtkStateSet* states = atk_object_ref_state_set(c);
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_DEFUNCT));
    EXPECT_EQ(atk_object_get_name(c), nullptr);
    g_object_unref(states);
    g_object_unref(c);
    EXPECT_EQ(child_ids(object(0)), "new b d");
}

TEST_F(AtkTree, KeptNodeKeepsItsObjectAndChangeOfInterfacesReplacesIt) {
    tree.apply(snapshot(CARD), {});
    AtkObject* b = object(2);
    AtkObject* c = object(3);
    std::vector<N> next = CARD;
    next[4].action = Action::None;  // c loses its action: it needs an object without AtkAction
    tree.apply(snapshot(next), {});
    EXPECT_EQ(object(2), b);
    EXPECT_NE(object(3), c);
    EXPECT_TRUE(ATK_IS_ACTION(b));
    EXPECT_FALSE(ATK_IS_ACTION(object(3)));
    EXPECT_EQ(log.take().back(), "add card 2 c");
}

TEST_F(AtkTree, MovedNodeLeavesItsOldParentForTheNewOne) {
    std::vector<N> two_cards = {CARD[0], CARD[1], CARD[2], {"card2", Role::Group, 0}, {"b", Role::Button, 3}};
    tree.apply(snapshot(two_cards), {});
    AtkObject* b = child(child(tree.frame(), 1), 0);
    log.take();
    tree.apply(snapshot({CARD[0], CARD[1], CARD[2], {"b", Role::Button, 1}, {"card2", Role::Group, 0}}), {});
    EXPECT_EQ(log.take(), (std::vector<std::string>{"remove card2 0 b", "add card 1 b"}));
    EXPECT_EQ(object(2), b);
}

TEST_F(AtkTree, RemovedSubtreeSignalsItsTopOnly) {
    tree.apply(snapshot(CARD), {});
    log.take();
    tree.apply(snapshot({CARD[0]}), {});
    std::vector<std::string> lines = log.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "remove window 0 card");
    auto count = [&](const std::string& start) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    };
    EXPECT_EQ(count("remove"), 1);
    EXPECT_EQ(count("defunct+"), 5);  // the card and its four buttons
}

TEST_F(AtkTree, FocusMovesAfterTheNodeCameAndNotFromOneThatWent) {
    tree.apply(snapshot(CARD, 2), {});
    log.take();
    std::vector<N> next = {CARD[0], CARD[1], CARD[3], {"e", Role::Button, 1, Action::Press}};
    tree.apply(snapshot(next, 3), {});
    std::vector<std::string> lines = log.take();
    EXPECT_EQ(lines.back(), "focused+ e");
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "focused- a"), lines.end());
    EXPECT_LT(std::find(lines.begin(), lines.end(), "add card 1 e"), lines.end() - 1);
    // Within one object the ring moves off, then on.
    tree.apply(snapshot(next, 2), {});
    EXPECT_EQ(log.take(), (std::vector<std::string>{"focused- e", "focused+ b"}));
}

TEST_F(AtkTree, RepeatedIdsGetObjectsOfTheirOwnThatStay) {
    std::vector<N> twice = {CARD[0], CARD[1], CARD[2], {"a", Role::Button, 1, Action::Press}};
    tree.apply(snapshot(twice), {});
    AtkObject* first = object(1);
    AtkObject* second = object(2);
    EXPECT_NE(first, second);
    log.take();
    tree.apply(snapshot(twice), {});
    EXPECT_EQ(object(1), first);
    EXPECT_EQ(object(2), second);
    EXPECT_TRUE(log.take().empty());
}

TEST_F(AtkTree, ParentThatDoesNotStandBeforeItsChildMeansTheWindow) {
    tree.apply(snapshot({CARD[0], {"x", Role::Button, 5}, {"y", Role::Button, -1}, CARD[1]}), {});
    EXPECT_EQ(child_ids(tree.frame()), "x y card");
}

TEST_F(AtkTree, NameChangeOfAStatusTextAndItsAnnouncement) {
    std::vector<N> nodes = {CARD[0], {"status", Role::StatusText, 0}};
    tree.apply(snapshot(nodes), {});
    log.take();
    auto next = std::make_shared<Snapshot>(*snapshot(nodes));
    next->nodes[1].name = "Reachable";
    tree.apply(next, {Spoken{"Reachable", Live::Polite, "status"}});
    EXPECT_EQ(log.take(), (std::vector<std::string>{"name status Reachable", "announce status Reachable",
                                                     "add window 1 notification", "showing+ notification"}));
    EXPECT_EQ(atk_object_get_n_accessible_children(tree.frame()), 2);
    // The notification leaves when its time is up.
    for (int i = 0; i < 200 && atk_object_get_n_accessible_children(tree.frame()) == 2; ++i) {
        g_usleep(5000);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    EXPECT_EQ(log.take(), (std::vector<std::string>{"showing- notification", "remove window 1 notification",
                                                     "defunct+ notification"}));
    // Published again, the same snapshot sends nothing.
    tree.apply(next, {});
    EXPECT_TRUE(log.take().empty());
}

}  // namespace
}  // namespace vorna::a11y::atk
