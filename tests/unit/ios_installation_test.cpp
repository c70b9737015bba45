// The app-management messages as pure code: the requests' bytes, one app dictionary as an App,
// the order of the list, and what an uninstall reply means.
#include <gtest/gtest.h>

#include "ios/installation.hpp"

namespace voxtrel::ios {
namespace {

plist::Node dict(const std::string& body) {
  auto node = plist::parse_dict("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>");
  EXPECT_TRUE(node) << body;
  return node ? std::move(*node) : plist::new_dict();
}

std::string text(const char* key, const char* value) { return std::string("<key>") + key + "</key><string>" + value + "</string>"; }
std::string integer(const char* key, const char* value) { return std::string("<key>") + key + "</key><integer>" + value + "</integer>"; }

TEST(IosInstallation, RequestsAreWrittenFieldForField) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  EXPECT_EQ(plist::to_xml(browse_request().get()),
            head +
                "\t<key>Command</key>\n\t<string>Browse</string>\n"
                "\t<key>ClientOptions</key>\n\t<dict>\n"
                "\t\t<key>ApplicationType</key>\n\t\t<string>User</string>\n"
                "\t\t<key>ShowPlaceholders</key>\n\t\t<true/>\n"
                "\t\t<key>ReturnAttributes</key>\n\t\t<array>\n"
                "\t\t\t<string>CFBundleIdentifier</string>\n\t\t\t<string>CFBundleDisplayName</string>\n"
                "\t\t\t<string>CFBundleName</string>\n\t\t\t<string>CFBundleShortVersionString</string>\n"
                "\t\t\t<string>StaticDiskUsage</string>\n\t\t\t<string>DynamicDiskUsage</string>\n"
                "\t\t\t<string>IsPlaceholder</string>\n\t\t\t<string>IsDemotedApp</string>\n"
                "\t\t</array>\n\t</dict>\n</dict>\n</plist>\n");
  // After an uninstall: is anything, of any kind, offloaded or not, left under the identifier?
  EXPECT_EQ(plist::to_xml(lookup_request("com.acme.notes").get()),
            head +
                "\t<key>Command</key>\n\t<string>Lookup</string>\n"
                "\t<key>ClientOptions</key>\n\t<dict>\n"
                "\t\t<key>ApplicationType</key>\n\t\t<string>Any</string>\n"
                "\t\t<key>BundleIDs</key>\n\t\t<array>\n\t\t\t<string>com.acme.notes</string>\n\t\t</array>\n"
                "\t\t<key>ShowPlaceholders</key>\n\t\t<true/>\n"
                "\t\t<key>ReturnAttributes</key>\n\t\t<array>\n\t\t\t<string>CFBundleIdentifier</string>\n\t\t</array>\n"
                "\t</dict>\n</dict>\n</plist>\n");
  EXPECT_EQ(plist::to_xml(uninstall_request("com.acme.notes & <co>").get()),
            head +
                "\t<key>Command</key>\n\t<string>Uninstall</string>\n"
                "\t<key>ApplicationIdentifier</key>\n\t<string>com.acme.notes &amp; &lt;co&gt;</string>\n"
                "\t<key>ClientOptions</key>\n\t<dict/>\n</dict>\n</plist>\n");
}

TEST(IosInstallation, ReadsOneAppDictionary) {
  using A = phones::App;
  const std::string id = text("CFBundleIdentifier", "com.acme.notes");
  const std::pair<std::string, A> cases[] = {
      {id + text("CFBundleDisplayName", "Notes") + text("CFBundleName", "AcmeNotes") +
           text("CFBundleShortVersionString", "4.1") + integer("StaticDiskUsage", "10485760") +
           integer("DynamicDiskUsage", "1073741824"),
       A{"com.acme.notes", "Notes", "4.1", 10485760, 1073741824}},
      {id + text("CFBundleName", "AcmeNotes"), A{"com.acme.notes", "AcmeNotes", "", 0, 0}},
      // An empty or non-text name does not count; the identifier is the last resort.
      {id + text("CFBundleDisplayName", "") + integer("CFBundleName", "7"),
       A{"com.acme.notes", "com.acme.notes", "", 0, 0}},
      {text("CFBundleDisplayName", "Orphan"), A{"", "Orphan", "", 0, 0}},
      // Names are cleaned (direction overrides taken out); one of nothing else falls back to the next.
      {id + text("CFBundleDisplayName", "Not\u202Ees\u2066") + text("CFBundleName", "AcmeNotes"),
       A{"com.acme.notes", "Notes", "", 0, 0}},
      {id + text("CFBundleDisplayName", "\u202E\u2069") + text("CFBundleName", "AcmeNotes"),
       A{"com.acme.notes", "AcmeNotes", "", 0, 0}},
      {integer("CFBundleIdentifier", "5") + text("CFBundleName", "Numbered"), A{"", "Numbered", "", 0, 0}},
      // Sizes: negative or of another type count as 0; the whole unsigned range is kept.
      {id + integer("StaticDiskUsage", "-5") + integer("DynamicDiskUsage", "-9223372036854775808"),
       A{"com.acme.notes", "com.acme.notes", "", 0, 0}},
      {id + integer("StaticDiskUsage", "18446744073709551615") + text("DynamicDiskUsage", "12"),
       A{"com.acme.notes", "com.acme.notes", "", 18446744073709551615u, 0}},
      {id + "<key>StaticDiskUsage</key><real>12.5</real>" + integer("CFBundleShortVersionString", "3"),
       A{"com.acme.notes", "com.acme.notes", "", 0, 0}},
      // Offloaded, as pymobiledevice3 issue 1602 shows such an app: either flag marks it.
      {id + integer("DynamicDiskUsage", "900") + "<key>IsPlaceholder</key><true/><key>IsDemotedApp</key><true/>",
       A{"com.acme.notes", "com.acme.notes", "", 0, 900, true}},
      {id + "<key>IsDemotedApp</key><true/>", A{"com.acme.notes", "com.acme.notes", "", 0, 0, true}},
      {id + "<key>IsPlaceholder</key><false/>" + text("IsDemotedApp", "yes"),
       A{"com.acme.notes", "com.acme.notes", "", 0, 0, false}},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(app_from_dict(dict(body).get()), expected) << body;
}

TEST(IosInstallation, SortsLargestFirstKeepingThePhonesOrderForTies) {
  using A = phones::App;
  const std::uint64_t top = 18446744073709551615u;
  std::vector<A> apps{A{"small", "", "", 500, 0},      A{"tie.first", "", "", 300, 700}, A{"app.heavy", "", "", 500'000'000, 0},
                      A{"tie.second", "", "", 1000, 0}, A{"data.heavy", "", "", 10'000'000, 1'000'000'000},
                      A{"wraps", "", "", top, 2}};
  sort_largest_first(apps);
  std::vector<std::string> order;
  for (const auto& app : apps) order.push_back(app.bundle_id);
  EXPECT_EQ(order, (std::vector<std::string>{"wraps", "data.heavy", "app.heavy", "tie.first", "tie.second", "small"}));
}

TEST(IosInstallation, ReadsWhatAnUninstallReplySays) {
  using P = UninstallProgress;
  const std::pair<std::string, std::expected<P, std::string>> cases[] = {
      {integer("PercentComplete", "50") + text("Status", "RemovingApplication"), P::going_on},
      {integer("PercentComplete", "100"), P::going_on},
      {text("Status", "Complete"), P::complete},
      {text("Status", "Complete") + text("ErrorDescription", "Can't \"remove\" it"),
       std::unexpected(R"(InstallationProxy(OperationFailed("Can't \"remove\" it")))")},
      {text("ErrorDescription", "busy"), std::unexpected(R"(InstallationProxy(OperationFailed("busy")))")},
      {integer("ErrorDescription", "3") + text("Status", "Complete"), P::complete},
  };
  for (const auto& [body, expected] : cases) {
    auto got = uninstall_reply(dict(body).get());
    if (expected) {
      ASSERT_TRUE(got) << body << ": " << err(got.error());
      EXPECT_EQ(*got, *expected) << body;
    } else {
      ASSERT_FALSE(got) << body;
      EXPECT_EQ(err(got.error()), expected.error());
    }
  }
}

TEST(IosInstallation, ReadsWhatALookupReplySays) {
  // What the result holds, as "id,id"; "interim" for a reply before the result; or the error.
  auto said = [](const std::string& body) -> std::string {
    auto result = lookup_result(dict(body).get());
    if (!result) return err(result.error());
    if (!*result) return "interim";
    std::string ids;
    for (plist_t entry : plist::dict_values(result->value().get()))
      ids += (ids.empty() ? "" : ",") + plist::string_at(entry, "CFBundleIdentifier").value_or("?");
    return ids;
  };
  const std::pair<std::string, std::string> cases[] = {
      {"<key>LookupResult</key><dict><key>com.a</key><dict>" + text("CFBundleIdentifier", "com.a") + "</dict></dict>" +
           text("Status", "Complete"),
       "com.a"},
      {"<key>LookupResult</key><dict/>", ""},
      {text("Status", "Complete"), ""},  // nothing found, said without a result
      {integer("PercentComplete", "50"), "interim"},
      {"<key>LookupResult</key><array/>", R"(UnexpectedResponse("LookupResult is not a dictionary in Lookup response"))"},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(said(body), expected) << body;
}

}  // namespace
}  // namespace voxtrel::ios
