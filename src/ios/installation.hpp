// The phone's app-management service: browsing the user's apps and uninstalling one, over an
// open service connection.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "ios/ios.hpp"
#include "ios/lockdown.hpp"
#include "records.hpp"

namespace voxtrel::ios {

inline const std::string INSTALLATION_PROXY = "com.apple.mobile.installation_proxy";

// Far above what a phone holds; a peer sending pages without end is stopped here.
inline constexpr std::size_t MAX_BROWSED_APPS = 200000;

plist::Node browse_request();
plist::Node uninstall_request(const std::string& bundle_id);
// A Lookup of these identifiers (all of the kind when none), offloaded apps included, with these
// attributes.
plist::Node lookup_request(const std::vector<std::string>& bundle_ids, const char* type,
                           std::initializer_list<const char*> attributes);
// Whether an app of that identifier is on the phone, offloaded or not, whatever its kind.
plist::Node lookup_request(const std::string& bundle_id);

// One app dictionary of a Browse reply; the bundle identifier may come back empty.
phones::App app_from_dict(plist_t dict);

// Adds the apps of one Browse reply, those with a bundle identifier; true when more replies
// follow. A reply without a list of apps (a bare status) ends the listing.
std::expected<bool, AccessError> browse_page(std::vector<phones::App>& apps, plist_t reply);

// Largest first by app plus data; apps of equal size keep the phone's order.
void sort_largest_first(std::vector<phones::App>& apps);

// What one uninstall reply says: more to come, done, or the failure it reports. (An "Error" was
// already turned into a failure when the reply was read.)
enum class UninstallProgress { going_on, complete };
std::expected<UninstallProgress, AccessError> uninstall_reply(plist_t reply);

// The "LookupResult" of a Lookup reply (empty for a bare "Complete"), or nothing when the
// reply is an interim one.
std::expected<std::optional<plist::Node>, AccessError> lookup_result(plist_t reply);

// The user's apps with sizes, largest first; offloaded apps among them, whether the phone's
// Browse shows them or only its Lookup does.
Access<std::vector<phones::App>> browse(PhoneConnection& service, OperationLimits limits);
// Success only once the phone said "Complete" and a lookup no longer finds the app.
Access<void> uninstall(PhoneConnection& service, std::string bundle_id, OperationLimits limits);

}  // namespace voxtrel::ios
