#include "records.hpp"

namespace voxtrel::phones {

Json to_json(const Device& d) {
  Json j = Json::object();
  j["udid"] = d.udid;
  j["name"] = d.name;
  j["os"] = d.os;
  j["platform"] = d.platform;
  j["note"] = d.note ? Json(*d.note) : Json(nullptr);
  return j;
}

Json to_json(const App& a) {
  Json j = Json::object();
  // Room for every key at once: a listing makes thousands of these.
  auto& fields = j.get_ref<Json::object_t&>();
  fields.reserve(8);
  fields.emplace_back("bundle_id", a.bundle_id);
  fields.emplace_back("name", a.name);
  fields.emplace_back("version", a.version);
  fields.emplace_back("app_bytes", a.app_bytes);
  fields.emplace_back("data_bytes", a.data_bytes ? Json(*a.data_bytes) : Json(nullptr));
  fields.emplace_back("offloaded", a.offloaded);
  fields.emplace_back("also_in", a.also_in);
  fields.emplace_back("cache_bytes", a.cache_bytes ? Json(*a.cache_bytes) : Json(nullptr));
  return j;
}

Json to_json(const IconEvent& e) {
  Json j = Json::object();
  j["udid"] = e.udid;
  j["bundle_id"] = e.bundle_id;
  j["data"] = e.data;
  return j;
}

Json to_json(const LabelEvent& e) {
  Json j = Json::object();
  j["udid"] = e.udid;
  j["bundle_id"] = e.bundle_id;
  j["name"] = e.name;
  j["version"] = e.version;
  return j;
}

Json to_json(const Usage& u) {
  Json apps = Json::array();
  for (const auto& a : u.apps) {
    Json j = Json::object();
    j["bundle_id"] = a.bundle_id;
    j["last_used"] = a.last_used ? Json(*a.last_used) : Json(nullptr);
    j["installed"] = a.installed ? Json(*a.installed) : Json(nullptr);
    apps.push_back(std::move(j));
  }
  Json j = Json::object();
  j["now"] = u.now;
  j["since"] = u.since ? Json(*u.since) : Json(nullptr);
  j["apps"] = std::move(apps);
  return j;
}

Json to_json(const CacheClearing& c) {
  Json j = Json::object();
  j["free_before"] = c.free_before;
  j["free_after"] = c.free_after;
  j["freed"] = c.free_after > c.free_before ? c.free_after - c.free_before : 0;
  return j;
}

Json to_json(const ArchiveSupport& s) {
  Json j = Json::object();
  j["supported"] = s.supported;
  j["reason"] = s.reason ? Json(*s.reason) : Json(nullptr);
  Json apps = Json::object();
  for (const auto& [id, why] : s.apps) apps[id] = why ? Json(*why) : Json(nullptr);
  j["apps"] = std::move(apps);
  return j;
}

namespace {
template <class T>
Json list_to_json(const std::vector<T>& list) {
  Json j = Json::array();
  for (const auto& item : list) j.push_back(to_json(item));
  return j;
}
}  // namespace

Json to_json(const std::vector<Device>& list) { return list_to_json(list); }
Json to_json(const std::vector<App>& list) { return list_to_json(list); }

}  // namespace voxtrel::phones
