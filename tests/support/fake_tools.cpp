#include "support/fake_tools.h"

#include <fstream>
#include <sstream>

namespace vorna::test {

namespace fs = std::filesystem;

namespace {

// The text as one single-quoted /bin/sh word.
std::string sh_quote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

void write_bytes(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

FakeTool write_fake_program(const fs::path& file, const FakeScript& script) {
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    const fs::path log = fs::path(file.string() + ".log");
    const fs::path out = fs::path(file.string() + ".stdout");
    const fs::path err = fs::path(file.string() + ".stderr");
    write_bytes(out, script.stdout_text);
    write_bytes(err, script.stderr_text);
    write_bytes(log, "");

    // Log record of one run: the argument count, the working folder, then
    // each argument, every field ended by a NUL byte (no argument can hold one).
    std::string text = "#!/bin/sh\n";
    text += "{ printf '%s\\0' \"$#\" \"$(pwd -P)\"; [ \"$#\" -gt 0 ] && printf '%s\\0' \"$@\"; } >> " +
            sh_quote(log.string()) + "\n";
    if (!script.shell.empty()) text += script.shell + "\n";
    text += "cat " + sh_quote(out.string()) + "\n";
    text += "cat " + sh_quote(err.string()) + " >&2\n";
    text += "exit " + std::to_string(script.exit_code) + "\n";

    // Written under another name and renamed, so no running copy is rewritten.
    const fs::path tmp = fs::path(file.string() + ".tmp");
    write_bytes(tmp, text);
    fs::permissions(tmp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
    fs::rename(tmp, file);
    return FakeTool(file, log);
}

FakeTool write_fake_tool(const fs::path& system_root, std::string_view sub_path, const FakeScript& script,
                         std::string_view folder) {
    fs::path p = system_root / fs::path(folder);
    std::size_t start = 0;
    while (start <= sub_path.size()) {
        std::size_t end = sub_path.find('\\', start);
        if (end == std::string_view::npos) end = sub_path.size();
        if (end > start) p /= fs::path(std::string(sub_path.substr(start, end - start)));
        start = end + 1;
    }
    return write_fake_program(p, script);
}

std::vector<FakeRun> read_fake_runs(const fs::path& log) {
    std::ifstream in(log, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos) break;  // a run still being written
        fields.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    std::vector<FakeRun> runs;
    std::size_t i = 0;
    while (i + 2 <= fields.size()) {
        const std::size_t argc = std::stoul(fields[i]);
        if (i + 2 + argc > fields.size()) break;
        FakeRun run;
        run.working_dir = fields[i + 1];
        run.args.assign(fields.begin() + static_cast<std::ptrdiff_t>(i + 2),
                        fields.begin() + static_cast<std::ptrdiff_t>(i + 2 + argc));
        runs.push_back(std::move(run));
        i += 2 + argc;
    }
    return runs;
}

std::vector<std::vector<std::string>> FakeTool::runs() const {
    std::vector<std::vector<std::string>> out;
    for (FakeRun& r : read_fake_runs(log_)) out.push_back(std::move(r.args));
    return out;
}

std::vector<FakeRun> FakeTool::full_runs() const { return read_fake_runs(log_); }

void FakeTool::clear() const { write_bytes(log_, ""); }

}  // namespace vorna::test
