// The adapter for where the system offers screen readers nothing.
#include "platform/accessibility.h"

namespace vorna::a11y {
namespace {

class NullAdapter final : public Adapter {
public:
    void publish(Update) override {}
    bool key_event(const KeyEvent&) override { return false; }
    bool active() const override { return false; }
};

}  // namespace

std::unique_ptr<Adapter> null_adapter() { return std::make_unique<NullAdapter>(); }

}  // namespace vorna::a11y
