/*
 * Builds the settings JSON from one snapshot of the remote configuration, so the linked flag and
 * the account fields beside it describe the same moment.
 */
#include "library/remote_settings_view.h"

namespace sv {

Json remote_settings_json(const LibraryState& state) {
    const RemoteConfig remote = state.remote->snapshot();
    return Json{{"accountId", remote.accountId},
                {"accountSecret", remote.accountSecret},
                {"api", remote.api.empty() ? std::string(kDefaultApiBase) : remote.api},
                {"email", remote.email},
                {"linkedAccount", account_linked(remote)},
                {"sharing", remote.sharing}};
}

}  // namespace sv
