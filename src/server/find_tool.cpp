/*
 * Builds an ordered list of candidate paths and returns the first that is a regular file. The
 * one-argument form fills in this program's folder and PATH, and the log line reports the outcome
 * for both tools together.
 */
#include "server/find_tool.h"

#include <system_error>
#include <vector>

#include "platform/environment.h"

namespace sv {
namespace fs = std::filesystem;

namespace {

bool is_tool_file(const fs::path& candidate) {
    std::error_code ec;
    // With an error code, a missing or unreadable candidate counts as false instead of throwing,
    // so the search goes on.
    return fs::is_regular_file(candidate, ec);
}

// A path between double quotes, with backslashes and quotes escaped.
std::string quoted(const fs::path& path) {
    std::string out = "\"";
    for (char c : path.string()) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace

std::optional<fs::path> find_tool(const std::optional<fs::path>& program_folder, const std::string& name,
                                  const std::optional<std::string>& path_variable) {
    std::vector<fs::path> candidates;
    if (program_folder) {
        candidates.push_back(*program_folder / name);
        candidates.push_back(*program_folder / "bin" / name);
    }
    if (path_variable) {
        std::size_t start = 0;
        // For "/a::/b" the entries start at 0, 3 and 4; the last one ends at the size, 6, so start
        // becomes 7 and the loop stops.
        while (start <= path_variable->size()) {
            std::size_t end = path_variable->find(':', start);
            if (end == std::string::npos) end = path_variable->size();
            std::string entry = path_variable->substr(start, end - start);
            std::erase(entry, '"');
            // An empty entry joined with the name would be a relative path, looked up in the
            // current folder.
            if (!entry.empty()) candidates.push_back(fs::path(entry) / name);
            start = end + 1;
        }
    }
    for (const fs::path& candidate : candidates) {
        if (is_tool_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> find_tool(const std::string& name) {
    return find_tool(program_folder(), name, env_var("PATH"));
}

std::string tools_log_line(const std::optional<fs::path>& ffmpeg, const std::optional<fs::path>& ffprobe) {
    // Finding just one of the two gives the not-found line.
    if (ffmpeg && ffprobe) return "[media] ffmpeg " + quoted(*ffmpeg) + " / ffprobe " + quoted(*ffprobe);
    return "[media] ffmpeg/ffprobe not found \xE2\x80\x94 thumbnails and preparation disabled";
}

}  // namespace sv
