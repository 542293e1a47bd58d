// Recording fakes of the Windows tools: small /bin/sh scripts placed where
// system_tool_path looks (SystemRoot\System32\<sub-path>). Each run appends
// its working folder and its argument vector to a log beside the fake, then
// prints scripted output and exits with a scripted code. The log keeps every
// argument exactly, blanks, quotes and line feeds included.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::test {

struct FakeScript {
    std::string stdout_text;  // printed on every run, byte for byte
    std::string stderr_text;
    int exit_code = 0;
    // Optional /bin/sh lines run after the run is recorded and before the
    // scripted output; they see the arguments as "$@" and may print or exit,
    // e.g. R"(case "$3" in VornaAgent.exe) echo SUCCESS; exit 0;; esac)".
    std::string shell;
};

struct FakeRun {
    std::string working_dir;  // physical path of the run's working folder
    std::vector<std::string> args;
};

class FakeTool {
public:
    FakeTool() = default;
    FakeTool(std::filesystem::path program, std::filesystem::path log)
        : program_(std::move(program)), log_(std::move(log)) {}

    const std::filesystem::path& program() const { return program_; }
    const std::filesystem::path& log() const { return log_; }

    // The argument vectors of the runs so far, oldest first (argv[0] left out).
    std::vector<std::vector<std::string>> runs() const;
    // The same with each run's working folder.
    std::vector<FakeRun> full_runs() const;
    // Forgets the runs so far.
    void clear() const;

private:
    std::filesystem::path program_;
    std::filesystem::path log_;
};

// A fake at <system_root>/<folder>/<sub_path>; backslashes in sub_path are
// folder separators ("WindowsPowerShell\\v1.0\\powershell.exe"). Folders are
// created; an existing fake is replaced and its log emptied.
FakeTool write_fake_tool(const std::filesystem::path& system_root, std::string_view sub_path,
                         const FakeScript& script = {}, std::string_view folder = "System32");

// A fake at an exact path (for programs outside the system folder).
FakeTool write_fake_program(const std::filesystem::path& file, const FakeScript& script = {});

// The runs recorded in a fake's log.
std::vector<FakeRun> read_fake_runs(const std::filesystem::path& log);

}  // namespace vorna::test
