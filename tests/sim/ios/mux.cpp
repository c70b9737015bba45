#include "sim/ios/mux.hpp"

#include "sim/ios/services.hpp"
#include "sim/ios/wire.hpp"

#include <array>

namespace voxtrel::sim::ios {

namespace {

enum Result : std::uint64_t { ok = 0, bad_command = 1, bad_device = 2, connection_refused = 3 };

Plist properties(const DeviceEntry& entry) {
  const auto& config = entry.phone->config();
  Dict props;
  if (entry.connection == Connection::usb) {
    std::string usb_serial = config.udid;
    std::erase(usb_serial, '-');
    props.uint("ConnectionSpeed", 480000000)
        .text("ConnectionType", "USB")
        .uint("DeviceID", entry.device_id)
        .uint("LocationID", 0x14100000u + entry.device_id)
        .uint("ProductID", 0x12a8)
        .text("SerialNumber", config.udid)
        .text("USBSerialNumber", usb_serial);
    return props.release();
  }
  props.text("ConnectionType", "Network").uint("DeviceID", entry.device_id);
  // The tools drop the whole list when a network entry lacks this name.
  props.text("EscapedFullServiceName", "f0:99:b6:3c:1a:" + std::to_string(10 + entry.device_id % 80) + "@fe80::f299:b6ff:fe3c:1a2b._apple-mobdev2._tcp.local.");
  props.uint("InterfaceIndex", 2);
  if (entry.connection == Connection::network) {
    // A BSD sockaddr_in as the Mac's service writes it: length, family, port, address, padding.
    const char address[16] = {16, 2, 0, 0, static_cast<char>(192), static_cast<char>(168), 1, static_cast<char>(20 + entry.device_id % 200)};
    props.data("NetworkAddress", std::string_view(address, sizeof address));
  }
  props.text("SerialNumber", config.udid);
  return props.release();
}

Plist result(std::uint64_t number) {
  Dict reply;
  reply.text("MessageType", "Result").uint("Number", number);
  return reply.release();
}

const DeviceEntry* find_entry(const Directory& directory, std::optional<std::uint64_t> id) {
  for (const auto& entry : directory.entries)
    if (id && entry.device_id == *id) return &entry;
  return nullptr;
}

Phone* find_phone(const Directory& directory, const std::optional<std::string>& udid) {
  for (const auto& entry : directory.entries)
    if (udid && entry.phone->config().udid == *udid) return entry.phone;
  return nullptr;
}

}  // namespace

Plist device_list(const Directory& directory) {
  Plist list(plist_new_array());
  for (const auto& entry : directory.entries) {
    Dict device;
    device.uint("DeviceID", entry.device_id).text("MessageType", "Attached").node("Properties", properties(entry));
    plist_array_append_item(list.get(), device.release().release());
  }
  Dict reply;
  reply.node("DeviceList", std::move(list));
  return reply.release();
}

void serve_mux(Stream& stream, const Directory& directory, Context& context) {
  for (;;) {
    std::array<unsigned char, 16> header_bytes{};
    if (!stream.read_exact(header_bytes.data(), header_bytes.size())) return;
    const MuxHeader header = decode_mux_header(header_bytes);
    const auto length = mux_payload_length(header);
    if (!length) return;
    std::string payload(*length, '\0');
    if (!stream.read_exact(payload.data(), payload.size())) return;
    const auto reply = [&](plist_t message) { return stream.write_all(encode_mux_message(header.tag, serialize(message, PlistForm::xml))); };
    const Plist request = header.type == mux_plist_type ? parse_dict(payload) : nullptr;
    if (!request) {
      // Only the plist protocol is spoken here; the old binary one gets a refusal and the door.
      reply(result(bad_command).get());
      return;
    }
    const std::string type = get_string(request.get(), "MessageType").value_or("");

    if (type == "ListDevices") {
      context.log.line("mux ListDevices");
      if (!reply(device_list(directory).get())) return;
    } else if (type == "Listen") {
      context.log.line("mux Listen");
      if (!reply(result(ok).get())) return;
      for (const auto& entry : directory.entries) {
        Dict attached;
        attached.text("MessageType", "Attached").uint("DeviceID", entry.device_id).node("Properties", properties(entry));
        if (!reply(attached.get())) return;
      }
      // Nothing is ever plugged in or out after the start.
      stream.wait_for_close();
      return;
    } else if (type == "Connect") {
      const DeviceEntry* entry = find_entry(directory, get_uint(request.get(), "DeviceID"));
      const std::uint16_t port = swap_port(get_uint(request.get(), "PortNumber").value_or(0));
      context.log.line("mux Connect " + (entry ? entry->phone->config().udid : "?") + " " + std::to_string(port));
      if (!entry) {
        reply(result(bad_device).get());
        continue;
      }
      Phone& phone = *entry->phone;
      std::optional<std::string> service;
      if (port != lockdown_port && !(service = phone.take_service(port))) {
        if (!reply(result(connection_refused).get())) return;
        continue;
      }
      if (!reply(result(ok).get())) return;
      if (service && phone.config().service_tls) {
        if (auto started = stream.start_tls(phone.tls()); !started) {
          context.log.line(phone.config().udid + " " + *service + " tls-failed " + started.error());
          return;
        }
      }
      if (!service) serve_lockdown(phone, stream, context);
      else if (*service == installation_proxy_name) serve_installation_proxy(phone, stream, context);
      else serve_springboard(phone, stream, context);
      return;
    } else if (type == "ReadPairRecord") {
      const auto udid = get_string(request.get(), "PairRecordID");
      context.log.line("mux ReadPairRecord " + udid.value_or(""));
      const Phone* phone = find_phone(directory, udid);
      const auto record = phone ? phone->pair_record() : std::nullopt;
      if (!record) {
        if (!reply(result(bad_device).get())) return;
        continue;
      }
      Dict answer;
      answer.data("PairRecordData", *record);
      if (!reply(answer.get())) return;
    } else if (type == "ReadBUID") {
      context.log.line("mux ReadBUID");
      Dict answer;
      answer.text("BUID", directory.system_buid);
      if (!reply(answer.get())) return;
    } else if (type == "SavePairRecord" || type == "DeletePairRecord") {
      // Pairing is never finished here, so a saved record is not kept.
      context.log.line("mux " + type);
      if (!reply(result(ok).get())) return;
    } else {
      context.log.line("mux " + (type.empty() ? std::string("?") : type));
      if (!reply(result(bad_command).get())) return;
    }
  }
}

}  // namespace voxtrel::sim::ios
