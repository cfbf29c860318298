/*
 * Runs one update from start to end: it checks the settings, fetches the manifest, compares
 * versions, downloads the release, verifies its signature and replaces the program file. Each
 * stage returns early on failure, so the next one runs only after it succeeded. An outcome carries
 * either a JSON result or a rejection text: failures while learning about the release are answered
 * with status "error", while unusable settings and failures from the download on are rejections.
 */
#include "update/update_check.h"

#include <thread>

#include "update/https_get.h"
#include "update/install_release.h"
#include "update/minisign.h"
#include "update/release_manifest.h"
#include "update/web_address.h"

namespace sv {
namespace {

UpdateOutcome answer(Json result) {
    UpdateOutcome outcome;
    outcome.result = std::move(result);
    return outcome;
}

UpdateOutcome reject(std::string text) {
    UpdateOutcome outcome;
    outcome.rejection = std::move(text);
    return outcome;
}

UpdateOutcome check_failed(const std::string& error) {
    return answer(Json{{"message", "Couldn't check for updates: " + error}, {"status", "error"}});
}

UpdateOutcome install_failed(const std::string& error) { return reject("Couldn't install the update: " + error); }

// The size limit and the time for the whole fetch differ between the manifest and the program; the
// other two time limits are shared.
HttpsGetOptions fetch_options(const UpdaterSettings& settings, const char* what, std::size_t limit,
                              std::chrono::milliseconds whole) {
    HttpsGetOptions options;
    options.what = what;
    options.body_limit = limit;
    options.connect_timeout = settings.connect_timeout;
    options.stall_timeout = settings.stall_timeout;
    options.whole_timeout = whole;
    return options;
}

}  // namespace

UpdateOutcome update_and_report(const UpdaterSettings& settings, bool notify_when_current) {
    // Settings that cannot work reject the call before anything is fetched.
    const ParsedPublicKey key = parse_minisign_public_key(settings.public_key);
    if (!key.ok()) return reject("The updater can't be set up: " + key.error + ".");
    if (!parse_https_address(settings.feed_url)) {
        return reject("The updater can't be set up: the feed address \"" + settings.feed_url +
                      "\" is not an https:// address.");
    }

    const HttpsGetResult feed = https_get(
        settings.feed_url,
        fetch_options(settings, "release manifest", settings.manifest_limit, settings.manifest_timeout));
    if (!feed.ok()) return check_failed(feed.error);
    const ParsedManifest parsed = parse_release_manifest(feed.body);
    if (!parsed.ok()) return check_failed(parsed.error);
    const ReleaseManifest& release = parsed.manifest;

    // An equal or older version counts as current, so an older release in the feed is not
    // installed. This comes before the download test: a missing entry for this platform matters
    // only when the release is newer.
    if (!is_newer_version(release.version, kRunningVersion)) {
        return answer(Json{{"message", notify_when_current ? "You're on the latest version." : ""},
                           {"status", "current"},
                           {"version", kRunningVersion}});
    }
    if (!release.download) {
        return check_failed("the release manifest has no download for " + std::string(kReleasePlatform));
    }

    // Nothing reaches the install location before the signature verifies.
    const HttpsGetResult download = https_get(
        release.download->url,
        fetch_options(settings, "update", settings.download_limit, settings.download_timeout));
    if (!download.ok()) return install_failed(download.error);
    const ParsedSignature signature = parse_minisign_signature(release.download->signature);
    if (!signature.ok()) return install_failed(signature.error);
    // The bytes verified here are the very ones passed to install_program below; nothing is
    // fetched or read again in between.
    if (auto error = verify_minisign(key.key, signature.signature, download.body); !error.empty()) {
        return install_failed(error);
    }
    if (auto error = install_program(settings.install_path, download.body); !error.empty()) {
        return install_failed(error);
    }
    return answer(Json{{"message", "Solvarine TV " + release.version + " is ready \u2014 restart to finish."},
                       {"notes", release.notes},
                       {"status", "installed"},
                       {"version", release.version}});
}

// Blocks the calling thread for the delay and then for the whole update. The outcome is dropped:
// failures stay silent, and a newer release is installed without a message.
void auto_update_check(const UpdaterSettings& settings, std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
    (void)update_and_report(settings, false);
}

}  // namespace sv
