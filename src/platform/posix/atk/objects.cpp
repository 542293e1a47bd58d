// The ATK classes of the window's tree: what each object answers atk-bridge
// (name, role, states, extents, actions, text), read from the tree's latest
// snapshot. GLib thread only.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/posix/atk/tree.h"

namespace vorna::a11y::atk {
namespace {

VornaAccessible* self(AtkObject* obj) { return reinterpret_cast<VornaAccessible*>(obj); }

// The node an object stands for, while it is in the tree.
const Node* node_of(AtkObject* obj) {
    VornaAccessible* s = self(obj);
    if (s->tree == nullptr || s->kind != ObjectKind::Node || s->index < 0) return nullptr;
    return s->tree->node(s->index);
}

bool is_alive(AtkObject* obj) {
    VornaAccessible* s = self(obj);
    if (s->tree == nullptr) return false;
    switch (s->kind) {
        case ObjectKind::App: return true;
        case ObjectKind::Node: return s->index >= 0;
        case ObjectKind::Notice: return s->tree->is_notice(obj);
    }
    return false;
}

// ---------------------------------------------------------------- AtkObject

const gchar* object_get_name(AtkObject* obj) {
    VornaAccessible* s = self(obj);
    if (!is_alive(obj)) return nullptr;
    if (s->kind == ObjectKind::App) return s->tree->app_name().c_str();
    if (s->kind == ObjectKind::Notice) return s->tree->notice_text().c_str();
    const Node* n = node_of(obj);
    if (s->index == 0 && (n == nullptr || n->name.empty())) return s->tree->app_name().c_str();
    return n != nullptr ? n->name.c_str() : nullptr;
}

const gchar* object_get_description(AtkObject* obj) {
    const Node* n = node_of(obj);
    return n != nullptr ? n->description.c_str() : nullptr;
}

gint object_get_n_children(AtkObject* obj) {
    VornaAccessible* s = self(obj);
    if (!is_alive(obj)) return 0;
    if (s->kind == ObjectKind::App) return 1;
    if (s->kind == ObjectKind::Notice) return 0;
    return s->tree->child_count(s->index);
}

AtkObject* object_ref_child(AtkObject* obj, gint k) {
    VornaAccessible* s = self(obj);
    if (!is_alive(obj) || k < 0) return nullptr;
    AtkObject* child = nullptr;
    if (s->kind == ObjectKind::App) {
        if (k == 0) child = s->tree->frame();
    } else if (s->kind == ObjectKind::Node) {
        child = s->tree->child(s->index, k);
    }
    return child != nullptr ? ATK_OBJECT(g_object_ref(child)) : nullptr;
}

gint object_get_index_in_parent(AtkObject* obj) {
    VornaAccessible* s = self(obj);
    if (!is_alive(obj)) return -1;
    switch (s->kind) {
        case ObjectKind::App: return -1;
        case ObjectKind::Notice: return s->tree->child_count(0) - 1;  // the frame's last child
        case ObjectKind::Node: return s->tree->index_in_parent(s->index);
    }
    return -1;
}

AtkObject* object_get_parent(AtkObject* obj) {
    VornaAccessible* s = self(obj);
    if (!is_alive(obj)) return nullptr;
    switch (s->kind) {
        case ObjectKind::App: return nullptr;
        case ObjectKind::Notice: return s->tree->frame();
        case ObjectKind::Node: return s->tree->parent_of(s->index);
    }
    return nullptr;
}

void add_states(AtkStateSet* set, std::initializer_list<AtkStateType> states) {
    for (AtkStateType st : states) atk_state_set_add_state(set, st);
}

AtkStateSet* object_ref_state_set(AtkObject* obj) {
    AtkStateSet* set = atk_state_set_new();
    VornaAccessible* s = self(obj);
    if (!is_alive(obj)) {
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    if (s->kind != ObjectKind::Node) {
        add_states(set, {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE, ATK_STATE_SHOWING});
        return set;
    }
    if (s->index == 0) {
        if (s->tree->snapshot().window_active) atk_state_set_add_state(set, ATK_STATE_ACTIVE);
        atk_state_set_add_state(set, ATK_STATE_RESIZABLE);
    }
    const Node* n = node_of(obj);
    if (n == nullptr) {  // the frame before the first snapshot
        add_states(set, {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE, ATK_STATE_SHOWING});
        return set;
    }
    // Scrolled out of its region's view it is still there to be scrolled
    // to (visible), but not on the screen (showing).
    atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    if (!n->state.offscreen) atk_state_set_add_state(set, ATK_STATE_SHOWING);
    if (n->state.enabled) add_states(set, {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE});
    if (n->state.focusable) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
    if (s->tree->focus() == s->index) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
    if (n->state.checkable) atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
    if (n->state.checked) atk_state_set_add_state(set, ATK_STATE_CHECKED);
    return set;
}

AtkAttributeSet* add_attribute(AtkAttributeSet* set, const char* name, const char* value) {
    auto* attr = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
    attr->name = g_strdup(name);
    attr->value = g_strdup(value);
    return g_slist_append(set, attr);
}

const char* live_word(Live live) { return live == Live::Assertive ? "assertive" : "polite"; }

// Live texts carry the attributes web engines give a live region.
AtkAttributeSet* object_get_attributes(AtkObject* obj) {
    Live live = Live::Off;
    if (const Node* n = node_of(obj)) live = n->live;
    if (self(obj)->kind == ObjectKind::Notice && is_alive(obj)) live = self(obj)->tree->notice_urgency();
    if (live == Live::Off) return nullptr;
    AtkAttributeSet* set = add_attribute(nullptr, "live", live_word(live));
    return add_attribute(set, "container-live", live_word(live));
}

// ---------------------------------------------------------------- AtkComponent

void component_get_extents(AtkComponent* component, gint* x, gint* y, gint* w, gint* h, AtkCoordType coords) {
    AtkObject* obj = ATK_OBJECT(component);
    AtkRectangle r{0, 0, 0, 0};
    if (const Node* n = node_of(obj)) {
        r = window_rect(n->bounds);
        const Tree* tree = self(obj)->tree;
        int parent = tree->parent_index(self(obj)->index);
        if (coords == ATK_XY_SCREEN || (coords == ATK_XY_PARENT && parent < 0)) {
            r.x += static_cast<gint>(std::lround(tree->snapshot().origin_x));
            r.y += static_cast<gint>(std::lround(tree->snapshot().origin_y));
        } else if (coords == ATK_XY_PARENT) {
            AtkRectangle p = window_rect(tree->node(parent)->bounds);
            r.x -= p.x;
            r.y -= p.y;
        }
    }
    if (x != nullptr) *x = r.x;
    if (y != nullptr) *y = r.y;
    if (w != nullptr) *w = r.width;
    if (h != nullptr) *h = r.height;
}

// A screen reader's "focus this": the window moves its ring there next frame.
gboolean component_grab_focus(AtkComponent* component) {
    AtkObject* obj = ATK_OBJECT(component);
    const Node* n = node_of(obj);
    if (n == nullptr || !n->state.focusable || !n->state.enabled) return FALSE;
    return self(obj)->tree->request(ActionRequest{n->id, ActionRequest::Kind::Focus}) ? TRUE : FALSE;
}

AtkLayer component_get_layer(AtkComponent* component) {
    VornaAccessible* s = self(ATK_OBJECT(component));
    return s->kind == ObjectKind::Node && s->index == 0 ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET;
}

void component_init(AtkComponentIface* iface) {
    iface->get_extents = component_get_extents;
    iface->grab_focus = component_grab_focus;
    iface->get_layer = component_get_layer;
}

// ---------------------------------------------------------------- AtkAction

const Node* acting_node(AtkAction* action, gint i) {
    const Node* n = node_of(ATK_OBJECT(action));
    return i == 0 && n != nullptr && n->action != Action::None ? n : nullptr;
}

gint action_get_n_actions(AtkAction* action) { return acting_node(action, 0) != nullptr ? 1 : 0; }

const gchar* action_get_name(AtkAction* action, gint i) {
    const Node* n = acting_node(action, i);
    if (n == nullptr) return nullptr;
    return n->action == Action::Toggle ? "toggle" : "click";
}

// The press goes to the window, which carries it out next frame as a click;
// a control the snapshot shows disabled asks nothing.
gboolean action_do_action(AtkAction* action, gint i) {
    const Node* n = acting_node(action, i);
    if (n == nullptr || !n->state.enabled) return FALSE;
    ActionRequest::Kind kind = n->action == Action::Toggle ? ActionRequest::Kind::Toggle : ActionRequest::Kind::Press;
    return self(ATK_OBJECT(action))->tree->request(ActionRequest{n->id, kind}) ? TRUE : FALSE;
}

void action_init(AtkActionIface* iface) {
    iface->get_n_actions = action_get_n_actions;
    iface->get_name = action_get_name;
    iface->get_localized_name = action_get_name;
    iface->do_action = action_do_action;
}

// ---------------------------------------------------------------- AtkText

// The text's characters (the node's name).
std::vector<gunichar> text_chars(AtkText* text) {
    std::vector<gunichar> chars;
    const Node* n = node_of(ATK_OBJECT(text));
    if (n == nullptr) return chars;
    for (const gchar* p = n->name.c_str(); *p != '\0'; p = g_utf8_next_char(p)) chars.push_back(g_utf8_get_char(p));
    return chars;
}

gchar* text_between(const std::vector<gunichar>& chars, gint start, gint end) {
    gint n = static_cast<gint>(chars.size());
    if (end < 0 || end > n) end = n;
    start = std::clamp(start, 0, end);
    GString* out = g_string_new(nullptr);
    for (gint i = start; i < end; ++i) g_string_append_unichar(out, chars[static_cast<std::size_t>(i)]);
    return g_string_free(out, FALSE);
}

gchar* text_get_text(AtkText* text, gint start, gint end) { return text_between(text_chars(text), start, end); }

gint text_get_character_count(AtkText* text) { return static_cast<gint>(text_chars(text).size()); }

gunichar text_get_character_at_offset(AtkText* text, gint offset) {
    std::vector<gunichar> chars = text_chars(text);
    return offset >= 0 && offset < static_cast<gint>(chars.size()) ? chars[static_cast<std::size_t>(offset)] : 0;
}

gint text_get_caret_offset(AtkText*) { return -1; }  // read-only, no caret

// The span around `offset`: one character, one word with the blanks after
// it, or the whole text for a sentence, line or paragraph (the texts are
// one short paragraph each).
gchar* text_span(AtkText* text, gint offset, AtkTextGranularity granularity, gint* start, gint* end) {
    std::vector<gunichar> chars = text_chars(text);
    gint n = static_cast<gint>(chars.size());
    auto at = [&](gint i) { return chars[static_cast<std::size_t>(i)]; };
    gint s = 0, e = 0;
    if (offset >= 0 && offset <= n) {
        switch (granularity) {
            case ATK_TEXT_GRANULARITY_CHAR:
                s = offset;
                e = std::min(offset + 1, n);
                break;
            case ATK_TEXT_GRANULARITY_WORD:
                s = offset;
                while (s > 0 && !g_unichar_isspace(at(s - 1))) --s;
                e = offset;
                while (e < n && !g_unichar_isspace(at(e))) ++e;
                while (e < n && g_unichar_isspace(at(e))) ++e;
                break;
            default:
                e = n;
                break;
        }
    }
    if (start != nullptr) *start = s;
    if (end != nullptr) *end = e;
    return text_between(chars, s, e);
}

gchar* text_get_string_at_offset(AtkText* text, gint offset, AtkTextGranularity granularity, gint* start,
                                 gint* end) {
    return text_span(text, offset, granularity, start, end);
}

gchar* text_get_text_at_offset(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
    AtkTextGranularity granularity = ATK_TEXT_GRANULARITY_PARAGRAPH;
    if (boundary == ATK_TEXT_BOUNDARY_CHAR) granularity = ATK_TEXT_GRANULARITY_CHAR;
    if (boundary == ATK_TEXT_BOUNDARY_WORD_START || boundary == ATK_TEXT_BOUNDARY_WORD_END)
        granularity = ATK_TEXT_GRANULARITY_WORD;
    return text_span(text, offset, granularity, start, end);
}

gint text_get_n_selections(AtkText*) { return 0; }

void text_init(AtkTextIface* iface) {
    iface->get_text = text_get_text;
    iface->get_character_count = text_get_character_count;
    iface->get_character_at_offset = text_get_character_at_offset;
    iface->get_caret_offset = text_get_caret_offset;
    iface->get_string_at_offset = text_get_string_at_offset;
    iface->get_text_at_offset = text_get_text_at_offset;
    iface->get_n_selections = text_get_n_selections;
}

void window_init(AtkWindowIface*) {}

// ---------------------------------------------------------------- the classes

using VornaAtkNode = VornaAccessible;
struct VornaAtkNodeClass {
    AtkObjectClass parent_class;
};
using VornaAtkControl = VornaAccessible;
using VornaAtkControlClass = VornaAtkNodeClass;
using VornaAtkText = VornaAccessible;
using VornaAtkTextClass = VornaAtkNodeClass;
using VornaAtkFrame = VornaAccessible;
using VornaAtkFrameClass = VornaAtkNodeClass;

GType vorna_atk_node_get_type();

static void vorna_atk_node_class_init(VornaAtkNodeClass* klass) {
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = object_get_name;
    atk->get_description = object_get_description;
    atk->get_n_children = object_get_n_children;
    atk->ref_child = object_ref_child;
    atk->get_index_in_parent = object_get_index_in_parent;
    atk->get_parent = object_get_parent;
    atk->ref_state_set = object_ref_state_set;
    atk->get_attributes = object_get_attributes;
}
static void vorna_atk_node_init(VornaAtkNode*) {}
static void vorna_atk_control_class_init(VornaAtkControlClass*) {}
static void vorna_atk_control_init(VornaAtkControl*) {}
static void vorna_atk_text_class_init(VornaAtkTextClass*) {}
static void vorna_atk_text_init(VornaAtkText*) {}
static void vorna_atk_frame_class_init(VornaAtkFrameClass*) {}
static void vorna_atk_frame_init(VornaAtkFrame*) {}

G_DEFINE_TYPE_WITH_CODE(VornaAtkNode, vorna_atk_node, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, component_init))
G_DEFINE_TYPE_WITH_CODE(VornaAtkControl, vorna_atk_control, vorna_atk_node_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, action_init))
G_DEFINE_TYPE_WITH_CODE(VornaAtkText, vorna_atk_text, vorna_atk_node_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, text_init))
G_DEFINE_TYPE_WITH_CODE(VornaAtkFrame, vorna_atk_frame, vorna_atk_node_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_WINDOW, window_init))

GType gtype_of(ObjectType type) {
    switch (type) {
        case ObjectType::Plain: return vorna_atk_node_get_type();
        case ObjectType::Control: return vorna_atk_control_get_type();
        case ObjectType::Text: return vorna_atk_text_get_type();
        case ObjectType::Frame: return vorna_atk_frame_get_type();
    }
    return vorna_atk_node_get_type();
}

// ---------------------------------------------------------------- AtkUtil

Tree* util_tree = nullptr;
bool util_saved = false;
AtkUtilClass util_original;

AtkObject* util_get_root() { return util_tree != nullptr ? util_tree->app() : nullptr; }
const gchar* util_get_toolkit_name() { return "VornaLink"; }
const gchar* util_get_toolkit_version() { return "1"; }

guint util_add_key_event_listener(AtkKeySnoopFunc listener, gpointer data) {
    return util_tree != nullptr ? util_tree->add_key_listener(listener, data) : 0;
}
void util_remove_key_event_listener(guint id) {
    if (util_tree != nullptr) util_tree->remove_key_listener(id);
}

}  // namespace

AtkObject* new_accessible(Tree* tree, ObjectType type, ObjectKind kind, int index, AtkRole role,
                          const std::string& id) {
    AtkObject* obj = ATK_OBJECT(g_object_new(gtype_of(type), nullptr));
    VornaAccessible* s = self(obj);
    s->tree = tree;
    s->kind = kind;
    s->type = type;
    s->index = index;
    atk_object_initialize(obj, nullptr);
    obj->role = role;  // set before anyone knows the object: no change to announce
    if (!id.empty()) atk_object_set_accessible_id(obj, id.c_str());
    return obj;
}

void install_util(Tree* tree) {
    auto* klass = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
    if (!util_saved) {
        util_original = *klass;
        util_saved = true;
    }
    util_tree = tree;
    if (tree != nullptr) {
        klass->get_root = util_get_root;
        klass->get_toolkit_name = util_get_toolkit_name;
        klass->get_toolkit_version = util_get_toolkit_version;
        klass->add_key_event_listener = util_add_key_event_listener;
        klass->remove_key_event_listener = util_remove_key_event_listener;
    } else {
        klass->get_root = util_original.get_root;
        klass->get_toolkit_name = util_original.get_toolkit_name;
        klass->get_toolkit_version = util_original.get_toolkit_version;
        klass->add_key_event_listener = util_original.add_key_event_listener;
        klass->remove_key_event_listener = util_original.remove_key_event_listener;
    }
    g_type_class_unref(klass);
}

}  // namespace vorna::a11y::atk
