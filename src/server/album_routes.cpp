// Creating, changing and deleting albums.

#include <chrono>

#include "library/activity_log.h"
#include "library/media_id.h"
#include "library/settings_file.h"
#include "server/action_helpers.h"
#include "server/action_route_parts.h"
#include "server/request_helpers.h"
#include "util/number_format.h"
#include "util/unicode.h"

namespace sv {
namespace {

std::int64_t now_unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives 0 instead of a negative time.
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// The id of a new album: from its name and the number of albums before it,
// counting on past numbers whose id is taken (after a delete the count can
// repeat an earlier one), so two albums never share an id.
std::string new_album_id(const std::vector<Album>& albums, const std::string& name) {
    // Two albums named "Trip" made with numbers 0 and 1, the first then deleted: the count is 1,
    // number 1 is still taken by the second, so the next "Trip" gets number 2.
    for (std::size_t number = albums.size();; ++number) {
        std::string id = media_id("album:" + name + ":" + format_int(static_cast<std::int64_t>(number)));
        if (find_equal_text(albums, &Album::id, id) == nullptr) return id;
    }
}

// Tells an absent key from one that holds an empty list, which body_text_list reports alike.
bool has_key(const Json& body, std::string_view key) { return body.is_object() && body.contains(key); }

}  // namespace

// A non-empty "id" changes that album; without one a new album is made. A body that is not JSON
// has no name and ends in the first error reply, before anything is changed.
HttpResponse answer_albums_save(const RouteContext& ctx) {
    const Json body = read_body_json(ctx.request);
    const std::string name = unicode_trim(body_string_field(body, {"name"}).value_or(""));
    const std::string id = body_string_field(body, {"id"}).value_or("");
    std::vector<std::string> folders = body_text_list(body, "folders");
    std::vector<std::string> files = body_text_list(body, "files");
    if (name.empty()) return error_reply("Give the album a name.");

    if (!id.empty()) {
        enum class Change { missing, same_name, renamed };
        // Finding the album and changing it happen in one write, so no other request can delete it
        // or shift its position in between. The outcome is handed out as a value because saving
        // and logging follow after the write.
        const Change change = ctx.state.library.albums->write([&](std::vector<Album>& albums) {
            const auto position = position_of_text(albums, &Album::id, id);
            if (!position) return Change::missing;
            Album& album = albums[*position];
            // Compared before the name is overwritten; afterwards the two would be equal and a
            // rename would be logged as an update.
            const bool same = album.name == name;
            album.name = name;
            // An absent list leaves the album's own as it is, while an empty one clears it, so a
            // plain rename need not send the contents again.
            if (has_key(body, "folders")) album.folders = std::move(folders);
            if (has_key(body, "files")) album.files = std::move(files);
            return same ? Change::same_name : Change::renamed;
        });
        if (change == Change::missing) return error_reply("That album no longer exists.");
        save_config(ctx.state.library);
        log_activity(ctx.state.library, "album",
                     change == Change::same_name ? "Album \"" + name + "\" updated"
                                                 : "Album renamed to \"" + name + "\"");
        return ok_reply({{"id", id}});
    }

    const std::int64_t created = now_unix_seconds();
    // The id is chosen and the album added in the same write; as two steps, two requests with the
    // same name could both find the same number free.
    const std::string new_id = ctx.state.library.albums->write([&](std::vector<Album>& albums) {
        std::string fresh = new_album_id(albums, name);
        albums.push_back(Album{fresh, name, std::move(folders), std::move(files), created});
        return fresh;
    });
    save_config(ctx.state.library);
    log_activity(ctx.state.library, "album", "Album \"" + name + "\" created");
    return ok_reply({{"id", new_id}});
}

// Deleting an id that matches no album still answers "ok", so a repeated request does no harm; it
// just adds nothing to the activity log.
HttpResponse answer_albums_delete(const RouteContext& ctx) {
    const std::string id = body_string_field(read_body_json(ctx.request), {"id"}).value_or("");
    const std::optional<std::string> removed = ctx.state.library.albums->write([&](std::vector<Album>& albums) {
        const auto position = position_of_text(albums, &Album::id, id);
        if (!position) return std::optional<std::string>();
        // Copied before the erase, which destroys this element or moves the next album into its
        // place.
        std::optional<std::string> name = albums[*position].name;
        albums.erase(albums.begin() + static_cast<std::ptrdiff_t>(*position));
        return name;
    });
    // The access entries refer to albums by id, so the deleted id is taken out of each one. This
    // also runs when no album was found and then clears an id left behind.
    ctx.state.library.tv_access->write([&](TvAccessMap& map) {
        for (auto& [address, access] : map) remove_equal_text(access.albums, id);
    });
    save_config(ctx.state.library);
    if (removed && !removed->empty()) log_activity(ctx.state.library, "album", "Album \"" + *removed + "\" deleted");
    return ok_reply();
}

}  // namespace sv
