/*
 * Turns a parsed vector element tree into SVG text appended to a Canvas. draw_vector writes the
 * outer svg element and hands the children to draw_children, which calls draw_path or draw_group
 * for them, and draw_group calls back into draw_children. Attributes reach these as numbers
 * through looked_up, number_of and attribute_number, and path data goes through svg_path. The
 * Canvas carries the shared state: the text so far, the segment allowance, the files and a sticky
 * fatal error. An ordinary error can cost just one path or group, while a fatal one ends the whole
 * drawing.
 */
#include "android/apk/vector.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "android/apk/paint.hpp"
#include "base/hex.hpp"

namespace voxtrel::android::apk {

namespace {

// Commas count as space, so "1,2" and "1 2" read alike.
bool is_space(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// How many numbers one segment of a command takes, or -1 for a character that is no command.
// Setting bit 0x20 folds capitals, so 'M' and 'm' share a case. svg_path relies on the -1 to tell
// commands from numbers.
int params_of(char command) {
  switch (command | 0x20) {
    case 'z': return 0;
    case 'h': case 'v': return 1;
    case 'm': case 'l': case 't': return 2;
    case 's': case 'q': return 4;
    case 'c': return 6;
    case 'a': return 7;
    default: return -1;
  }
}

// One number the way Android's path parser cuts them: a sign starts a new number, and so does
// a second decimal point ("1.5.5" is 1.5 and .5).
std::optional<double> next_number(std::string_view s, std::size_t& at) {
  std::size_t start = at;
  if (at < s.size() && (s[at] == '-' || s[at] == '+')) ++at;
  bool digits = false, dot = false;
  while (at < s.size()) {
    char c = s[at];
    if (c >= '0' && c <= '9') digits = true;
    else if (c == '.' && !dot) dot = true;
    else break;
    ++at;
  }
  // A lone sign or dot is no number. The position has already moved past it, so a caller cannot
  // simply retry; svg_path stops with an error there.
  if (!digits) return std::nullopt;
  // The exponent is taken only when a digit follows, which is checked through e before at moves.
  // "2e3" is read whole as 2000, while "2em" yields 2 and leaves at on the 'e'.
  if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
    std::size_t e = at + 1;
    if (e < s.size() && (s[e] == '-' || s[e] == '+')) ++e;
    if (e < s.size() && s[e] >= '0' && s[e] <= '9') {
      while (e < s.size() && s[e] >= '0' && s[e] <= '9') ++e;
      at = e;
    }
  }
  std::string_view text = s.substr(start, at - start);
  // std::from_chars takes a leading minus but no plus, so "+5" would be refused without this.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A number past float's range is infinite, and so no number here (a plain cast would be
// undefined).
float to_float(double n) {
  if (std::abs(n) > std::numeric_limits<float>::max())
    return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(n < 0 ? -1 : 1));
  return static_cast<float>(n);
}

// Only the front has to be a number: "24dp" gives 24, because the rest is not looked at.
std::optional<double> parse_number_text(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  std::size_t at = 0;
  auto n = next_number(s, at);
  return n;
}

// Resolves an attribute to a Value that number_of can read. Text starting with a number is
// repacked as a FLOAT with its bits in data, the form a typed float has. Other text written in the
// XML comes back unchanged as a STRING, which number_of turns away, whereas a table string that is
// no number is an error here.
Result<Value> looked_up(const xml::Document& doc, const xml::Attribute& a, const Canvas& canvas, std::string_view name) {
  Value v = a.value;
  if (v.is_reference() || v.is_attribute()) {
    if (!canvas.table) return std::unexpected(std::string(name) + ": a reference without a resource table");
    auto r = look_up(canvas, v);
    if (!r) return std::unexpected(std::string(name) + ": " + r.error());
    v = r->value;
    if (v.type == value_type::STRING) {
      // A string from the table: a literal, or a file that is not a number.
      auto s = string_of(*canvas.table, v);
      if (!s) return std::unexpected(std::string(name) + ": " + s.error());
      if (auto n = parse_number_text(*s)) return Value{value_type::FLOAT, std::bit_cast<std::uint32_t>(to_float(*n))};
      return std::unexpected(std::string(name) + " refers to a string, which is not a number");
    }
  } else if (v.type == value_type::STRING) {
    std::string s = xml::text(doc, a);
    if (auto n = parse_number_text(s)) return Value{value_type::FLOAT, std::bit_cast<std::uint32_t>(to_float(*n))};
  }
  return v;
}

std::optional<double> number_of(Value v) {
  double n;
  switch (v.type) {
    case value_type::FLOAT: n = as_float(v.data); break;
    case value_type::DIMENSION:
    case value_type::FRACTION: n = complex_number(v.data); break;
    case value_type::INT_DEC:
    // The data is unsigned, so the cast brings negatives back: 0xFFFFFFFF becomes -1.
    case value_type::INT_HEX: n = static_cast<std::int32_t>(v.data); break;
    case value_type::INT_BOOLEAN: n = v.data ? 1 : 0; break;
    default: return std::nullopt;
  }
  // Stops the infinity that to_float leaves for text such as "1e300", and NaN bits in a typed
  // float, before callers calculate with them.
  if (!std::isfinite(n)) return std::nullopt;
  return n;
}

std::string attr_text(std::string_view name, double value) { return " " + std::string(name) + "=\"" + svg_number(value) + "\""; }

Result<void> draw_children(const xml::Document& doc, const xml::Element& group, Canvas& canvas);

// The path data is parsed first, so its segments stay spent even when a later step, such as an
// unreadable colour, rejects the path. A path with no pathData, or with data that draws nothing,
// succeeds without adding text, and draw_children counts it as drawn.
Result<void> draw_path(const xml::Document& doc, const xml::Element& e, Canvas& canvas) {
  const xml::Attribute* data = xml::find(doc, e, xml::attr::PATH_DATA, "pathData");
  if (!data) return {};
  Box extent;
  auto d = svg_path(xml::text(doc, *data), canvas.segments_left, &extent);
  if (!d) {
    // The segment allowance belongs to the whole icon, so running out is fatal. With segments
    // left, the data itself is malformed and only this path is lost.
    if (canvas.segments_left == 0) return canvas.fail(d.error());
    return std::unexpected(d.error());
  }
  if (d->empty()) return {};
  auto number = [&](std::uint32_t id, std::string_view name, double fallback) {
    return number_attr(doc, e, id, name, canvas).value_or(fallback);
  };
  // Start 0 and end 1 mean the whole path. Other values are refused, since drawing the path in
  // full would show parts meant to be hidden.
  if (number(xml::attr::TRIM_PATH_START, "trimPathStart", 0) != 0 || number(xml::attr::TRIM_PATH_END, "trimPathEnd", 1) != 1)
    return std::unexpected("vector: trimmed paths are not drawn");
  Painting p;
  auto fill = paint_attr(canvas, doc, e, xml::attr::FILL_COLOR, "fillColor");
  if (!fill) return std::unexpected("vector: " + fill.error());
  auto stroke = paint_attr(canvas, doc, e, xml::attr::STROKE_COLOR, "strokeColor");
  if (!stroke) return std::unexpected("vector: " + stroke.error());
  p.fill = std::move(*fill);
  p.fill_opacity = std::clamp(number(xml::attr::FILL_ALPHA, "fillAlpha", 1), 0.0, 1.0);
  p.even_odd = number(xml::attr::FILL_TYPE, "fillType", 0) == 1;
  p.stroke = std::move(*stroke);
  p.stroke_opacity = std::clamp(number(xml::attr::STROKE_ALPHA, "strokeAlpha", 1), 0.0, 1.0);
  p.stroke_width = number(xml::attr::STROKE_WIDTH, "strokeWidth", 0);
  static constexpr const char* CAPS[] = {"butt", "round", "square"};
  static constexpr const char* JOINS[] = {"miter", "round", "bevel"};
  auto cap = static_cast<int>(number(xml::attr::STROKE_LINE_CAP, "strokeLineCap", 0));
  auto join = static_cast<int>(number(xml::attr::STROKE_LINE_JOIN, "strokeLineJoin", 0));
  // Index 0 is SVG's own default and needs no attribute; values outside the table fall back to it
  // too. A strokeLineCap of 1 adds stroke-linecap="round", and joins work the same way.
  if (cap > 0 && cap < 3) p.stroke_style += std::string(" stroke-linecap=\"") + CAPS[cap] + "\"";
  if (join > 0 && join < 3) p.stroke_style += std::string(" stroke-linejoin=\"") + JOINS[join] + "\"";
  double miter = number(xml::attr::STROKE_MITER_LIMIT, "strokeMiterLimit", 4);
  // SVG's default limit is also 4, and it does not allow one below 1, so neither is written.
  if (miter >= 1 && miter != 4) p.stroke_style += attr_text("stroke-miterlimit", miter);
  return draw_painted(canvas, "path d=\"" + *d + "\"", p, extent);
}

// If the children fail, the g opened here stays unclosed in the text. The draw_children that
// called this cuts the text back to before it.
Result<void> draw_group(const xml::Document& doc, const xml::Element& e, Canvas& canvas) {
  auto number = [&](std::uint32_t id, std::string_view name, double fallback) {
    return number_attr(doc, e, id, name, canvas).value_or(fallback);
  };
  double rotation = number(xml::attr::ROTATION, "rotation", 0);
  double px = number(xml::attr::PIVOT_X, "pivotX", 0), py = number(xml::attr::PIVOT_Y, "pivotY", 0);
  double sx = number(xml::attr::SCALE_X, "scaleX", 1), sy = number(xml::attr::SCALE_Y, "scaleY", 1);
  double tx = number(xml::attr::TRANSLATE_X, "translateX", 0), ty = number(xml::attr::TRANSLATE_Y, "translateY", 0);
  // The group's matrix: about the pivot, scale then rotate, then move.
  std::string transform;
  // SVG applies the list from right to left: pivot to the origin, scale, rotate, then back with
  // the move folded in. With pivotX 12, scaleX 2 and translateX 3, x = 13 becomes 1, then 2, then
  // 17. Steps that would change nothing are left out.
  if (tx + px != 0 || ty + py != 0) transform += "translate(" + svg_number(tx + px) + " " + svg_number(ty + py) + ")";
  if (rotation != 0) transform += " rotate(" + svg_number(rotation) + ")";
  if (sx != 1 || sy != 1) transform += " scale(" + svg_number(sx) + " " + svg_number(sy) + ")";
  if (px != 0 || py != 0) transform += " translate(" + svg_number(-px) + " " + svg_number(-py) + ")";
  if (auto r = canvas.add(transform.empty() ? "<g>" : "<g transform=\"" + transform + "\">"); !r) return r;
  if (auto r = draw_children(doc, e, canvas); !r) return r;
  return canvas.add("</g>");
}

// A clip path clips what its group draws after it. A path or group that cannot be drawn is taken
// out of the SVG again and left out; the group fails only when nothing in it draws.
Result<void> draw_children(const xml::Document& doc, const xml::Element& group, Canvas& canvas) {
  int clips = 0;
  std::size_t drawn = 0, failed = 0;
  std::string error;
  for (const auto& child : group.children) {
    // Each path looks its attributes up: a vector of very many ends with the package's budget.
    if (Budget* budget = canvas.target.budget; budget && !budget->spend(1)) return canvas.fail(budget->error());
    std::string kind = doc.name(child);
    if (kind == "clip-path") {
      // Without its clip the rest of the group would draw where it must not: the group fails.
      const xml::Attribute* data = xml::find(doc, child, xml::attr::PATH_DATA, "pathData");
      auto d = svg_path(data ? xml::text(doc, *data) : std::string(), canvas.segments_left);
      if (!d) return canvas.segments_left == 0 ? canvas.fail(d.error()) : std::unexpected(d.error());
      std::string id = canvas.new_id("c");
      // An empty clip becomes "M0 0", which encloses no area, so what follows in the group is
      // hidden. The g opened here stays open around the later siblings, and a second clip nests
      // inside the first, so that only their overlap shows.
      if (auto r = canvas.add("<clipPath id=\"" + id + "\"><path d=\"" + (d->empty() ? std::string("M0 0") : *d) +
                              "\"/></clipPath><g clip-path=\"url(#" + id + ")\">");
          !r)
        return r;
      ++clips;
      continue;
    }
    // Other elements are skipped and count as neither drawn nor failed.
    if (kind != "group" && kind != "path") continue;
    // The length before the child, so that a failure can cut away all it wrote, unclosed groups
    // included. Segments and ids it used are not given back.
    std::size_t mark = canvas.svg.size();
    auto r = kind == "group" ? draw_group(doc, child, canvas) : draw_path(doc, child, canvas);
    if (r) {
      ++drawn;
      continue;
    }
    // A fatal error goes straight up: carrying on would only meet it again at the next add.
    if (!canvas.fatal.empty()) return r;
    canvas.svg.resize(mark);
    ++failed;
    error = r.error();
  }
  // Closes one g per clip. This has to wait until the children are done, or later siblings would
  // escape the clip.
  for (; clips > 0; --clips)
    if (auto r = canvas.add("</g>"); !r) return r;
  // With one path drawn and two failed, the group succeeds and the messages are dropped. With none
  // drawn, the last failure's message is returned. A group with nothing to draw succeeds.
  if (failed > 0 && drawn == 0) return std::unexpected(error);
  return {};
}

}  // namespace

// Appends the text whole or not at all; reaching MAX_SVG_BYTES exactly still fits. Once fatal is
// set, further calls just return it.
Result<void> Canvas::add(std::string_view text) {
  if (!fatal.empty()) return std::unexpected(fatal);
  if (svg.size() + text.size() > MAX_SVG_BYTES) return fail("the icon's SVG grows too large");
  svg += text;
  return {};
}

std::unexpected<std::string> Canvas::fail(std::string message) {
  // The first message is kept, so later failures still report the original cause.
  if (fatal.empty()) fatal = std::move(message);
  return std::unexpected(fatal);
}

Result<std::optional<Bytes>> Canvas::file(const std::string& path) {
  if (!fatal.empty()) return std::unexpected(fatal);
  // A path is counted once, so asking again for a known file passes even when the limit is
  // reached.
  if (std::find(used.begin(), used.end(), path) == used.end()) {
    if (used.size() >= MAX_ICON_FILES) return fail("icon: refers to too many files");
    used.push_back(path);
  }
  // Without a file map the iterator is only a placeholder: the next test checks files first and
  // never compares it.
  auto it = files ? files->find(path) : Files::const_iterator{};
  if (!files || it == files->end()) {
    if (std::find(needs.begin(), needs.end(), path) == needs.end()) needs.push_back(path);
    return std::optional<Bytes>{};
  }
  return std::optional<Bytes>{Bytes(it->second)};
}

Result<const xml::Document*> Canvas::document(const std::string& path) {
  // Only parsed documents are kept. A file not fetched yet, or one that failed to parse, is tried
  // again on the next call.
  if (auto it = documents.find(path); it != documents.end()) return &it->second;
  auto bytes = file(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return nullptr;
  auto doc = xml::read(**bytes);
  if (!doc) return std::unexpected("icon " + path + ": " + doc.error());
  // std::map does not move its entries, so pointers handed out earlier still hold after more
  // documents are added.
  return &documents.emplace(path, std::move(*doc)).first->second;
}

std::string svg_number(double n) {
  if (!std::isfinite(n)) n = 0;
  if (n == 0) return "0";  // no "-0"
  // Out of float's range the cast is undefined: the largest float stands for anything bigger.
  constexpr double LARGEST = std::numeric_limits<float>::max();
  n = std::clamp(n, -LARGEST, LARGEST);
  char buffer[32];
  // Narrowing to float gives the shortest text that reads back as the same float: 0.1f widened to
  // double is 0.10000000149..., yet prints as "0.1".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(n));
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

std::string svg_colour(std::uint32_t argb) { return "#" + hex_digits(argb, 6); }

std::optional<std::uint32_t> parse_colour_text(std::string_view s) {
  if (!s.starts_with('#')) return std::nullopt;
  s.remove_prefix(1);
  std::uint32_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    // More than eight digits push the first ones out of the 32 bits, but the length switch below
    // refuses such strings anyway.
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  // Repeats a digit to fill a byte: "#f80" gives v = 0xF80, whose digits become FF, 88 and 00, so
  // the result is 0xFFFF8800. Forms without alpha digits are made opaque.
  auto twice = [](std::uint32_t nibble) { return nibble << 4 | nibble; };
  switch (s.size()) {
    case 3:
      return 0xFF000000u | twice(v >> 8 & 0xF) << 16 | twice(v >> 4 & 0xF) << 8 | twice(v & 0xF);
    case 4:
      return twice(v >> 12 & 0xF) << 24 | twice(v >> 8 & 0xF) << 16 | twice(v >> 4 & 0xF) << 8 | twice(v & 0xF);
    case 6:
      return 0xFF000000u | v;
    case 8:
      return v;
    default:
      return std::nullopt;
  }
}

// Works one command at a time: the letter is stored, its numbers gather in a list, and the next
// letter or the end of the text makes flush write them out. "m1 2 3 4" comes out as "m1 2l3 4".
// Segments taken before an error stay spent, and extent is set only on success.
Result<std::string> svg_path(std::string_view s, std::size_t& segments_left, Box* extent) {
  std::string out;
  char command = 0;
  bool started = false;
  std::size_t at = 0;
  std::vector<double> numbers;
  // Where the pen is, for the extent: every end and control point is inside it, and an arc
  // stays within its diameter (or its chord, when its radii are too small) of its ends.
  double x = 0, y = 0, start_x = 0, start_y = 0, control_x = 0, control_y = 0;
  char previous = 0;
  bool any = false;
  Box box;
  auto include = [&](double px, double py, double reach = 0) {
    // The first point sets the box, so the origin lies inside only if the path reaches it.
    if (!any) box = {px, py, px, py};
    any = true;
    box.x0 = std::min(box.x0, px - reach);
    box.y0 = std::min(box.y0, py - reach);
    box.x1 = std::max(box.x1, px + reach);
    box.y1 = std::max(box.y1, py + reach);
  };
  // Follows the pen through one segment. v holds as many numbers as params_of gives for the
  // letter, and is null for a close. The pen and previous change only after the switch, because
  // the cases need the segment's starting point and the command before it.
  auto track = [&](char letter, const double* v) {
    bool rel = letter >= 'a';
    char u = static_cast<char>(letter | 0x20);
    auto point = [&](double px, double py) { return rel ? std::pair{x + px, y + py} : std::pair{px, py}; };
    std::pair<double, double> end{x, y};
    switch (u) {
      case 'm':
        end = point(v[0], v[1]);
        start_x = end.first;
        start_y = end.second;
        include(end.first, end.second);
        break;
      case 'l':
        end = point(v[0], v[1]);
        include(end.first, end.second);
        break;
      case 'h':
        end = {rel ? x + v[0] : v[0], y};
        include(end.first, end.second);
        break;
      case 'v':
        end = {x, rel ? y + v[0] : v[0]};
        include(end.first, end.second);
        break;
      case 'c': {
        auto c1 = point(v[0], v[1]), c2 = point(v[2], v[3]);
        end = point(v[4], v[5]);
        include(c1.first, c1.second);
        include(c2.first, c2.second);
        include(end.first, end.second);
        control_x = c2.first;
        control_y = c2.second;
        break;
      }
      case 's': {
        bool after_cubic = previous == 'c' || previous == 's';
        // The first control point is the previous one mirrored through the pen: pen at 10 and
        // control at 8 give 12. After a command other than c or s the stored control does not
        // apply, and the pen itself stands in.
        include(after_cubic ? 2 * x - control_x : x, after_cubic ? 2 * y - control_y : y);
        auto c2 = point(v[0], v[1]);
        end = point(v[2], v[3]);
        include(c2.first, c2.second);
        include(end.first, end.second);
        control_x = c2.first;
        control_y = c2.second;
        break;
      }
      case 'q': {
        auto c = point(v[0], v[1]);
        end = point(v[2], v[3]);
        include(c.first, c.second);
        include(end.first, end.second);
        control_x = c.first;
        control_y = c.second;
        break;
      }
      case 't': {
        bool after_quad = previous == 'q' || previous == 't';
        double cx = after_quad ? 2 * x - control_x : x, cy = after_quad ? 2 * y - control_y : y;
        end = point(v[0], v[1]);
        include(cx, cy);
        include(end.first, end.second);
        // The mirrored point is kept although the path never spells it out, because a following t
        // mirrors it again.
        control_x = cx;
        control_y = cy;
        break;
      }
      case 'a': {
        end = point(v[5], v[6]);
        // An arc with radii 5 from (0,0) to (10,0) has a reach of 10, so the box runs from -10 to
        // 20 across and -10 to 10 down, looser than the curve itself.
        double reach =
            std::max(2 * std::max(std::abs(v[0]), std::abs(v[1])), std::hypot(end.first - x, end.second - y));
        include(x, y, reach);
        include(end.first, end.second, reach);
        break;
      }
      case 'z':
        // A close puts the pen back at the subpath's start, from which a following relative
        // command counts. That point is already in the box.
        end = {start_x, start_y};
        break;
      default:
        break;
    }
    x = end.first;
    y = end.second;
    previous = u;
  };
  auto flush = [&]() -> Result<void> {
    if (command == 0) return {};
    int n = params_of(command);
    if (n == 0) {
      if (!numbers.empty()) return std::unexpected("path data: numbers after a close");
      if (segments_left == 0) return std::unexpected("path data: too many segments");
      --segments_left;
      if (!started) {
        out += "M0 0";
        include(0, 0);
      }
      started = true;
      out += command;
      track(command, nullptr);
      return {};
    }
    // "L1 2 3" leaves one number over and fails the whole path. A letter with no numbers passes
    // and writes nothing.
    if (numbers.size() % static_cast<std::size_t>(n) != 0)
      return std::unexpected(std::string("path data: the numbers do not fit command ") + command);
    for (std::size_t i = 0; i < numbers.size(); i += static_cast<std::size_t>(n)) {
      if (segments_left == 0) return std::unexpected("path data: too many segments");
      --segments_left;
      char letter = command;
      // Pairs after a move are lines, as in SVG; writing them as such keeps it explicit.
      if (i > 0 && (command | 0x20) == 'm') letter = command == 'm' ? 'l' : 'L';
      // SVG path data must begin with a move, so "L5 5" becomes "M0 0L5 5", and the origin joins
      // the box.
      if (!started && (letter | 0x20) != 'm') {
        out += "M0 0";
        include(0, 0);
      }
      started = true;
      out += letter;
      for (int k = 0; k < n; ++k) {
        double v = numbers[i + static_cast<std::size_t>(k)];
        // SVG accepts only 0 or 1 as arc flags, so another nonzero value such as 2 is written as
        // 1.
        if ((letter | 0x20) == 'a' && (k == 3 || k == 4)) v = v != 0 ? 1 : 0;
        if (k > 0) out += ' ';
        out += svg_number(v);
      }
      // Takes the rewritten letter: treating later pairs as moves would shift the subpath's start
      // and send a close to the wrong point.
      track(letter, &numbers[i]);
    }
    numbers.clear();
    return {};
  };
  while (at < s.size()) {
    char c = s[at];
    if (is_space(c)) {
      ++at;
    } else if (params_of(c) >= 0) {
      // The gathered numbers belong to the previous letter, so they are written before command
      // changes.
      if (auto r = flush(); !r) return std::unexpected(r.error());
      command = c;
      ++at;
    } else {
      auto n = next_number(s, at);
      if (!n) return std::unexpected("path data: unexpected character at " + std::to_string(at));
      if (command == 0) return std::unexpected("path data: numbers before the first command");
      // flush empties the list at each command, so this bounds one long run of numbers. Seven is
      // the most a segment takes, for an arc.
      if (numbers.size() >= 7 * MAX_PATH_SEGMENTS) return std::unexpected("path data: too many numbers");
      numbers.push_back(*n);
    }
  }
  // The last command has no letter after it to trigger its writing.
  if (auto r = flush(); !r) return std::unexpected(r.error());
  if (extent) *extent = box;
  return out;
}

std::optional<Number> attribute_number(const xml::Document& doc, const xml::Attribute& a, const Canvas& canvas) {
  auto v = looked_up(doc, a, canvas, doc.string(a.name));
  if (!v) return std::nullopt;
  auto n = number_of(*v);
  if (!n) return std::nullopt;
  Number out{*n};
  // The low four bits of the data hold the unit; for a fraction, 1 there marks a share of the
  // parent.
  if (v->type == value_type::FRACTION) {
    out.fraction = true;
    out.parent = (v->data & 0xF) == 1;
  } else if (v->type == value_type::DIMENSION) {
    out.unit = static_cast<std::uint8_t>(v->data & 0xF);
  }
  return out;
}

// A missing attribute and one that cannot be read both give nullopt, so callers fall back to their
// default for either. The unit is dropped.
std::optional<double> number_attr(const xml::Document& doc, const xml::Element& e, std::uint32_t id, std::string_view name,
                                  const Canvas& canvas) {
  const xml::Attribute* a = xml::find(doc, e, id, name);
  if (!a) return std::nullopt;
  auto n = attribute_number(doc, *a, canvas);
  if (!n) return std::nullopt;
  return n->value;
}

std::optional<double> dimension_attr(const xml::Document& doc, const xml::Element& e, std::uint32_t id,
                                     std::string_view name, const Canvas& canvas, double whole) {
  const xml::Attribute* a = xml::find(doc, e, id, name);
  if (!a) return std::nullopt;
  auto n = attribute_number(doc, *a, canvas);
  if (!n) return std::nullopt;
  // A share of 0.25 with whole at 108 gives 27; with the default whole of 0 it gives 0.
  if (n->fraction) return n->value * whole;
  // TypedValue.applyDimension's units, as dp of the density drawn at.
  double density = canvas.target.density ? canvas.target.density : DENSITY_MEDIUM;
  // An inch is DENSITY_MEDIUM dp, a point 1/72 of that and a millimetre 1/25.4. At twice
  // DENSITY_MEDIUM, 48 px come to 24 dp. Scaled pixels take the default and count as dp, with no
  // font scale.
  switch (n->unit) {
    case 0:
      return n->value * DENSITY_MEDIUM / density;
    case 3:
      return n->value * DENSITY_MEDIUM / 72;
    case 4:
      return n->value * DENSITY_MEDIUM;
    case 5:
      return n->value * DENSITY_MEDIUM / 25.4;
    default:
      return n->value;
  }
}

Result<Size> vector_size(const xml::Document& doc, const xml::Element& vector) {
  // This canvas has no resource table, so a width or height given by reference reads as missing
  // and ends in "no size".
  Canvas none;
  auto w = number_attr(doc, vector, xml::attr::WIDTH, "width", none);
  auto h = number_attr(doc, vector, xml::attr::HEIGHT, "height", none);
  if (!w || !h || *w <= 0 || *h <= 0) return std::unexpected("vector: no size");
  return Size{*w, *h};
}

// The viewBox lets children draw in viewport units, and each axis is scaled on its own: a 24 by 24
// viewport in a 48 by 24 box is doubled across only. The size, alpha and tint are read before the
// first add, so a bad viewport or tint adds no text.
Result<void> draw_vector(const xml::Document& doc, const xml::Element& vector, double width, double height, Canvas& canvas) {
  auto vw = number_attr(doc, vector, xml::attr::VIEWPORT_WIDTH, "viewportWidth", canvas);
  auto vh = number_attr(doc, vector, xml::attr::VIEWPORT_HEIGHT, "viewportHeight", canvas);
  if (!vw || !vh || *vw <= 0 || *vh <= 0) return std::unexpected("vector: no viewport");
  double alpha = std::clamp(number_attr(doc, vector, xml::attr::ALPHA, "alpha", canvas).value_or(1), 0.0, 1.0);
  auto tint = colour_attr(canvas, doc, vector, xml::attr::TINT, "tint");
  if (!tint) return std::unexpected("vector: " + tint.error());
  std::string open = "<svg" + attr_text("width", width) + attr_text("height", height) + " viewBox=\"0 0 " + svg_number(*vw) + " " +
                     svg_number(*vh) + "\" preserveAspectRatio=\"none\" overflow=\"hidden\"><g";
  if (alpha < 1) open += attr_text("opacity", alpha);
  if (*tint) {
    // A tint paints everything drawn in its colour, keeping the drawn shapes' coverage.
    std::string id = canvas.new_id("t");
    // The flood fills the area with the tint, and feComposite, whose first input defaults to that
    // flood, keeps it only where the source has coverage. A tint alpha of 0x80 gives an opacity of
    // 128/255, about 0.502.
    std::string filter = "<filter id=\"" + id + "\"><feFlood flood-color=\"" + svg_colour(**tint) + "\"" +
                         attr_text("flood-opacity", (**tint >> 24) / 255.0) + "/><feComposite in2=\"SourceGraphic\" operator=\"in\"/></filter>";
    open = filter + open + " filter=\"url(#" + id + ")\"";
  }
  open += ">";
  if (auto r = canvas.add(open); !r) return r;
  if (auto r = draw_children(doc, vector, canvas); !r) return r;
  return canvas.add("</g></svg>");
}

}  // namespace voxtrel::android::apk
