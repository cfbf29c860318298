#include "library/media_item_json.h"

#include "util/unicode.h"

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
    return "unverified";
}

Json media_item_json(const MediaItem& item) {
    Json out = Json::object();
    to_json(out, item);
    return out;
}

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

bool item_order(const MediaItem& a, const MediaItem& b) {
    if (a.taken != b.taken) return a.taken > b.taken;
    // std::string compares as unsigned bytes, and a proper prefix sorts first.
    return unicode_lower(a.name) < unicode_lower(b.name);
}

}  // namespace sv
