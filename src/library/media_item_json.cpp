#include "library/media_item_json.h"

namespace sv {

namespace {

const char* readiness_name(Readiness state) {
    switch (state) {
        case Readiness::ready:
            return "ready";
        case Readiness::preparing:
            return "preparing";
        case Readiness::unverified:
            return "unverified";
    }
    return "preparing";
}

}  // namespace

Json media_item_json(const MediaItem& item) {
    Json out = Json::object();
    out["id"] = item.id;
    out["name"] = item.name;
    out["title"] = item.title;
    out["taken"] = item.taken;
    out["group"] = item.group;
    out["path"] = item.path;
    out["type"] = item.type;
    out["ext"] = item.ext;
    out["mime"] = item.mime;
    out["rotation"] = item.rotation;
    out["size"] = item.size;
    out["sizeLabel"] = item.sizeLabel;
    out["folder"] = item.folder;
    out["rootFolder"] = item.rootFolder;
    out["url"] = item.url;
    out["displayUrl"] = item.displayUrl;
    out["thumbUrl"] = item.thumbUrl;
    out["state"] = readiness_name(item.state);
    out["prepared"] = item.prepared;
    return out;
}

}  // namespace sv
