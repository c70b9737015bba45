#include "android/labels.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_map>

#include "android/apk/describe.hpp"
#include "android/apk/icon.hpp"
#include "android/apk/resources.hpp"
#include "android/apk/zip.hpp"
#include "android/label_cache.hpp"

namespace voxtrel::android {

namespace {

// One app on its way through a wave.
struct Work {
  const LabelRequest* app = nullptr;
  FileIdentity identity;
  std::optional<std::filesystem::path> cache_file;
  std::vector<apk::Entry> entries;
  Blob tail;  // the file's last bytes: small packages lie in them whole
  std::optional<apk::ResourceTable> table;
  apk::Description description;
  Label label;
  bool done = false;  // nothing more to ask the phone about this app
  bool lost = false;  // a command failed on the way: what was found is not cached
};

Piece piece_of(const Work& w, apk::ByteRange range) {
  // A range padded past the end (a local header's slack) stops at the end.
  if (range.offset > w.identity.size) range.length = 0;
  else range.length = std::min(range.length, w.identity.size - range.offset);
  return {w.app->path, range, w.identity.size};
}

struct EntryWant {
  Work* work;
  const apk::Entry* entry;
  std::uint64_t cap;
};

// The entries' bytes, inflated; a second round only for entries whose local header carries
// more than the slack allowed for.
std::vector<Result<Blob>> fetch_entries(RangeFetcher& fetcher, std::span<const EntryWant> wants) {
  std::vector<Result<Blob>> out(wants.size(), std::unexpected(std::string("not fetched")));
  std::vector<Piece> pieces;
  std::vector<std::size_t> owner;
  for (std::size_t i = 0; i < wants.size(); ++i) {
    const Work& w = *wants[i].work;
    auto range = apk::entry_range(*wants[i].entry, wants[i].cap);
    if (!range) {
      out[i] = std::unexpected(range.error());
      continue;
    }
    const Piece piece = piece_of(w, *range);
    if (auto held = apk::slice(w.tail, w.identity.size - w.tail.size(), piece.range)) {
      out[i] = apk::entry_data(*held, *wants[i].entry, wants[i].cap);
      if (out[i] || !out[i].error().starts_with(apk::NEEDS_MORE)) continue;
    }
    pieces.push_back(piece);
    owner.push_back(i);
  }
  auto got = fetcher.fetch(pieces);
  std::vector<Piece> again;
  std::vector<std::size_t> again_owner;
  for (std::size_t k = 0; k < got.size(); ++k) {
    const auto i = owner[k];
    if (got[k].lost) wants[i].work->lost = true;
    if (!got[k].bytes) continue;
    out[i] = apk::entry_data(*got[k].bytes, *wants[i].entry, wants[i].cap);
    if (!out[i] && out[i].error().starts_with(apk::NEEDS_MORE)) {
      auto exact = apk::exact_entry_range(*got[k].bytes, *wants[i].entry);
      if (!exact) {
        out[i] = std::unexpected(exact.error());
        continue;
      }
      again.push_back(piece_of(*wants[i].work, *exact));
      again_owner.push_back(i);
    }
  }
  if (again.empty()) return out;
  auto second = fetcher.fetch(again);
  for (std::size_t k = 0; k < second.size(); ++k) {
    const auto i = again_owner[k];
    if (second[k].lost) wants[i].work->lost = true;
    if (second[k].bytes) out[i] = apk::entry_data(*second[k].bytes, *wants[i].entry, wants[i].cap);
  }
  return out;
}

// The zip's directory of each app: its tail, and the directory itself where the tail misses it.
void read_directories(RangeFetcher& fetcher, std::span<Work> wave) {
  std::vector<Piece> tails;
  std::vector<Work*> owners;
  for (auto& w : wave) {
    const std::uint64_t length = std::min<std::uint64_t>(apk::TAIL_BYTES, w.identity.size);
    if (length == 0) {
      w.done = true;
      continue;
    }
    tails.push_back({w.app->path, {w.identity.size - length, length}, w.identity.size});
    owners.push_back(&w);
  }
  auto got = fetcher.fetch(tails);
  std::vector<Piece> directories;
  std::vector<std::pair<Work*, apk::DirectoryLocation>> pending;
  for (std::size_t k = 0; k < got.size(); ++k) {
    Work& w = *owners[k];
    w.lost = w.lost || got[k].lost;
    if (!got[k].bytes) {
      w.done = true;
      continue;
    }
    w.tail = std::move(*got[k].bytes);
    const Blob& tail = w.tail;
    auto at = apk::locate_directory(tail, w.identity.size);
    if (!at || at->size > apk::MAX_DIRECTORY_BYTES) {
      w.done = true;
      continue;
    }
    if (auto inside = apk::slice(tail, tails[k].range.offset, apk::directory_range(*at))) {
      auto entries = apk::read_directory(*inside, *at);
      if (entries) w.entries = std::move(*entries);
      else w.done = true;
      continue;
    }
    directories.push_back(piece_of(w, apk::directory_range(*at)));
    pending.emplace_back(&w, *at);
  }
  auto more = fetcher.fetch(directories);
  for (std::size_t k = 0; k < more.size(); ++k) {
    auto& [w, at] = pending[k];
    w->lost = w->lost || more[k].lost;
    auto entries = more[k].bytes ? apk::read_directory(*more[k].bytes, at) : Result<std::vector<apk::Entry>>();
    if (more[k].bytes && entries) w->entries = std::move(*entries);
    else w->done = true;
  }
}

// Name and version from the manifest and the resource table.
void describe_apps(RangeFetcher& fetcher, std::span<Work*> group, const LabelOptions& options) {
  std::vector<EntryWant> wants;
  for (Work* w : group) {
    const apk::Entry* manifest = apk::find_entry(w->entries, apk::MANIFEST_ENTRY);
    if (!manifest) {
      w->done = true;
      continue;
    }
    wants.push_back({w, manifest, apk::MAX_MANIFEST_BYTES});
    if (const apk::Entry* table = apk::find_entry(w->entries, apk::RESOURCES_ENTRY))
      wants.push_back({w, table, apk::MAX_RESOURCES_BYTES});
  }
  auto got = fetch_entries(fetcher, wants);
  for (std::size_t i = 0; i < wants.size(); ++i) {
    Work& w = *wants[i].work;
    if (w.done || wants[i].entry->name != apk::MANIFEST_ENTRY) continue;
    const bool has_table = i + 1 < wants.size() && wants[i + 1].work == &w;
    auto manifest = got[i] ? apk::read_manifest(*got[i]) : Result<apk::Manifest>(std::unexpected(got[i].error()));
    if (!manifest) {
      w.done = true;
      continue;
    }
    if (has_table && got[i + 1]) {
      if (auto table = apk::read_resources(std::move(*got[i + 1]))) w.table.emplace(std::move(*table));
    }
    w.description = apk::describe(*manifest, w.table ? &*w.table : nullptr, options.locale);
    w.label.name = w.description.label;
    w.label.version = w.description.version;
    if ((!w.label.name.empty() || !w.label.version.empty()) && options.on_label) options.on_label(w.app->package, w.label);
    if (apk::shows_default_icon(w.description)) w.label.icon = apk::default_icon();
    if (!w.table || w.description.icons.empty()) w.done = true;
  }
}

// The first of each app's icon files that draws, fetching what it refers to level by level.
void draw_icons(RangeFetcher& fetcher, std::span<Work*> group) {
  struct Drawing {
    Work* work;
    std::size_t candidate = 0;
    int round = 0;
    apk::Files files;
  };
  std::vector<Drawing> drawings;
  for (Work* w : group)
    if (!w->done) drawings.push_back(Drawing{.work = w, .files = {}});
  while (!drawings.empty() && !fetcher.gone()) {
    std::vector<EntryWant> wants;
    std::vector<std::pair<Drawing*, std::string>> wanted;
    for (auto& d : drawings) {
      Work& w = *d.work;
      while (!w.done) {
        if (d.candidate >= w.description.icons.size()) {
          w.done = true;
          break;
        }
        auto step = apk::render_icon(w.description.icons[d.candidate].path, d.files, *w.table, w.description.target);
        if (step && step->needs.empty()) {
          w.label.icon = std::move(step->data_url);
          w.done = true;
          break;
        }
        if (!step || ++d.round > apk::MAX_DRAWABLE_DEPTH + 1 || d.files.size() + step->needs.size() > apk::MAX_ICON_FILES) {
          ++d.candidate;  // this file does not draw: the next one may
          d.round = 0;
          d.files.clear();
          continue;
        }
        for (auto& need : step->needs) {
          const apk::Entry* entry = apk::find_entry(w.entries, need);
          if (!entry) {
            d.files[need] = {};  // missing: drawn as broken, so the next candidate is tried
            continue;
          }
          wants.push_back({&w, entry, apk::MAX_ICON_FILE_BYTES});
          wanted.emplace_back(&d, need);
        }
        break;
      }
    }
    if (!wants.empty()) {
      auto got = fetch_entries(fetcher, wants);
      for (std::size_t i = 0; i < got.size(); ++i)
        wanted[i].first->files[wanted[i].second] = got[i] ? std::move(*got[i]) : Blob{};
    }
    std::erase_if(drawings, [](const Drawing& d) { return d.work->done; });
  }
}

void finish(Work& w, const LabelOptions& options) {
  if (!w.label.icon.empty() && options.on_icon) options.on_icon(w.app->package, w.label.icon);
  // An app whose package could not be read is cached too (without a label), so that it is not
  // read again every time; one cut short by the phone is not.
  if (w.cache_file && !w.lost) store_label(*w.cache_file, w.label);
  w.table.reset();
  w.entries = {};
  w.tail = {};
}

void run_wave(RangeFetcher& fetcher, std::span<Work> wave, const LabelOptions& options) {
  read_directories(fetcher, wave);
  // Manifests and tables are held until the icons are drawn: a group at a time within budget.
  std::vector<Work*> ready;
  for (auto& w : wave)
    if (!w.done) ready.push_back(&w);
  std::size_t next = 0;
  while (next < ready.size() && !fetcher.gone() && !options.stopped()) {
    std::vector<Work*> group;
    std::uint64_t bytes = 0;
    for (; next < ready.size(); ++next) {
      std::uint64_t need = 0;
      for (auto name : {apk::MANIFEST_ENTRY, apk::RESOURCES_ENTRY})
        if (const auto* e = apk::find_entry(ready[next]->entries, name)) need += e->size + e->compressed_size;
      if (!group.empty() && bytes + need > WAVE_BYTES) break;
      bytes += need;
      group.push_back(ready[next]);
    }
    describe_apps(fetcher, group, options);
    draw_icons(fetcher, group);
  }
  for (auto& w : wave)
    if (w.done) finish(w, options);
}

}  // namespace

Result<void> read_labels(const RunCommands& run, std::span<const LabelRequest> apps, const LabelOptions& options) {
  std::vector<std::string_view> paths;
  for (const auto& a : apps) paths.push_back(a.path);
  auto commands = identity_commands(paths, options.max_command_bytes);
  std::unordered_map<std::string, FileIdentity> identities;
  if (!commands.empty()) {
    auto answers = run(commands);
    std::size_t failed = 0;
    for (auto& answer : answers) {
      if (!answer) {
        if (++failed == answers.size()) return std::unexpected(answer.error());
        continue;
      }
      identities.merge(parse_identities(*answer));
    }
  }
  if (options.cache) {
    std::error_code ignored;
    std::filesystem::create_directories(*options.cache, ignored);
  }

  std::vector<Work> pending;
  for (const auto& app : apps) {
    const auto it = identities.find(app.path);
    if (it == identities.end()) continue;
    Work w;
    w.app = &app;
    w.identity = it->second;
    if (options.cache) {
      w.cache_file = label_cache_file(*options.cache, app, w.identity, options.locale);
      if (auto cached = read_cached_label(*w.cache_file)) {
        if ((!cached->name.empty() || !cached->version.empty()) && options.on_label)
          options.on_label(app.package, Label{cached->name, cached->version, ""});
        if (!cached->icon.empty() && options.on_icon) options.on_icon(app.package, cached->icon);
        continue;
      }
    }
    pending.push_back(std::move(w));
  }

  RangeFetcher fetcher(run, options.max_command_bytes, COMMAND_OUTPUT, ROUND_OUTPUT);
  for (std::size_t start = 0; start < pending.size(); start += LABEL_WAVE) {
    if (options.stopped()) return {};
    const std::size_t count = std::min(LABEL_WAVE, pending.size() - start);
    run_wave(fetcher, std::span(pending).subspan(start, count), options);
    if (fetcher.gone()) return std::unexpected(fetcher.error());
  }
  return {};
}

}  // namespace voxtrel::android
