/*
 * Writes a media item as JSON in two ways: as a Json object, and as text appended straight to a
 * buffer without building an object first. Both carry the same keys and share the readiness words,
 * so a field added to one must be added to the other.
 */
#include "library/media_item_json.h"

#include "util/json_writer.h"

namespace sv {

std::string readiness_text(Readiness state) {
    switch (state) {
        case Readiness::ready:
            return "ready";
        case Readiness::preparing:
            return "preparing";
        case Readiness::unverified:
            return "unverified";
    }
    // Reached only if the state holds a value outside the enum; the switch has no default.
    return "unverified";
}

Json media_item_json(const MediaItem& item) {
    Json out = Json::object();
    to_json(out, item);
    return out;
}

// Replaces whatever `out` held, unlike the text form below, which adds to the end of its buffer.
void to_json(Json& out, const MediaItem& item) {
    out = Json{
        {"id", item.id},
        {"name", item.name},
        {"title", item.title},
        {"taken", item.taken},
        {"group", item.group},
        {"path", item.path},
        {"type", item.type},
        {"ext", item.ext},
        {"mime", item.mime},
        {"rotation", item.rotation},
        {"size", item.size},
        {"sizeLabel", item.sizeLabel},
        {"folder", item.folder},
        {"rootFolder", item.rootFolder},
        {"url", item.url},
        {"displayUrl", item.displayUrl},
        {"thumbUrl", item.thumbUrl},
        {"state", readiness_text(item.state)},
        {"prepared", item.prepared},
    };
}

void append_media_item_json(std::string& out, const MediaItem& item) {
    // The keys in ascending byte order, as the object form writes them.
    out += "{\"displayUrl\":";
    append_json_string(out, item.displayUrl);
    out += ",\"ext\":";
    append_json_string(out, item.ext);
    out += ",\"folder\":";
    append_json_string(out, item.folder);
    out += ",\"group\":";
    append_json_string(out, item.group);
    out += ",\"id\":";
    append_json_string(out, item.id);
    out += ",\"mime\":";
    append_json_string(out, item.mime);
    out += ",\"name\":";
    append_json_string(out, item.name);
    out += ",\"path\":";
    append_json_string(out, item.path);
    out += ",\"prepared\":";
    append_json_bool(out, item.prepared);
    out += ",\"rootFolder\":";
    append_json_string(out, item.rootFolder);
    // The order goes by the first differing byte: "rootFolder" comes before "rotation" because 'o'
    // is below 't'. A new key has to go in at its sorted place.
    out += ",\"rotation\":";
    append_json_number(out, std::int64_t{item.rotation});
    out += ",\"size\":";
    append_json_number(out, item.size);
    out += ",\"sizeLabel\":";
    append_json_string(out, item.sizeLabel);
    out += ",\"state\":\"";
    // Added without escaping, between quotes written by hand; this holds as long as the readiness
    // words contain no quotes, backslashes or control characters.
    out += readiness_text(item.state);
    out += "\",\"taken\":";
    append_json_number(out, item.taken);
    out += ",\"thumbUrl\":";
    append_json_string(out, item.thumbUrl);
    out += ",\"title\":";
    append_json_string(out, item.title);
    out += ",\"type\":";
    append_json_string(out, item.type);
    out += ",\"url\":";
    append_json_string(out, item.url);
    // Each key after the first brings its own leading comma, so nothing has to be trimmed before
    // the brace.
    out += '}';
}

}  // namespace sv
