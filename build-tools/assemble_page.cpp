// Build step: turns a page folder (web/<page>/) into the one self-contained
// document the router serves. index.html names its style sheets and scripts
// as usual, each tag on a line of its own:
//     <link rel="stylesheet" href="frame.css">
//     <script src="library.js"></script>
// and each such line is replaced by the file's text inside <style> or
// <script>. So the sources open directly in a browser and the program still
// serves one document. With --crlf every line ends in CR LF.
//
// Usage: assemble_page [--crlf] PAGE_FOLDER OUTPUT_FILE
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>

namespace {

bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// A name inside the page folder: no absolute path, no "..", no URL.
bool plain_relative(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos) return false;
    return name.find(':') == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    bool crlf = false;
    int first = 1;
    if (argc > 1 && std::string(argv[1]) == "--crlf") {
        crlf = true;
        first = 2;
    }
    if (argc - first != 2) {
        std::cerr << "usage: assemble_page [--crlf] PAGE_FOLDER OUTPUT_FILE\n";
        return 2;
    }
    const std::string folder = argv[first];
    const std::string output = argv[first + 1];
    std::string page;
    if (!read_file(folder + "/index.html", page)) {
        std::cerr << "assemble_page: cannot read " << folder << "/index.html\n";
        return 1;
    }
    static const std::regex style_tag(R"re(^\s*<link rel="stylesheet" href="([^"]+)">\s*$)re");
    static const std::regex script_tag(R"re(^\s*<script src="([^"]+)"></script>\s*$)re");

    std::istringstream lines(page);
    std::string line, result;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::smatch m;
        const bool is_style = std::regex_match(line, m, style_tag);
        if (is_style || std::regex_match(line, m, script_tag)) {
            const std::string name = m[1].str();
            std::string text;
            if (!plain_relative(name) || !read_file(folder + "/" + name, text)) {
                std::cerr << "assemble_page: " << folder << "/index.html names " << name
                          << ", which is not a readable file of the page folder\n";
                return 1;
            }
            if (!text.empty() && text.back() == '\n') text.pop_back();
            result += is_style ? "<style>\n" : "<script>\n";
            result += text;
            result += is_style ? "\n</style>\n" : "\n</script>\n";
        } else {
            result += line;
            result += '\n';
        }
    }
    if (crlf) {
        std::string out;
        out.reserve(result.size() + result.size() / 20);
        for (char c : result) {
            if (c == '\r') continue;
            if (c == '\n') out += '\r';
            out += c;
        }
        result.swap(out);
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << result;
    if (!out.flush()) {
        std::cerr << "assemble_page: cannot write " << output << "\n";
        return 1;
    }
    return 0;
}
