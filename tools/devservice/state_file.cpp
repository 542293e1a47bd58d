// The development service's state file: the accounts and the devices with
// their secrets, read at start and replaced on each change, so that a PC
// signed in during one run is still known in the next. Pairings, sessions
// and invites are not kept.
#include "service_state.h"

#include <filesystem>
#include <system_error>

#include "platform/private_file.h"
#include "replies.h"

namespace vorna {

using namespace devservice;

namespace {

// {"accounts": {username: user id}, "devices": {device id: {"secret",
// "user_id", "username"}}, "next_user": n}: what a restart must not lose.

json saved_state(const State& st) {
    json accounts = json::object(), devices = json::object();
    for (const auto& [name, id] : st.accounts) accounts[name] = id;
    for (const auto& [id, d] : st.devices) {
        devices[id] = {{"secret", d.secret}, {"user_id", d.user_id}, {"username", d.username}};
    }
    return json{{"accounts", accounts}, {"devices", devices}, {"next_user", st.next_user}};
}

// The saved accounts and devices, or what is wrong with the file's content.
Result<State> restored_state(const std::string& text) {
    const json saved = json::parse(text, nullptr, false);
    if (saved.is_discarded() || !saved.is_object()) return make_error("not a JSON object");
    State st;
    const auto accounts = saved.find("accounts");
    const auto devices = saved.find("devices");
    const auto next_user = saved.find("next_user");
    if (accounts == saved.end() || !accounts->is_object()) return make_error("no \"accounts\" object");
    if (devices == saved.end() || !devices->is_object()) return make_error("no \"devices\" object");
    if (next_user == saved.end() || !next_user->is_number_unsigned()) return make_error("no \"next_user\" count");
    for (auto it = accounts->begin(); it != accounts->end(); ++it) {
        if (!it->is_string()) return make_error("account " + it.key() + ": the user id is not a text");
        st.accounts[it.key()] = it->get<std::string>();
    }
    for (auto it = devices->begin(); it != devices->end(); ++it) {
        const json& d = *it;
        if (!d.is_object() || !string_key(d, "secret") || !string_key(d, "user_id") || !string_key(d, "username")) {
            return make_error("device " + it.key() + ": needs the texts secret, user_id and username");
        }
        st.devices[it.key()] = Device{d.at("secret").get<std::string>(), d.at("user_id").get<std::string>(),
                                      d.at("username").get<std::string>(), {}};
    }
    st.next_user = next_user->get<std::uint64_t>();
    return st;
}

// Replaces the file through a temporary one beside it, owner-only as it
// holds the device secrets, so a stop at any moment leaves the old or the
// new content whole.
Result<void> write_state_file(const std::filesystem::path& file, const State& st) {
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return make_error("mkdir " + file.parent_path().string() + ": " + ec.message());
    if (auto written = write_private_file(tmp, saved_state(st).dump(2)); !written) {
        return make_error("write " + tmp.string() + ": " + written.error());
    }
    std::filesystem::rename(tmp, file, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return make_error("rename " + tmp.string() + ": " + ec.message());
    }
    return {};
}

}  // namespace

Result<void> DevService::Impl::load_state_file() {
    if (opts.state_file.empty()) return {};
    std::string error;
    std::error_code ec;
    if (std::filesystem::exists(opts.state_file, ec)) {
        auto text = read_file(opts.state_file, error);
        if (!text) return make_error(error);
        auto restored = restored_state(*text);
        if (!restored) return make_error("state file " + opts.state_file.string() + ": " + restored.error());
        std::lock_guard lock(mu);
        st = std::move(*restored);
    } else if (ec) {
        return make_error("state file " + opts.state_file.string() + ": " + ec.message());
    }
    return {};
}

void DevService::Impl::persist_locked() const {
    if (opts.state_file.empty()) return;
    if (auto saved = write_state_file(opts.state_file, st); !saved) announce("state file: " + saved.error());
}

}  // namespace vorna
