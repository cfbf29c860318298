/*
 * Turns the settings text into a DiskConfig and back. Reading has two stages: TreeBuilder collects
 * the parser's events into a Node tree, then read_record fills the records from that tree, guided
 * by the tables of fields. The first value that does not fit throws Refused, which
 * parse_disk_config turns into a message, so a caller gets a complete configuration or none.
 * Writing goes straight from the records to text through PrettyWriter; it has to use the names in
 * the field tables, or the next load would skip or refuse what was saved.
 */
#include "library/settings_json.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "util/json_text.h"
#include "util/number_format.h"
#include "util/utf8.h"

namespace sv {
namespace {

// A JSON value that keeps every member in order, repeated names included,
// so the reader can tell a repeated member from a single one.
struct Member;

// Only the field that matches `kind` carries the value; the others keep their defaults, so readers
// check `kind` first.
struct Node {
    enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    std::string string;
    std::vector<Node> items;
    std::vector<Member> members;
};

// One named member of an object. A record of its own rather than a pair:
// a pair may not hold a Node while Node itself is still being declared.
struct Member {
    std::string name;
    Node value;
};

// Receives the parser's events in document order and hangs each value under the innermost open
// array or object. Returning false from a handler stops the parse.
class TreeBuilder : public nlohmann::json_sax<Json> {
public:
    Node root;
    std::string error;

    bool null() override { return add(Node{}); }
    bool boolean(bool v) override {
        Node n;
        n.kind = Node::Kind::boolean;
        n.boolean = v;
        return add(std::move(n));
    }
    bool number_integer(number_integer_t v) override {
        Node n;
        n.kind = Node::Kind::integer;
        n.integer = v;
        return add(std::move(n));
    }
    bool number_unsigned(number_unsigned_t v) override {
        Node n;
        n.kind = Node::Kind::unsigned_integer;
        n.unsigned_integer = v;
        return add(std::move(n));
    }
    // Only the kind is kept, as no setting takes a fraction. Even 1.0 or 1e3 arrives here and is
    // later refused where a whole number is wanted.
    bool number_float(number_float_t, const string_t&) override {
        Node n;
        n.kind = Node::Kind::floating;
        return add(std::move(n));
    }
    bool string(string_t& v) override {
        Node n;
        n.kind = Node::Kind::string;
        n.string = std::move(v);
        return add(std::move(n));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        Node n;
        n.kind = Node::Kind::object;
        return open(std::move(n));
    }
    bool key(string_t& k) override {
        // Held until the member's value arrives. An object or array takes the name when it opens,
        // so the keys inside it can safely overwrite this.
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        Node n;
        n.kind = Node::Kind::array;
        return open(std::move(n));
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
        // The parser reports through this handler instead of throwing; the message is kept for
        // parse_disk_config to return.
        error = "not valid JSON at byte " + std::to_string(position) + ": " + e.what();
        return false;
    }

private:
    // Path of open containers from the root to the innermost. The pointers lead into the vectors
    // of their parents, and stay valid because a parent gains no element while one of its children
    // is open: the child is popped before a next sibling can make the vector grow.
    std::vector<Node*> stack_;
    std::string pending_key_;

    // Stores the value where the parse stands and returns its final address, which open() needs to
    // put later children into the stored node and not into the moved-from argument.
    Node* place(Node n) {
        if (stack_.empty()) {
            root = std::move(n);
            return &root;
        }
        Node* parent = stack_.back();
        if (parent->kind == Node::Kind::array) {
            parent->items.push_back(std::move(n));
            return &parent->items.back();
        }
        parent->members.push_back(Member{std::move(pending_key_), std::move(n)});
        return &parent->members.back().value;
    }
    bool add(Node n) {
        place(std::move(n));
        return true;
    }
    bool open(Node n) {
        stack_.push_back(place(std::move(n)));
        return true;
    }
};

// Carries the refusal message from any depth of the readers up to parse_disk_config, the one place
// that catches it.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The three number kinds share one wording, since the difference between them means nothing to
// someone reading the message.
const char* kind_name(Node::Kind kind) {
    switch (kind) {
        case Node::Kind::null: return "null";
        case Node::Kind::boolean: return "true or false";
        case Node::Kind::integer:
        case Node::Kind::unsigned_integer:
        case Node::Kind::floating: return "a number";
        case Node::Kind::string: return "a text";
        case Node::Kind::array: return "a list";
        case Node::Kind::object: return "an object";
    }
    return "a value";
}

// Demands the exact kind, with no conversion. `where` is the path to the value, so a quoted "yes"
// for sharing gives "settings.remote.sharing must be true or false, not a text".
void expect(const Node& n, Node::Kind kind, const std::string& where, const char* wanted) {
    if (n.kind != kind) throw Refused(where + " must be " + wanted + ", not " + kind_name(n.kind));
}

std::string read_text(const Node& n, const std::string& where) {
    expect(n, Node::Kind::string, where, "a text");
    return n.string;
}

std::vector<std::string> read_texts(const Node& n, const std::string& where) {
    expect(n, Node::Kind::array, where, "a list of texts");
    std::vector<std::string> out;
    out.reserve(n.items.size());
    for (const Node& item : n.items) out.push_back(read_text(item, where + " item"));
    return out;
}

// The parser delivers non-negative whole numbers as unsigned and negative ones as signed, so both
// kinds are accepted. 9223372036854775807 still fits; 9223372036854775808 is refused here before
// the cast could change its value.
std::int64_t read_int64(const Node& n, const std::string& where) {
    if (n.kind == Node::Kind::integer) return n.integer;
    if (n.kind == Node::Kind::unsigned_integer &&
        n.unsigned_integer <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(n.unsigned_integer);
    }
    throw Refused(where + " must be a whole number within 64 bits");
}

bool read_bool(const Node& n, const std::string& where) {
    expect(n, Node::Kind::boolean, where, "true or false");
    return n.boolean;
}

// One member of a record: its name and how its value is read into the record.
template <typename Record>
struct Field {
    const char* name;
    // A plain function pointer, so the table entries must be lambdas without captures. `where`
    // already includes the member's own name.
    void (*read)(Record&, const Node&, const std::string& where);
};

// Reads a record from its object form (members by name, unknown names
// skipped, a known name given twice refused) or its array form (values in
// field order, at least `required` of them, no surplus).
template <typename Record, std::size_t N>
Record read_record(const Node& n, const std::string& where, const Field<Record> (&fields)[N],
                   std::size_t required = 0) {
    // Value-initialized, so a member that is absent and not required keeps the record's default.
    Record record{};
    std::vector<bool> seen(N, false);
    if (n.kind == Node::Kind::object) {
        for (const auto& [name, value] : n.members) {
            // A name that matches no field falls through the loop, and its value is not checked at
            // all.
            for (std::size_t i = 0; i < N; ++i) {
                if (name != fields[i].name) continue;
                if (seen[i]) throw Refused(where + " gives \"" + name + "\" twice");
                seen[i] = true;
                fields[i].read(record, value, where + "." + name);
            }
        }
    } else if (n.kind == Node::Kind::array) {
        // Checked before the loop, which would otherwise index past the end of `fields`.
        if (n.items.size() > N) throw Refused(where + " has more values than it has members");
        for (std::size_t i = 0; i < n.items.size(); ++i) {
            seen[i] = true;
            fields[i].read(record, n.items[i], where + "." + fields[i].name);
        }
    } else {
        throw Refused(where + " must be an object, not " + kind_name(n.kind));
    }
    // Required fields are the first ones of the table, in either form. With `required` 2, an album
    // {"name": "Trip"} fails with: settings.albums[0] has no "id".
    for (std::size_t i = 0; i < required; ++i) {
        if (!seen[i]) throw Refused(where + " has no \"" + fields[i].name + "\"");
    }
    return record;
}

// The order matters: it gives the array form its meaning, so ["a1", "Trip"] is an album with that
// id and name, and read_albums requires the first two entries. Add new fields at the end.
const Field<Album> kAlbumFields[] = {
    {"id", [](Album& a, const Node& n, const std::string& w) { a.id = read_text(n, w); }},
    {"name", [](Album& a, const Node& n, const std::string& w) { a.name = read_text(n, w); }},
    {"folders", [](Album& a, const Node& n, const std::string& w) { a.folders = read_texts(n, w); }},
    {"files", [](Album& a, const Node& n, const std::string& w) { a.files = read_texts(n, w); }},
    {"created", [](Album& a, const Node& n, const std::string& w) { a.created = read_int64(n, w); }},
};

const Field<TvAccess> kTvAccessFields[] = {
    {"mode", [](TvAccess& t, const Node& n, const std::string& w) { t.mode = read_text(n, w); }},
    {"albums", [](TvAccess& t, const Node& n, const std::string& w) { t.albums = read_texts(n, w); }},
    {"folders", [](TvAccess& t, const Node& n, const std::string& w) { t.folders = read_texts(n, w); }},
};

const Field<RemoteConfig> kRemoteFields[] = {
    {"api", [](RemoteConfig& r, const Node& n, const std::string& w) { r.api = read_text(n, w); }},
    {"accountId", [](RemoteConfig& r, const Node& n, const std::string& w) { r.accountId = read_text(n, w); }},
    {"accountSecret",
     [](RemoteConfig& r, const Node& n, const std::string& w) { r.accountSecret = read_text(n, w); }},
    {"sharing", [](RemoteConfig& r, const Node& n, const std::string& w) { r.sharing = read_bool(n, w); }},
    {"relay", [](RemoteConfig& r, const Node& n, const std::string& w) { r.relay = read_text(n, w); }},
    {"email", [](RemoteConfig& r, const Node& n, const std::string& w) { r.email = read_text(n, w); }},
};

std::vector<Album> read_albums(const Node& n, const std::string& where) {
    expect(n, Node::Kind::array, where, "a list of albums");
    std::vector<Album> out;
    out.reserve(n.items.size());
    for (std::size_t i = 0; i < n.items.size(); ++i) {
        out.push_back(read_record(n.items[i], where + "[" + std::to_string(i) + "]", kAlbumFields, 2));
    }
    return out;
}

TvAccessMap read_tv_access(const Node& n, const std::string& where) {
    expect(n, Node::Kind::object, where, "an object");
    TvAccessMap out;
    // Addresses are data and not field names, so a repeated one is not refused. The earlier entry
    // is still read in full, and a bad value in it refuses the whole configuration.
    for (const auto& [address, value] : n.members) {
        out[address] = read_record(value, where + "." + address, kTvAccessFields);  // later entry wins
    }
    return out;
}

// The top level is a record like the others, with nothing required: {} yields a configuration of
// defaults.
const Field<DiskConfig> kDiskConfigFields[] = {
    {"media_folders",
     [](DiskConfig& c, const Node& n, const std::string& w) { c.media_folders = read_texts(n, w); }},
    {"albums", [](DiskConfig& c, const Node& n, const std::string& w) { c.albums = read_albums(n, w); }},
    {"tv_access",
     [](DiskConfig& c, const Node& n, const std::string& w) { c.tv_access = read_tv_access(n, w); }},
    {"remote",
     [](DiskConfig& c, const Node& n, const std::string& w) { c.remote = read_record(n, w, kRemoteFields); }},
};

// Pretty writer: two spaces per level, one member or item per line.
class PrettyWriter {
public:
    std::string out;

    // Writes only the bracket. Inside an array the caller calls item() first; after key() the
    // value follows directly.
    void open(char bracket) {
        out.push_back(bracket);
        ++depth_;
        first_ = true;
    }
    // `empty` must tell whether item() or key() ran since the matching open(): it keeps an empty
    // list as [] on one line. The depth drops first, so the bracket lines up with the line that
    // opened it.
    void close(char bracket, bool empty) {
        --depth_;
        if (!empty) newline();
        out.push_back(bracket);
        // The enclosing container now holds at least this value, so its next item needs a comma.
        // That is why one flag serves all levels.
        first_ = false;
    }
    void key(std::string_view name) {
        item();
        out += json_quote(name);
        out += ": ";
    }
    void item() {
        if (!first_) out.push_back(',');
        newline();
        first_ = false;
    }
    void text(std::string_view value) { out += json_quote(value); }
    // At depth 1, two texts are written on lines of their own indented by four spaces, and the
    // closing bracket by two.
    void texts(const std::vector<std::string>& values) {
        open('[');
        for (const auto& v : values) {
            item();
            text(v);
        }
        close(']', values.empty());
    }

private:
    int depth_ = 0;
    bool first_ = true;

    void newline() {
        out.push_back('\n');
        out.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }
};

}  // namespace

ParsedConfig parse_disk_config(std::string_view text) {
    if (!is_valid_utf8(text)) return {std::nullopt, "the file is not valid UTF-8"};
    // Tested here because the JSON parser would silently skip the mark.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return {std::nullopt, "the file begins with a byte-order mark"};
    TreeBuilder builder;
    // The last two arguments refuse anything but white space after the top-level value, and refuse
    // comments.
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
    if (!ok) return {std::nullopt, builder.error.empty() ? "not valid JSON" : builder.error};
    try {
        return {read_record(builder.root, "settings", kDiskConfigFields), ""};
    } catch (const Refused& e) {
        // The partly filled record is lost with the exception, so no half-read settings reach the
        // caller.
        return {std::nullopt, e.what()};
    }
}

// Writes every member, defaults included, in the order of the field tables.
std::string write_disk_config(const DiskConfig& config) {
    PrettyWriter w;
    w.open('{');
    w.key("media_folders");
    w.texts(config.media_folders);

    w.key("albums");
    w.open('[');
    for (const Album& album : config.albums) {
        w.item();
        w.open('{');
        w.key("id");
        w.text(album.id);
        w.key("name");
        w.text(album.name);
        w.key("folders");
        w.texts(album.folders);
        w.key("files");
        w.texts(album.files);
        w.key("created");
        // Numbers and booleans go into `out` directly, because text() would quote them and the
        // readers would then refuse them.
        w.out += format_int(album.created);
        w.close('}', false);
    }
    w.close(']', config.albums.empty());

    w.key("tv_access");
    w.open('{');
    for (const auto& [address, access] : config.tv_access) {
        w.key(address);
        w.open('{');
        w.key("mode");
        w.text(access.mode);
        w.key("albums");
        w.texts(access.albums);
        w.key("folders");
        w.texts(access.folders);
        w.close('}', false);
    }
    w.close('}', config.tv_access.empty());

    const RemoteConfig& r = config.remote;
    w.key("remote");
    w.open('{');
    w.key("api");
    w.text(r.api);
    w.key("accountId");
    w.text(r.accountId);
    w.key("accountSecret");
    // Written as given: save_config has already put the text to be stored in this member, and
    // load_config opens it after parsing.
    w.text(r.accountSecret);
    w.key("sharing");
    w.out += r.sharing ? "true" : "false";
    w.key("relay");
    w.text(r.relay);
    w.key("email");
    w.text(r.email);
    w.close('}', false);

    w.close('}', false);
    // A member of a local object is not moved implicitly on return; without std::move the whole
    // text would be copied.
    return std::move(w.out);
}

}  // namespace sv
