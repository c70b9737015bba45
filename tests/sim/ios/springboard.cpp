// The home-screen service: one PNG per app, with the latency and failures the scenario gives.
#include "sim/ios/faults.hpp"
#include "sim/ios/frames.hpp"
#include "sim/ios/png.hpp"
#include "sim/ios/services.hpp"

namespace voxtrel::sim::ios {

void serve_springboard(Phone& phone, Stream& stream, Context& context) {
  while (Plist request = read_frame(stream)) {
    const auto arrived = std::chrono::steady_clock::now();
    const std::string command = get_string(request.get(), "command").value_or("");
    const std::string id = get_string(request.get(), "bundleId").value_or("");
    context.log.line(phone.config().udid + " springboardservices " + command + (id.empty() ? "" : " " + id));
    Dict reply;
    if (command != "getIconPNGData") {
      reply.text("Error", "UnknownCommand");
      if (!send_frame(stream, reply.get(), phone.form())) return;
      continue;
    }
    IconBehaviour icon = phone.config().icons;
    for (const App& app : phone.apps())
      if (app.bundle_id == id && app.icon) icon = *app.icon;
    if (icon.failure != IconBehaviour::Failure::none && !phone.icon_fails(id, icon.times)) icon.failure = IconBehaviour::Failure::none;
    switch (icon.failure) {
      case IconBehaviour::Failure::drop: break;
      case IconBehaviour::Failure::garbage: break;
      case IconBehaviour::Failure::truncate: reply.data("pngData", icon_png(id)); break;
      case IconBehaviour::Failure::error: reply.text("Error", "InternalError").text("DetailedError", "no icon for " + id); break;
      case IconBehaviour::Failure::missing: break;
      case IconBehaviour::Failure::empty: reply.data("pngData", ""); break;
      // An app the phone does not know still gets the generic icon, as on a phone.
      case IconBehaviour::Failure::none: reply.data("pngData", icon_png(id)); break;
    }
    // The reply leaves `latency` after the request came, however long making it took.
    const auto spent = std::chrono::steady_clock::now() - arrived;
    if (icon.latency > spent && !context.stopper.sleep(icon.latency - spent)) return;
    if (icon.failure == IconBehaviour::Failure::drop) return;
    if (icon.failure == IconBehaviour::Failure::truncate) {
      send_truncated(stream, reply.get(), phone.form());
      return;
    }
    const bool sent = icon.failure == IconBehaviour::Failure::garbage ? send_garbage(stream) : send_frame(stream, reply.get(), phone.form());
    if (!sent) return;
  }
}

}  // namespace voxtrel::sim::ios
