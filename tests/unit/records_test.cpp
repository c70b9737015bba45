#include "records.hpp"

#include <gtest/gtest.h>

using namespace voxtrel;
using namespace voxtrel::phones;

TEST(Records, DeviceKeepsKeyOrderAndSendsNullNote) {
  Device ready{"udid-1", "Anna's iPhone", "iOS 17.2", "ios", std::nullopt};
  EXPECT_EQ(dump(to_json(ready)),
            R"({"udid":"udid-1","name":"Anna's iPhone","os":"iOS 17.2","platform":"ios","note":null})");
  Device waiting{"adb:s:X1", "", "Android", "android", "Unlock the phone"};
  EXPECT_EQ(dump(to_json(waiting)),
            R"({"udid":"adb:s:X1","name":"","os":"Android","platform":"android","note":"Unlock the phone"})");
}

TEST(Records, AppSizesAreWholeUnsigned64BitNumbers) {
  App app{"com.example.big", "Big", "", 18446744073709551615ull, 0};
  EXPECT_EQ(dump(to_json(app)),
            R"({"bundle_id":"com.example.big","name":"Big","version":"","app_bytes":18446744073709551615,"data_bytes":0,"offloaded":false,"also_in":[],"cache_bytes":null})");
}

TEST(Records, IconEventAndLists) {
  IconEvent icon{"u", "com.a", "data:image/png;base64,iVBO"};
  EXPECT_EQ(dump(to_json(icon)), R"({"udid":"u","bundle_id":"com.a","data":"data:image/png;base64,iVBO"})");
  EXPECT_EQ(dump(to_json(std::vector<Device>{})), "[]");
  EXPECT_EQ(to_json(std::vector<App>{App{"a", "A", "1", 1, 2}, App{"b", "B", "2", 3, 4}}).size(), 2u);
}

TEST(Records, InvalidUtf8FromAPhoneDoesNotFailTheAnswer) {
  Device odd{"u", std::string("Bad\xff\xfe name"), "iOS ", "ios", std::nullopt};
  const std::string text = dump(to_json(odd));
  EXPECT_NE(text.find("Bad\xEF\xBF\xBD"), std::string::npos);  // U+FFFD in place of the bad bytes
  EXPECT_TRUE(nlohmann::json::accept(text));
}

TEST(Records, JsonFromThePageIsReadOnlyWithinTheNestingCap) {
  auto nested = [](int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); };
  const std::pair<std::string, bool> cases[] = {
      {R"({"cmd":"list_apps","args":{"udid":"u"}})", true},
      {nested(MAX_JSON_DEPTH), true},
      {nested(MAX_JSON_DEPTH + 2), false},
      // Deep enough to overflow the stack when copied or written out again.
      {R"({"cmd":"list_apps","args":)" + nested(100000) + "}", false},
      {"{\"cmd\":", false},
  };
  for (const auto& [text, read] : cases) {
    auto value = parse_json(text);
    EXPECT_EQ(!value.is_discarded(), read) << text.substr(0, 60);
    if (read) {
      EXPECT_EQ(nlohmann::json::parse(value.dump()), value);
    }
  }
}
