// Stand-ins for taskkill.exe, tasklist.exe and icacls.exe on POSIX. One
// program, installed under the three names; its own file name says which
// tool it is. It does, for real, the subset the host program uses:
//   taskkill /F /IM <image> [/T]       end every process under the image name
//                                     (and, with /T, its descendants)
//   tasklist [/FI "IMAGENAME eq <image>"] [/NH]
//   icacls <path> /inheritance:r | /grant:r <account>:(<rights>) ...
//                                     leave the file or folder to its owner only
// Options are taken in any letter case, with "/" or "-".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using vorna::ProcessEntry;
using vorna::ProcessId;

// Lowers ASCII letters only; every other byte, including UTF-8 sequences, passes unchanged, so
// "TaskKill.EXE" becomes "taskkill.exe".
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// "/x" or "-x" as the lower-case "x"; anything else gives "".
std::string option(std::string_view arg) {
    // Needs at least one character after the sign, so a lone "/" or "-" gives "". A POSIX path
    // such as "/tmp/x" gives "tmp/x", which no caller accepts as an option. "/IM" gives "im" and
    // "-Inheritance:R" gives "inheritance:r".
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return {};
    return lower(arg.substr(1));
}

// Image name match as Windows does it: ASCII case ignored, a trailing "*"
// matches any rest.
bool image_matches(std::string_view pattern, std::string_view name) {
    // Example: pattern "Vorna*" and name "vorna-host" give p "vorna", and the first five
    // characters of n equal it, so the result is true. A lone "*" matches every name, and a "*"
    // anywhere but last is compared as a plain character.
    std::string p = lower(pattern), n = lower(name);
    if (!p.empty() && p.back() == '*') {
        p.pop_back();
        return n.compare(0, p.size(), p) == 0;
    }
    return p == n;
}

// Parent id from /proc/<pid>/stat, or 0.
ProcessId parent_of(ProcessId pid) {
    // If the process is gone or the file cannot be read, the text is empty, no ")" is found and
    // the result is 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold spaces or ")", so the last ")" marks its
    // end. After it come the state letter and then the parent id: "1234 (my prog) S 1 ..." gives
    // state "S" and parent 1.
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    unsigned long ppid = 0;
    rest >> state >> ppid;
    return static_cast<ProcessId>(ppid);
}

// This process and every process above it: never ended by taskkill.
std::set<ProcessId> own_chain() {
    std::set<ProcessId> chain;
    // The walk stops at parent 0 or when insert finds a pid already in the set, so a loop in
    // parent links cannot spin forever.
    for (ProcessId p = vorna::current_process_id(); p != 0 && chain.insert(p).second; p = parent_of(p)) {
    }
    return chain;
}

// Every argument is checked before any process is touched; any unknown option or missing value
// exits with 1. Matches are then ended from a single process snapshot.
int taskkill(const std::vector<std::string>& args) {
    std::vector<std::string> images;
    std::vector<ProcessId> pids;
    bool tree = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string opt = option(args[i]);
        if (opt == "f") continue;  // every end here is forced
        if (opt == "t") {
            tree = true;
        } else if (opt == "im" || opt == "pid") {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "ERROR: Invalid syntax. Value expected for '/%s'.\nType \"TASKKILL /?\" for usage.\n",
                             opt == "im" ? "IM" : "PID");
                return 1;
            }
            // Consuming the value here keeps it from being read as an option on the next pass.
            const std::string& value = args[++i];
            if (opt == "im") {
                images.push_back(value);
            } else {
                char* end = nullptr;
                unsigned long v = std::strtoul(value.c_str(), &end, 10);
                // Rejects empty text, trailing characters ("12a" leaves end on "a"), zero, and
                // anything wider than 32 bits.
                if (value.empty() || *end != '\0' || v == 0 || v > 0xFFFFFFFFul) {
                    std::fprintf(stderr, "ERROR: Invalid argument/option - '%s'.\n", value.c_str());
                    return 1;
                }
                pids.push_back(static_cast<ProcessId>(v));
            }
        } else {
            std::fprintf(stderr, "ERROR: Invalid argument/option - '%s'.\nType \"TASKKILL /?\" for usage.\n",
                         args[i].c_str());
            return 1;
        }
    }
    // Reached when only /F or /T were given.
    if (images.empty() && pids.empty()) {
        std::fprintf(stderr, "ERROR: Invalid syntax. Neither /FI nor /PID nor /IM were specified.\n"
                             "Type \"TASKKILL /?\" for usage.\n");
        return 1;
    }

    const std::vector<ProcessEntry> procs = vorna::list_processes();
    // Taken before anything is ended, so neither a matching image name nor /T can end this program
    // or any process above it.
    const std::set<ProcessId> spared = own_chain();
    std::multimap<ProcessId, ProcessId> children;  // parent -> child
    if (tree) {
        // Built only for /T, from the same snapshot, so a child started after the listing is not
        // seen.
        for (const ProcessEntry& p : procs) children.emplace(parent_of(p.pid), p.pid);
    }
    std::set<ProcessId> ended;
    int code = 0;

    // Skips spared pids and pids already handled, for instance one matched by the image and also
    // found below another match. The pid enters ended before the terminate, so a failed one is
    // still waited on afterwards. A failure sets 1 only if no code is set yet.
    auto end_one = [&](ProcessId pid, const std::string& name, ProcessId parent) {
        if (spared.count(pid) || !ended.insert(pid).second) return;
        if (auto r = vorna::terminate_process(pid); !r) {
            std::fprintf(stderr, "ERROR: The process with PID %u could not be terminated.\nReason: %s\n", pid,
                         r.error().c_str());
            if (code == 0) code = 1;
            return;
        }
        if (parent != 0) {
            // A parent of 0 marks a root; descendants carry the process they were found under.
            std::printf("SUCCESS: The process with PID %u (child process of PID %u) has been terminated.\n", pid, parent);
        } else {
            std::printf("SUCCESS: The process \"%s\" with PID %u has been terminated.\n", name.c_str(), pid);
        }
    };
    // The process first (so it starts no new child), then its descendants.
    auto end_tree = [&](const ProcessEntry& root) {
        // Descendants are gathered with a stack; seen keeps a pid reached twice from being listed
        // again.
        std::vector<std::pair<ProcessId, ProcessId>> below;  // (pid, parent)
        if (tree) {
            std::vector<ProcessId> todo{root.pid};
            std::set<ProcessId> seen{root.pid};
            while (!todo.empty()) {
                ProcessId p = todo.back();
                todo.pop_back();
                auto [lo, hi] = children.equal_range(p);
                for (auto it = lo; it != hi; ++it) {
                    if (seen.insert(it->second).second) {
                        below.emplace_back(it->second, p);
                        todo.push_back(it->second);
                    }
                }
            }
        }
        end_one(root.pid, root.image_name, 0);
        for (auto [pid, parent] : below) end_one(pid, {}, parent);
    };

    for (const std::string& image : images) {
        bool found = false;
        for (const ProcessEntry& p : procs) {
            // Because spared pids are skipped, an image name that only this program's own chain
            // carries reports "not found".
            if (spared.count(p.pid) || !image_matches(image, p.image_name)) continue;
            found = true;
            end_tree(p);
        }
        if (!found) {
            std::fprintf(stderr, "ERROR: The process \"%s\" not found.\n", image.c_str());
            // 128 replaces an earlier 1 from a failed terminate.
            code = 128;
        }
    }
    for (ProcessId pid : pids) {
        auto it = std::find_if(procs.begin(), procs.end(), [&](const ProcessEntry& p) { return p.pid == pid; });
        // A pid missing from the snapshot and a spared pid get the same "not found" report.
        if (it == procs.end() || spared.count(pid)) {
            std::fprintf(stderr, "ERROR: The process \"%u\" not found.\n", pid);
            code = 128;
            continue;
        }
        end_tree(*it);
    }
    // Flushed so the success lines are out before the waits below begin.
    std::fflush(stdout);
    // A forced end is asynchronous; give the ended processes a moment to go,
    // so a listing right after this run no longer shows them.
    for (ProcessId pid : ended) vorna::wait_process_exit(pid, 2000);
    // Exit code 0 when everything listed was ended, 1 when a terminate failed and every target was
    // found, and 128 when any name or pid was not found.
    return code;
}

// Filters are combined: every imagename eq pattern must match, no imagename ne pattern may match,
// and every pid eq must equal the pid. Two different eq names therefore list nothing unless a
// wildcard covers both.
int tasklist(const std::vector<std::string>& args) {
    bool header = true;
    std::vector<std::string> image_eq, image_ne;
    std::vector<ProcessId> pid_eq;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string opt = option(args[i]);
        if (opt == "nh") {
            header = false;
        } else if (opt == "fi") {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "ERROR: Invalid syntax. Value expected for '/FI'.\n");
                return 1;
            }
            std::istringstream filter(args[++i]);
            std::string key, op, value;
            filter >> key >> op;
            // The value is the rest of the filter with its leading spaces skipped, so "IMAGENAME
            // eq my app.exe" keeps "my app.exe".
            std::getline(filter >> std::ws, value);
            key = lower(key);
            op = lower(op);
            if (value.empty() || (op != "eq" && op != "ne") || (key != "imagename" && key != "pid")) {
                std::fprintf(stderr, "ERROR: The search filter cannot be recognized.\n");
                return 1;
            }
            if (key == "imagename") {
                (op == "eq" ? image_eq : image_ne).push_back(value);
            } else if (op == "eq") {
                // A pid ne filter passes the checks above but is dropped here, so it filters
                // nothing.
                pid_eq.push_back(static_cast<ProcessId>(std::strtoul(value.c_str(), nullptr, 10)));
            }
        } else if (opt == "fo" || opt == "s" || opt == "u" || opt == "p") {
            // If this option is the last argument, i moves past the end and the loop simply stops.
            ++i;  // accepted and ignored with its value
        } else {
            std::fprintf(stderr, "ERROR: Invalid argument/option - '%s'.\nType \"TASKLIST /?\" for usage.\n",
                         args[i].c_str());
            return 1;
        }
    }
    std::vector<ProcessEntry> procs = vorna::list_processes();
    // Sorting by pid keeps the output order the same from one run to the next.
    std::sort(procs.begin(), procs.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    std::vector<const ProcessEntry*> rows;
    for (const ProcessEntry& p : procs) {
        auto match = [&](const std::string& pat) { return image_matches(pat, p.image_name); };
        if (!std::all_of(image_eq.begin(), image_eq.end(), match)) continue;
        if (std::any_of(image_ne.begin(), image_ne.end(), match)) continue;
        if (!std::all_of(pid_eq.begin(), pid_eq.end(), [&](ProcessId id) { return id == p.pid; })) continue;
        rows.push_back(&p);
    }
    // In this case no header is printed either, and the exit code is still 0.
    if (rows.empty()) {
        std::printf("INFO: No tasks are running which match the specified criteria.\n");
        return 0;
    }
    std::printf("\n");
    if (header) {
        std::printf("Image Name                     PID Session Name        Session#    Mem Usage\n"
                    "========================= ======== ================ =========== ============\n");
    }
    for (const ProcessEntry* p : rows) {
        // The session and memory columns are fixed texts, the same on every row; only the name and
        // PID come from the process.
        std::printf("%-25s %8u %-16s %11s %12s\n", p->image_name.c_str(), p->pid, "Console", "1", "10,000 K");
    }
    return 0;
}

// Every option is checked first; an unknown one exits with 87. The account and rights in a grant
// are never read: any grant, or /inheritance:r, leads to the same owner-only mode.
int icacls(const std::vector<std::string>& args) {
    // The first argument is always the path (a POSIX path starts with "/" too).
    if (args.empty()) {
        std::fprintf(stderr, "Invalid parameter \"\"\n");
        return 87;
    }
    const std::string& path = args[0];
    bool restrict_access = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string opt = option(args[i]);
        if (opt == "inheritance:r" || opt == "grant:r" || opt == "grant") {
            restrict_access = true;
            if (opt != "inheritance:r") {
                // The value must look like "user:(F)", with ":(" somewhere inside it.
                if (i + 1 >= args.size() || args[i + 1].find(":(") == std::string::npos) {
                    std::fprintf(stderr, "Invalid parameter \"%s\"\n", i + 1 < args.size() ? args[i + 1].c_str() : "");
                    return 87;
                }
                ++i;
            }
        } else if (opt == "inheritance:e" || opt == "inheritance:d" || opt == "t" || opt == "c" || opt == "l" ||
                   opt == "q") {
            // no change of access needed here
        } else {
            std::fprintf(stderr, "Invalid parameter \"%s\"\n", args[i].c_str());
            return 87;
        }
    }
    std::error_code ec;
    // fs::status follows symlinks, so a link's target is the file whose mode is checked and
    // changed.
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) {
        std::fprintf(stderr, "%s: The system cannot find the file specified.\n", path.c_str());
        std::printf("Successfully processed 0 files; Failed processing 1 files\n");
        return 2;
    }
    if (restrict_access) {
        // Readable and writable by the owner only: what the access lists above
        // leave for the account that runs the program.
        const fs::perms mode = fs::is_directory(st) ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
        fs::permissions(path, mode, fs::perm_options::replace, ec);
        if (ec) {
            std::fprintf(stderr, "%s: Access is denied.\n", path.c_str());
            std::printf("Successfully processed 0 files; Failed processing 1 files\n");
            return 5;
        }
        std::printf("processed file: %s\n", path.c_str());
    } else {
        // Without a restricting option, the path is only checked for existence and a fixed single
        // entry is printed.
        std::printf("%s OWNER:(F)\n\n", path.c_str());
    }
    std::printf("Successfully processed 1 files; Failed processing 0 files\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The lower-cased file name of argv[0] picks the tool, so "/usr/bin/TaskKill.EXE" runs
    // taskkill. std::min drops argv[0] from the arguments and still gives an empty list when argc
    // is 0.
    const std::string self = lower(fs::path(argc > 0 ? argv[0] : "").filename().string());
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (self == "taskkill.exe" || self == "taskkill") return taskkill(args);
    if (self == "tasklist.exe" || self == "tasklist") return tasklist(args);
    if (self == "icacls.exe" || self == "icacls") return icacls(args);
    std::fprintf(stderr, "winroot: install me as taskkill.exe, tasklist.exe or icacls.exe\n");
    return 1;
}
