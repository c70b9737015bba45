#include "android/labels.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <tuple>
#include <unordered_map>

#include "android/apk/describe.hpp"
#include "android/apk/icon.hpp"
#include "android/apk/resources.hpp"
#include "android/apk/zip.hpp"
#include "android/label_cache.hpp"
#include "android/locale.hpp"
#include "android/packages.hpp"
#include "base/display_name.hpp"

namespace voxtrel::android {

namespace {

// One package file being read: its zip's tail and directory.
struct File {
  std::string path;
  FileIdentity identity;
  Blob tail;  // the file's last bytes: small packages lie in them whole
  std::vector<apk::Entry> entries;
};

// One app on its way through a wave.
struct Work {
  const LabelRequest* app = nullptr;
  File base;
  std::optional<File> language;  // the split that holds the label in the phone's language
  std::optional<std::filesystem::path> cache_file;
  std::optional<apk::ResourceTable> table;
  apk::Description description;
  apk::Budget budget;  // what reading this package may still cost
  Label label;
  bool done = false;  // nothing more to ask the phone about this app
  bool lost = false;  // something was not read for a reason outside the package: not cached
};

// A package that costs more than its budget gets neither name nor icon, and is remembered so
// until its file changes; one stopped for a newer request is not remembered.
void give_up(Work& w) {
  w.label = {};
  w.done = true;
  if (w.budget.stopped) w.lost = true;
}

Piece piece_of(const File& f, apk::ByteRange range) {
  // A range padded past the end (a local header's slack) stops at the end.
  if (range.offset > f.identity.size) range.length = 0;
  else range.length = std::min(range.length, f.identity.size - range.offset);
  return {f.path, range, f.identity.size};
}

struct EntryWant {
  Work* work;
  const File* file;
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
    const File& f = *wants[i].file;
    auto range = apk::entry_range(*wants[i].entry, wants[i].cap);
    if (!range) {
      out[i] = std::unexpected(range.error());
      continue;
    }
    const Piece piece = piece_of(f, *range);
    if (auto held = apk::slice(f.tail, f.identity.size - f.tail.size(), piece.range)) {
      out[i] = apk::entry_data(*held, *wants[i].entry, wants[i].cap);
      if (out[i] || !out[i].error().starts_with(apk::NEEDS_MORE)) continue;
    }
    if (!wants[i].work->budget.fetch(piece.range.length)) {
      out[i] = std::unexpected(wants[i].work->budget.error());
      continue;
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
    if (got[k].refused) out[i] = std::unexpected(std::string("too large to read from the phone"));
    if (!got[k].bytes) continue;
    out[i] = apk::entry_data(*got[k].bytes, *wants[i].entry, wants[i].cap);
    if (!out[i] && out[i].error().starts_with(apk::NEEDS_MORE)) {
      auto exact = apk::exact_entry_range(*got[k].bytes, *wants[i].entry);
      if (!exact) {
        out[i] = std::unexpected(exact.error());
        continue;
      }
      if (!wants[i].work->budget.fetch(exact->length)) {
        out[i] = std::unexpected(wants[i].work->budget.error());
        continue;
      }
      again.push_back(piece_of(*wants[i].file, *exact));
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

// The zip directory of each file: its tail, and the directory itself where the tail misses it.
// A file whose directory cannot be had ends with no entries.
void read_directories(RangeFetcher& fetcher, std::span<std::pair<Work*, File*>> files) {
  std::vector<Piece> tails;
  std::vector<std::pair<Work*, File*>> owners;
  for (auto [w, f] : files) {
    const std::uint64_t length = std::min<std::uint64_t>(apk::TAIL_BYTES, f->identity.size);
    if (length == 0) continue;
    tails.push_back({f->path, {f->identity.size - length, length}, f->identity.size});
    owners.emplace_back(w, f);
  }
  auto got = fetcher.fetch(tails);
  std::vector<Piece> directories;
  std::vector<std::tuple<Work*, File*, apk::DirectoryLocation>> pending;
  for (std::size_t k = 0; k < got.size(); ++k) {
    auto [w, f] = owners[k];
    w->lost = w->lost || got[k].lost;
    if (!got[k].bytes) continue;
    f->tail = std::move(*got[k].bytes);
    auto at = apk::locate_directory(f->tail, f->identity.size);
    if (!at || at->size > apk::MAX_DIRECTORY_BYTES) continue;
    if (auto inside = apk::slice(f->tail, tails[k].range.offset, apk::directory_range(*at))) {
      if (auto entries = apk::read_directory(*inside, *at)) f->entries = std::move(*entries);
      continue;
    }
    directories.push_back(piece_of(*f, apk::directory_range(*at)));
    pending.emplace_back(w, f, *at);
  }
  auto more = fetcher.fetch(directories);
  for (std::size_t k = 0; k < more.size(); ++k) {
    auto& [w, f, at] = pending[k];
    w->lost = w->lost || more[k].lost;
    if (!more[k].bytes) continue;
    if (auto entries = apk::read_directory(*more[k].bytes, at)) f->entries = std::move(*entries);
  }
}

// Name and version from the manifest and the resource tables (base.apk's, and the language
// split's where there is one: bundletool moves every translation of the name there).
void describe_apps(RangeFetcher& fetcher, std::span<Work*> group, const LabelOptions& options) {
  std::vector<EntryWant> wants;
  struct Wanted {
    std::size_t manifest, table = SIZE_MAX, language = SIZE_MAX;
  };
  std::vector<std::pair<Work*, Wanted>> asked;
  for (Work* w : group) {
    const apk::Entry* manifest = apk::find_entry(w->base.entries, apk::MANIFEST_ENTRY);
    if (!manifest) {
      w->done = true;
      continue;
    }
    Wanted at{.manifest = wants.size()};
    wants.push_back({w, &w->base, manifest, apk::MAX_MANIFEST_BYTES});
    if (const apk::Entry* table = apk::find_entry(w->base.entries, apk::RESOURCES_ENTRY)) {
      at.table = wants.size();
      wants.push_back({w, &w->base, table, apk::MAX_RESOURCES_BYTES});
    }
    if (w->language) {
      if (const apk::Entry* table = apk::find_entry(w->language->entries, apk::RESOURCES_ENTRY)) {
        at.language = wants.size();
        wants.push_back({w, &*w->language, table, apk::MAX_RESOURCES_BYTES});
      }
    }
    asked.emplace_back(w, at);
  }
  auto got = fetch_entries(fetcher, wants);
  for (auto& [w_ptr, at] : asked) {
    Work& w = *w_ptr;
    auto manifest = got[at.manifest] ? apk::read_manifest(*got[at.manifest])
                                     : Result<apk::Manifest>(std::unexpected(got[at.manifest].error()));
    if (!manifest) {
      w.done = true;
      continue;
    }
    if (at.table != SIZE_MAX && got[at.table]) {
      if (auto table = apk::read_resources(std::move(*got[at.table]))) w.table.emplace(std::move(*table));
    }
    if (w.table && at.language != SIZE_MAX && got[at.language]) {
      // A split that does not fit the base is passed over: the base's own name still shows.
      if (auto split = apk::read_resources(std::move(*got[at.language])))
        (void)apk::add_split(*w.table, std::move(*split));
    }
    w.description = apk::describe(*manifest, w.table ? &*w.table : nullptr, options.locale, &w.budget);
    if (w.budget.over()) {
      give_up(w);
      continue;
    }
    w.label.name = clean_display_name(w.description.label);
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
        if (!w.budget.spend(0)) {  // over, or stopped
          give_up(w);
          break;
        }
        if (d.candidate >= w.description.icons.size()) {
          w.done = true;
          break;
        }
        apk::Target target = w.description.target;
        target.budget = &w.budget;
        auto step = apk::render_icon(w.description.icons[d.candidate].path, d.files, *w.table, target);
        if (w.budget.over()) {
          give_up(w);
          break;
        }
        if (step && step->needs.empty()) {
          w.label.icon = bounded_icon(std::move(step->data_url));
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
          const apk::Entry* entry = apk::find_entry(w.base.entries, need);
          if (!entry) {
            d.files[need] = {};  // missing: drawn as broken, so the next candidate is tried
            continue;
          }
          wants.push_back({&w, &w.base, entry, apk::MAX_ICON_FILE_BYTES});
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
  w.base = {};
  w.language.reset();
}

void run_wave(RangeFetcher& fetcher, std::span<Work> wave, const LabelOptions& options) {
  std::vector<std::pair<Work*, File*>> files;
  for (auto& w : wave) {
    files.emplace_back(&w, &w.base);
    if (w.language) files.emplace_back(&w, &*w.language);
  }
  read_directories(fetcher, files);
  for (auto& w : wave)
    if (w.base.entries.empty()) w.done = true;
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
        if (const auto* e = apk::find_entry(ready[next]->base.entries, name)) need += e->size + e->compressed_size;
      if (ready[next]->language)
        if (const auto* e = apk::find_entry(ready[next]->language->entries, apk::RESOURCES_ENTRY))
          need += e->size + e->compressed_size;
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

namespace {

// The split files beside each package folder, from what stat printed for the folders' patterns.
std::unordered_map<std::string, std::vector<std::string>> splits_by_folder(
    const std::unordered_map<std::string, FileIdentity>& identities) {
  std::unordered_map<std::string, std::vector<std::string>> folders;
  for (const auto& [path, _] : identities) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string_view name = std::string_view(path).substr(slash + 1);
    if (name.starts_with("split_") && name.ends_with(".apk")) folders[path.substr(0, slash)].push_back(path);
  }
  for (auto& [_, paths] : folders) std::ranges::sort(paths);
  return folders;
}

}  // namespace

Result<void> read_labels(const PhoneRunners& phone, std::span<const LabelRequest> apps, const LabelOptions& options) {
  std::vector<std::string> asked;
  for (const auto& a : apps)
    for (auto& path : package_files(a.path)) asked.push_back(std::move(path));
  std::vector<std::string_view> paths(asked.begin(), asked.end());
  auto commands = identity_commands(paths, options.max_command_bytes);
  std::unordered_map<std::string, FileIdentity> identities;
  bool no_stat = false;
  auto ask = [&](const std::vector<std::string>& lines, auto parse) -> Result<void> {
    if (lines.empty()) return {};
    auto answers = phone.shell(lines);
    std::size_t failed = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      if (!answers[i]) {
        if (++failed == answers.size()) return std::unexpected(answers[i].error());
        continue;
      }
      no_stat = no_stat || says_not_found(*answers[i]);
      identities.merge(parse(i, *answers[i]));
    }
    return {};
  };
  if (auto asked = ask(commands, [](std::size_t, std::string_view out) { return parse_identities(out); }); !asked)
    return asked;
  // A phone without stat (Android 5's toolbox) tells the same with ls -l.
  if (identities.empty() && no_stat) {
    const auto listings = listing_commands(paths, options.max_command_bytes);
    std::vector<std::string> lines;
    for (const auto& l : listings) lines.push_back(l.command);
    auto listed = ask(
        lines, [&listings](std::size_t i, std::string_view out) { return parse_listings(out, listings[i].operands); });
    if (!listed) return listed;
  }
  const auto splits = splits_by_folder(identities);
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
    w.base = {.path = app.path, .identity = it->second, .tail = {}, .entries = {}};
    w.budget.stop = options.stopped;
    std::string key_locale = options.locale;
    if (const auto slash = app.path.rfind('/'); slash != std::string::npos) {
      if (const auto found = splits.find(app.path.substr(0, slash)); found != splits.end()) {
        if (auto chosen = choose_language_split(found->second, options.locale)) {
          const std::string& split = found->second[*chosen];
          const FileIdentity& id = identities.at(split);
          w.language = File{.path = split, .identity = id, .tail = {}, .entries = {}};
          // The split's own file is part of what the name comes from.
          key_locale += '\n' + split + '\n' + std::to_string(id.size) + '\n' + std::to_string(id.mtime);
        }
      }
    }
    if (options.cache) {
      w.cache_file = label_cache_file(*options.cache, app, w.base.identity, key_locale);
      if (auto cached = read_cached_label(*w.cache_file)) {
        if ((!cached->name.empty() || !cached->version.empty()) && options.on_label)
          options.on_label(app.package, Label{cached->name, cached->version, ""});
        if (!cached->icon.empty() && options.on_icon) options.on_icon(app.package, cached->icon);
        continue;
      }
    }
    pending.push_back(std::move(w));
  }

  const FetchLimits limits{.max_command_bytes = options.max_command_bytes,
                           .command_output = COMMAND_OUTPUT,
                           .round_output = ROUND_OUTPUT,
                           .piece_output = PIECE_OUTPUT};
  if (pending.empty()) return {};
  const Transfer transfer = phone.transfer();
  RangeFetcher fetcher(transfer == Transfer::raw ? phone.exec : phone.shell, transfer, limits);
  for (std::size_t start = 0; start < pending.size(); start += LABEL_WAVE) {
    if (options.stopped()) return {};
    const std::size_t count = std::min(LABEL_WAVE, pending.size() - start);
    run_wave(fetcher, std::span(pending).subspan(start, count), options);
    if (fetcher.gone()) return std::unexpected(fetcher.error());
  }
  return {};
}

}  // namespace voxtrel::android
