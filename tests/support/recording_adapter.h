// A screen readers' adapter for tests: keeps every update the window
// published, as a client listening all the time would get them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/accessibility.h"

namespace vorna::test {

class RecordingAdapter final : public a11y::Adapter {
public:
    void publish(a11y::Update update) override { updates.push_back(std::move(update)); }
    bool key_event(const a11y::KeyEvent&) override { return false; }
    bool active() const override { return listening; }

    // The announcements of every update since the last forget(), in order.
    std::vector<std::pair<std::string, a11y::Live>> spoken() const {
        std::vector<std::pair<std::string, a11y::Live>> out;
        for (const a11y::Update& u : updates) {
            for (const a11y::Announcement& a : u.announcements) out.emplace_back(a.text, a.urgency);
        }
        return out;
    }
    void forget() { updates.clear(); }

    std::vector<a11y::Update> updates;
    bool listening = true;
};

}  // namespace vorna::test
