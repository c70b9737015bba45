#include "android/apk/describe.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "android/apk/xml.hpp"

namespace voxtrel::android::apk {

namespace {

std::optional<Attr> attr_of(const xml::Document& doc, const xml::Element& e, std::uint32_t id, std::string_view name) {
  const xml::Attribute* a = xml::find(doc, e, id, name);
  if (!a) return std::nullopt;
  Attr out{a->value, {}};
  if (a->value.type == value_type::STRING || a->value.type == value_type::NONE) out.text = xml::text(doc, *a);
  return out;
}

bool has_child_named(const xml::Document& doc, const xml::Element& e, std::string_view element, std::string_view name) {
  return std::any_of(e.children.begin(), e.children.end(), [&](const xml::Element& c) {
    if (doc.name(c) != element) return false;
    const xml::Attribute* a = xml::find(doc, c, xml::attr::NAME, "name");
    return a && xml::text(doc, *a) == name;
  });
}

bool is_launcher(const xml::Document& doc, const xml::Element& activity) {
  return std::any_of(activity.children.begin(), activity.children.end(), [&](const xml::Element& f) {
    return doc.name(f) == "intent-filter" && has_child_named(doc, f, "action", "android.intent.action.MAIN") &&
           has_child_named(doc, f, "category", "android.intent.category.LAUNCHER");
  });
}

// Density of a configuration as pixels per inch, the unspecified one being medium.
int dpi(std::uint16_t density) { return density == 0 || density == DENSITY_NONE ? DENSITY_MEDIUM : density; }

// Density buckets in the order the row wants them: the smallest whose launcher icon is at least
// the row's size, then the others from the largest down.
bool row_prefers(std::uint16_t a, std::uint16_t b) {
  auto big_enough = [](std::uint16_t d) { return dpi(d) * LAUNCHER_ICON_DP >= ROW_ICON_PIXELS * DENSITY_MEDIUM; };
  if (big_enough(a) != big_enough(b)) return big_enough(a);
  return big_enough(a) ? dpi(a) < dpi(b) : dpi(a) > dpi(b);
}

// The entries with a file that a resource comes to in any density, through references: the
// best one for each density.
void collect_files(const ResourceTable& table, std::uint32_t id, const Target& target, std::vector<std::uint32_t>& seen,
                   std::map<std::uint16_t, ResourceEntry>& best) {
  if (seen.size() >= MAX_REFERENCE_DEPTH || std::find(seen.begin(), seen.end(), id) != seen.end()) return;
  seen.push_back(id);
  for (auto& e : entries(table, id, target.budget)) {
    if (!applies(e.config, target) || e.complex) continue;
    if (e.value.is_reference()) {
      collect_files(table, e.value.data, target, seen, best);
      continue;
    }
    if (e.value.type != value_type::STRING) continue;
    Target for_density = target;
    for_density.density = e.config.density;
    auto [at, added] = best.try_emplace(e.config.density, e);
    if (!added && better(e.config, at->second.config, for_density)) at->second = std::move(e);
  }
}

std::vector<IconFile> icon_files(const Attr& icon, const ResourceTable& table, const Target& target) {
  Value value = icon.value;
  if (value.is_attribute()) {
    // A theme attribute: what the theme makes of it is where the files are.
    auto v = theme_attribute(table, target.theme, value.data, target);
    if (!v) return {};
    value = *v;
  }
  if (!value.is_reference()) return {};
  // Every file the icon may come to, through aliases, then the best one for each density.
  std::map<std::uint16_t, ResourceEntry> best;
  std::vector<std::uint32_t> seen;
  collect_files(table, value.data, target, seen, best);
  if (target.budget && !target.budget->spend(best.size())) return {};
  std::vector<IconFile> files;
  std::set<std::string, std::less<>> paths;
  for (const auto& [density, e] : best) {
    auto path = string_of(table, e.value);
    if (!path || path->empty() || !paths.insert(*path).second) continue;
    files.push_back(IconFile{std::move(*path), density});
  }
  std::stable_sort(files.begin(), files.end(), [](const IconFile& a, const IconFile& b) {
    bool any_a = a.density == DENSITY_ANY, any_b = b.density == DENSITY_ANY;
    if (any_a != any_b) return any_a;
    return !any_a && row_prefers(a.density, b.density);
  });
  // Each is fetched from the phone in turn: past the first few, another is not worth the trip.
  if (files.size() > MAX_ICON_CANDIDATES) files.resize(MAX_ICON_CANDIDATES);
  return files;
}

}  // namespace

Result<Manifest> read_manifest(Bytes bytes) {
  auto doc = xml::read(bytes);
  if (!doc) return std::unexpected("manifest: " + doc.error());
  const xml::Element& root = doc->root;
  if (doc->name(root) != "manifest") return std::unexpected("manifest: the root element is not <manifest>");
  Manifest m;
  for (const auto& a : root.attributes)
    if (a.id == 0 && doc->string(a.name) == "package" && a.ns == xml::NO_STRING) m.package = xml::text(*doc, a);
  m.version_name = attr_of(*doc, root, xml::attr::VERSION_NAME, "versionName");
  for (const auto& app : root.children) {
    if (doc->name(app) != "application") continue;
    m.label = attr_of(*doc, app, xml::attr::LABEL, "label");
    m.icon = attr_of(*doc, app, xml::attr::ICON, "icon");
    m.theme = attr_of(*doc, app, xml::attr::THEME, "theme");
    for (const auto& activity : app.children) {
      std::string kind = doc->name(activity);
      if ((kind != "activity" && kind != "activity-alias") || !is_launcher(*doc, activity)) continue;
      m.launcher_label = attr_of(*doc, activity, xml::attr::LABEL, "label");
      m.launcher_icon = attr_of(*doc, activity, xml::attr::ICON, "icon");
      m.launcher_theme = attr_of(*doc, activity, xml::attr::THEME, "theme");
      break;
    }
    break;
  }
  return m;
}

Result<std::string> attr_text(const Attr& attr, const ResourceTable* resources, const Target& target) {
  if (attr.value.type == value_type::STRING || attr.value.type == value_type::NONE) return attr.text;
  if (!resources) return std::unexpected("the APK has no resource table");
  auto v = resolve(*resources, attr.value, target);
  if (!v) return std::unexpected(v.error());
  return string_of(*resources, *v);
}

const std::optional<Attr>& icon_attr(const Manifest& manifest) {
  return manifest.icon ? manifest.icon : manifest.launcher_icon;
}

Description describe(const Manifest& manifest, const ResourceTable* resources, std::string_view locale,
                     Budget* budget) {
  Budget own;
  Description d;
  d.package = manifest.package;
  d.target.locale = parse_locale(locale);
  d.target.budget = budget ? budget : &own;
  const auto& theme = manifest.icon || !manifest.launcher_theme ? manifest.theme : manifest.launcher_theme;
  if (theme && theme->value.is_reference()) d.target.theme = theme->value.data;
  auto text_of = [&](const std::optional<Attr>& a) -> std::string {
    if (!a) return {};
    auto t = attr_text(*a, resources, d.target);
    return t ? *t : std::string();
  };
  d.label = text_of(manifest.label);
  if (d.label.empty()) d.label = text_of(manifest.launcher_label);
  Target neutral = d.target;
  neutral.locale = {};
  if (manifest.version_name) {
    auto t = attr_text(*manifest.version_name, resources, neutral);
    if (t) d.version = *t;
  }
  if (resources && icon_attr(manifest)) d.icons = icon_files(*icon_attr(manifest), *resources, d.target);
  d.target.budget = budget;
  return d;
}

}  // namespace voxtrel::android::apk
