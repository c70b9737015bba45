/*
 * Plays a phone behind a usbfs node by answering each ioctl a client makes on it. `on_ioctl` takes
 * `mutex_`, runs `progress`, dispatches through `handle`, then runs `progress` again, so queued
 * transfers move only when some client makes a call. A submitted URB waits in `reads_`, `writes_`
 * or `idle_`, or ends at once; `finish` then moves it to its owner's `done` list, where `reap`
 * hands it back. `description` must be loaded into the testbed before `attach` serves the node,
 * and `detach` must come before the testbed goes.
 */
#include "sim/usb/usbfs.hpp"

#include "sim/usb/descriptors.hpp"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace voxtrel::sim::usb {

namespace {

// What the kernel lets one usbfs user have in flight (usbfs_memory_mb's default), and a cap on
// how many transfers, so a runaway host cannot make us hold without end.
constexpr std::size_t max_bytes_in_flight = 16 * 1024 * 1024;
// Counts URBs until they are reaped, not until they end, so a host that submits without reaping
// runs into it too.
constexpr std::size_t max_urbs_in_flight = 1024;
// How long a RELEASEINTERFACE may wait for its transfers to be reaped.
constexpr unsigned release_wait_ms = 250;

// Reading this sysctl for writing is refused with EACCES even to root, which a file mode is not.
constexpr const char* refused_node = "/proc/sys/kernel/ostype";

// Writes two digits a byte, high half first: 0x1f becomes "1F". The loop variable is unsigned
// because a negative char would index before the table.
std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";  // umockdev reads upper case only
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Attribute records end at a newline, so a quote, backslash or control character in a phone's
// string must be escaped before it goes into one. GLib allocates the result, hence the copy and
// the g_free.
std::string escaped(const std::string& text) {
  gchar* escaped = g_strescape(text.c_str(), nullptr);
  std::string out = escaped;
  g_free(escaped);
  return out;
}

std::string three_digits(unsigned n) {
  char text[8];
  std::snprintf(text, sizeof text, "%03u", n);
  return text;
}

std::string four_hex(unsigned n) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", n);
  return text;
}

// Follows the pointer stored at `offset` in `data` and fetches `length` bytes of the client's
// memory from there. Gives null with `error` filled on failure; a null result without a GError
// gets a message of its own, so callers can always print one.
GPtr<UMockdevIoctlData> resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length, std::string& error) {
  GError* failure = nullptr;
  GPtr<UMockdevIoctlData> resolved(umockdev_ioctl_data_resolve(data, offset, length, &failure));
  if (failure) {
    error = failure->message;
    g_error_free(failure);
    return nullptr;
  }
  if (!resolved) error = "cannot read the client's memory";
  return resolved;
}

// Gives a zeroed value when the data is null or too short, so callers need no check of their own.
// Copying with memcpy avoids any demand on the alignment of the bytes.
template <class T>
T value_at(UMockdevIoctlData* data, std::size_t offset = 0) {
  T value{};
  if (data && data->data && offset + sizeof(T) <= static_cast<std::size_t>(data->data_len)) std::memcpy(&value, data->data + offset, sizeof(T));
  return value;
}

// A view into the fetched copy of the client's struct, not a new copy: what is written through it
// is what the client later sees in its URB.
usbdevfs_urb* fields(const GPtr<UMockdevIoctlData>& urb) { return reinterpret_cast<usbdevfs_urb*>(urb->data); }

}  // namespace

// `device_` is built from the member `setup_`, since the parameter has been moved from by then.
// `events_` is declared before `device_`, so the stream exists when the callback is made, but it
// opens only in the body: anything reported earlier is dropped.
UsbPhone::UsbPhone(PhoneSetup setup, unsigned bus, unsigned address, GMainContext* timers)
    : setup_(std::move(setup)),
      bus_(bus),
      address_(address),
      timers_(timers),
      device_(setup_.device, setup_.state, [this](std::string_view what) { event(what); }),
      link_(device_) {
  if (!setup_.events.empty()) events_.open(setup_.events, std::ios::app);
}

UsbPhone::~UsbPhone() { detach(); }

std::string UsbPhone::devnode() const { return "/dev/bus/usb/" + three_digits(bus_) + "/" + three_digits(address_); }

// Builds the record from the same setup that `control` answers from, so what sysfs shows and what
// the device itself says agree. For bus 1, address 2 the name is "1-1" and the node
// "/dev/bus/usb/001/002".
std::string UsbPhone::description() const {
  // Port N has address N + 1: the sysfs names sort, and so enumerate, in address order.
  const std::string name = std::to_string(bus_) + "-" + std::to_string(address_ - 1);
  const std::string descriptors = device_descriptor(setup_) + config_descriptor(setup_);
  const std::string ids = four_hex(setup_.vendor) + "/" + four_hex(setup_.product);
  std::string out;
  out += "P: /devices/pci0000:00/0000:00:14.0/usb" + std::to_string(bus_) + "/" + name + "\n";
  // Dropping the first five characters strips "/dev/", as this record names the node relative to
  // it. The descriptors are the node's content, which a host can read without any ioctl.
  out += "N: " + devnode().substr(5) + "=" + hex(descriptors) + "\n";
  out += "E: DEVNAME=" + devnode() + "\n";
  out += "E: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\nE: TYPE=0/0/0\n";
  char product[32];
  std::snprintf(product, sizeof product, "%x/%x/440", setup_.vendor, setup_.product);
  out += "E: PRODUCT=" + std::string(product) + "\n";
  out += "E: BUSNUM=" + three_digits(bus_) + "\nE: DEVNUM=" + three_digits(address_) + "\n";
  // Each bus gets 128 minors, counted from zero: bus 1, address 2 gives 1, and bus 2, address 1
  // gives 128.
  out += "E: MAJOR=189\nE: MINOR=" + std::to_string((bus_ - 1) * 128 + address_ - 1) + "\n";
  out += "E: ID_VENDOR_ID=" + four_hex(setup_.vendor) + "\nE: ID_MODEL_ID=" + four_hex(setup_.product) + "\n";
  // Each attribute value ends in a backslash and an n, the escaped newline that sysfs values
  // carry; the real newline after it ends the record.
  out += "A: busnum=" + std::to_string(bus_) + "\\n\n";
  out += "A: devnum=" + std::to_string(address_) + "\\n\n";
  out += "A: devpath=" + std::to_string(address_ - 1) + "\\n\n";
  out += "A: speed=" + speed(setup_) + "\\n\n";
  out += "A: idVendor=" + four_hex(setup_.vendor) + "\\n\nA: idProduct=" + four_hex(setup_.product) + "\\n\n";
  out += "A: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\n";
  out += "A: bNumInterfaces= " + std::to_string(has_adb(setup_) ? 2 : 1) + "\\n\n";
  // At SuperSpeed this field is an exponent, so 9 means 512 bytes; at the lower speeds it is the
  // size itself.
  out += "A: bDeviceClass=00\\n\nA: bMaxPacketSize0=" + std::to_string(setup_.max_packet == 1024 ? 9 : 64) + "\\n\n";
  out += "A: maxchild=0\\n\n";
  // The kernel shows the strings it could read when the phone was plugged in.
  if (!setup_.strings_fail) {
    if (setup_.manufacturer) out += "A: manufacturer=" + escaped(*setup_.manufacturer) + "\\n\n";
    if (setup_.product_name) out += "A: product=" + escaped(*setup_.product_name) + "\\n\n";
    if (setup_.serial) out += "A: serial=" + escaped(*setup_.serial) + "\\n\n";
  }
  out += "H: descriptors=" + hex(descriptors) + "\n";
  return out;
}

// An empty string means success. The signals carry a bare `this`, so the phone has to stay where
// it is until `detach` disconnects them.
std::string UsbPhone::attach(UMockdevTestbed* testbed) {
  if (setup_.open_denied) {
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    // The leading slash goes because joining an absolute path would discard the testbed's root and
    // point at the real /dev.
    const std::filesystem::path node = std::filesystem::path(root) / devnode().substr(1);
    g_free(root);
    std::error_code error;
    std::filesystem::remove(node, error);
    // This call overwrites `error`, so a failed removal counts only if the link cannot be made
    // either. No handler is attached on this path, as opening never succeeds.
    std::filesystem::create_symlink(refused_node, node, error);
    return error ? "cannot make " + node.string() + " refuse opening: " + error.message() : "";
  }
  handler_.reset(umockdev_ioctl_base_new());
  g_signal_connect(handler_.get(), "handle-ioctl", G_CALLBACK(on_ioctl), this);
  g_signal_connect(handler_.get(), "client-connected", G_CALLBACK(on_connected), this);
  g_signal_connect(handler_.get(), "client-vanished", G_CALLBACK(on_vanished), this);
  GError* failure = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed, devnode().c_str(), handler_.get(), &failure)) {
    std::string message = failure ? failure->message : "unknown error";
    if (failure) g_error_free(failure);
    return "cannot serve " + devnode() + ": " + message;
  }
  return "";
}

// Signals go first so that no new ioctl arrives, then timers, which hold a bare pointer to this
// phone, and only then the clients that own them. A second call finds nothing left to do, so the
// destructor may follow an explicit call.
void UsbPhone::detach() {
  std::lock_guard lock(mutex_);
  if (handler_) g_signal_handlers_disconnect_by_data(handler_.get(), this);
  for (auto& [_, client] : clients_) drop_timer(client);
  reads_.clear();
  writes_.clear();
  idle_.clear();
  clients_.clear();
}

void UsbPhone::event(std::string_view what) {
  if (!events_.is_open()) return;
  // One word a line: the session's "disconnection REASON" keeps its first word.
  events_ << what.substr(0, what.find(' ')) << '\n' << std::flush;
}

// Returning TRUE tells umockdev that the request is taken care of, even when its answer comes
// later.
gboolean UsbPhone::on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto& phone = *static_cast<UsbPhone*>(self);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  // Declared outside the locked block so that the answer goes out without the mutex, while `keep`
  // still holds the client's memory until after it is sent.
  Reply reply;
  {
    std::lock_guard lock(phone.mutex_);
    // Before the request, so that a reap finds what has become ready since the last call; the
    // second run lets a transfer just submitted move at once.
    phone.progress();
    reply = phone.handle(client, request, umockdev_ioctl_client_get_arg(client));
    phone.progress();
    // A waiting release is due once this request has emptied the `done` list. The client is looked
    // up again because the map is the only record of who is still there.
    if (const auto it = phone.clients_.find(client); it != phone.clients_.end() && it->second.release_timer && it->second.done.empty())
      phone.answer_release(it->second);
  }
  if (reply.deferred) return TRUE;
  umockdev_ioctl_client_complete(client, reply.result, reply.error);
  return TRUE;
}

void UsbPhone::on_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto& phone = *static_cast<UsbPhone*>(self);
  std::lock_guard lock(phone.mutex_);
  // The reference keeps the object alive while its address serves as the key in `clients_`,
  // `claims_` and the queues.
  phone.clients_[client].client.reset(static_cast<UMockdevIoctlClient*>(g_object_ref(client)));
  phone.event("opened");
}

// Everything that names the client by its bare pointer has to go here: queued URBs, claims and the
// timer. The timer is dropped before the entry is erased, since the entry holds the only pointer
// to it.
void UsbPhone::on_vanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto& phone = *static_cast<UsbPhone*>(self);
  std::lock_guard lock(phone.mutex_);
  for (auto* queue : {&phone.reads_, &phone.writes_, &phone.idle_})
    std::erase_if(*queue, [client](const Urb& urb) { return urb.owner == client; });
  // Closing the node gives up its interfaces, as the kernel does.
  for (auto it = phone.claims_.begin(); it != phone.claims_.end();) {
    if (it->second != client) {
      ++it;
      continue;
    }
    if (it->first == Layout::adb_interface) phone.event("released");
    it = phone.claims_.erase(it);
  }
  if (const auto it = phone.clients_.find(client); it != phone.clients_.end()) drop_timer(it->second);
  phone.clients_.erase(client);
  phone.event("closed");  // umockdev 0.17 seldom tells: tests should not count on it
}

// Also registers the client, in case its first ioctl comes without a connect signal. Results
// follow the system call: -1 with an errno, or a value of zero or more.
UsbPhone::Reply UsbPhone::handle(UMockdevIoctlClient* owner, unsigned long request, UMockdevIoctlData* arg) {
  Client& client = clients_[owner];
  if (!client.client) client.client.reset(static_cast<UMockdevIoctlClient*>(g_object_ref(owner)));
  std::string error;
  // Most requests point at a small struct or number; read it when there is one.
  const std::size_t size = _IOC_SIZE(request);
  GPtr<UMockdevIoctlData> data;
  if (size > 0 && request != USBDEVFS_SUBMITURB && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY) {
    data = resolve(arg, 0, size, error);
    if (!data) {
      std::cerr << "voxtrel-usb-phones: " << devnode() << ": ioctl " << std::hex << request << std::dec << ": " << error << "\n";
      return {-1, EFAULT};
    }
  }
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      // One URB per transfer, whatever its size, as on current kernels.
      const std::uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                 USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
      std::memcpy(data->data, &caps, sizeof caps);
      return {};
    }
    case USBDEVFS_SUBMITURB: return client.unplugged ? Reply{-1, ENODEV} : submit(client, owner, arg);
    case USBDEVFS_REAPURB:  // nothing here blocks: a host that waits polls, as libusb does
    case USBDEVFS_REAPURBNDELAY: return reap(client, arg);
    case USBDEVFS_DISCARDURB: return discard(owner, arg);
    case USBDEVFS_CLAIMINTERFACE: return claim(owner, value_at<unsigned>(data.get()));
    // Only the interface number is used; the flags and driver name make no difference when no
    // driver is ever bound.
    case USBDEVFS_DISCONNECT_CLAIM: return claim(owner, value_at<unsigned>(data.get(), offsetof(usbdevfs_disconnect_claim, interface)));
    case USBDEVFS_RELEASEINTERFACE: return release(client, owner, value_at<unsigned>(data.get()));
    // Interfaces have only their default setting, so choosing alternate 0 succeeds without doing
    // anything and others are refused.
    case USBDEVFS_SETINTERFACE: {
      const auto set = value_at<usbdevfs_setinterface>(data.get());
      if (!has_interface(setup_, set.interface) || set.altsetting != 0) return {-1, EINVAL};
      return {};
    }
    case USBDEVFS_SETCONFIGURATION: {
      // Configuration 1 is the only one; 0 and -1 ask for none. All three are accepted and leave
      // the state as it was.
      const int value = value_at<int>(data.get());
      return value == 1 || value == 0 || value == -1 ? Reply{} : Reply{-1, EINVAL};
    }
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
      return has_endpoint(setup_, static_cast<std::uint8_t>(value_at<unsigned>(data.get()))) ? Reply{} : Reply{-1, ENOENT};
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL: return {-1, ENODATA};  // no kernel driver is bound to any interface
    case USBDEVFS_CONNECTINFO: {
      const usbdevfs_connectinfo info{address_, 0};
      std::memcpy(data->data, &info, sizeof info);
      return {};
    }
    // The speed is the call's return value, in the kernel's numbering: 2 is full, 3 high and 5
    // super speed, told apart by the bulk packet size.
    case USBDEVFS_GET_SPEED: return {setup_.max_packet == 64 ? 2 : setup_.max_packet == 512 ? 3 : 5, 0};
    case USBDEVFS_RESET:
      // Only the link starts over: claims and queued transfers stay as they are.
      link_.reset();
      event("reset");
      return {};
    case USBDEVFS_CONTROL: {
      const auto transfer = value_at<usbdevfs_ctrltransfer>(data.get());
      // Rebuilds the eight bytes of a setup packet so that `control` serves this ioctl and control
      // URBs alike. It reads the low byte first, which is how a little-endian host stores these
      // fields.
      unsigned char setup[8] = {transfer.bRequestType, transfer.bRequest};
      std::memcpy(setup + 2, &transfer.wValue, 2);
      std::memcpy(setup + 4, &transfer.wIndex, 2);
      std::memcpy(setup + 6, &transfer.wLength, 2);
      GPtr<UMockdevIoctlData> buffer;
      if (transfer.wLength) {
        buffer = resolve(data.get(), offsetof(usbdevfs_ctrltransfer, data), transfer.wLength, error);
        if (!buffer) return {-1, EFAULT};
      }
      const auto [status, actual] = control(setup, buffer ? buffer->data : nullptr, transfer.wLength);
      // A stall comes back as -EPIPE and turns into -1 with EPIPE; an 18-byte descriptor turns
      // into 18 with no error.
      Reply reply{status ? -1 : static_cast<long>(actual), -status};
      reply.keep.push_back(std::move(buffer));
      reply.keep.push_back(std::move(data));
      return reply;
    }
    case USBDEVFS_DROP_PRIVILEGES:
    case USBDEVFS_FORBID_SUSPEND:
    case USBDEVFS_ALLOW_SUSPEND: return {};
    default:
      // Each unknown request is printed once, and no more than 64 of them, so a polling host
      // cannot flood the log. The answer is the same either way.
      if (std::ranges::find(reported_, request) == reported_.end() && reported_.size() < 64) {
        reported_.push_back(request);
        std::cerr << "voxtrel-usb-phones: " << devnode() << ": ioctl " << std::hex << request << std::dec << " is not simulated\n";
      }
      return {-1, ENOTTY};
  }
}

// Returning success means only that the URB was accepted; how it went shows when it is reaped.
// Every refusal comes before the counters are raised, so only accepted URBs count and `reap` can
// undo exactly that.
UsbPhone::Reply UsbPhone::submit(Client& client, UMockdevIoctlClient* owner, UMockdevIoctlData* arg) {
  std::string error;
  GPtr<UMockdevIoctlData> urb = resolve(arg, 0, sizeof(usbdevfs_urb), error);
  if (!urb) {
    std::cerr << "voxtrel-usb-phones: " << devnode() << ": SUBMITURB: " << error << "\n";
    return {-1, EFAULT};
  }
  const usbdevfs_urb request = value_at<usbdevfs_urb>(urb.get());
  if (request.buffer_length < 0) return {-1, EINVAL};
  const auto length = static_cast<std::size_t>(request.buffer_length);
  // Comparing with the room left avoids a sum that could overflow, and the min keeps the
  // subtraction from going below zero. With 12 MiB in flight 4 MiB are left, so a 5 MiB transfer
  // is refused.
  if (client.urbs >= max_urbs_in_flight || length > max_bytes_in_flight - std::min(client.bytes, max_bytes_in_flight)) return {-1, ENOMEM};
  const bool in = request.endpoint & 0x80;
  switch (request.type) {
    case USBDEVFS_URB_TYPE_CONTROL:
      // Endpoint 0 is accepted in either direction, and the buffer must hold at least the setup
      // packet that `control` will read.
      if ((request.endpoint & 0x7f) != 0 || length < 8) return {-1, EINVAL};
      break;
    case USBDEVFS_URB_TYPE_BULK:
    case USBDEVFS_URB_TYPE_INTERRUPT:
      if (!has_endpoint(setup_, request.endpoint)) return {-1, ENOENT};
      break;
    default: return {-1, EINVAL};  // no isochronous endpoints here
  }
  GPtr<UMockdevIoctlData> buffer;
  if (length) {
    buffer = resolve(urb.get(), offsetof(usbdevfs_urb, buffer), length, error);
    if (!buffer) {
      std::cerr << "voxtrel-usb-phones: " << devnode() << ": SUBMITURB buffer: " << error << "\n";
      return {-1, EFAULT};
    }
  }
  ++client.urbs;
  client.bytes += length;
  Urb entry{owner, std::move(urb), std::move(buffer), length, request.endpoint};
  if (request.type == USBDEVFS_URB_TYPE_CONTROL) {
    unsigned char* bytes = entry.buffer->data;
    // The data stage follows the setup packet in the same buffer, so the answer goes in from byte
    // 8 and the reported length leaves those eight bytes out.
    const auto [status, actual] = control(bytes, bytes + 8, length - 8);
    finish(std::move(entry), status, actual);
  } else if (request.endpoint == Layout::adb_out) {
    writes_.push_back(std::move(entry));
  } else if (request.endpoint == Layout::adb_in) {
    // An empty read has no buffer for `progress` to copy into, so it ends here and never reaches
    // the queue.
    if (length == 0) finish(std::move(entry), 0, 0);
    else reads_.push_back(std::move(entry));
  } else if (in) {
    idle_.push_back(std::move(entry));  // MTP never speaks unless spoken to in its own protocol
  } else {
    // Data for an endpoint other than ADB is thrown away and reported as sent in full.
    finish(std::move(entry), 0, length);
  }
  return {};
}

// The one way a transfer ends. It fills in the client's struct and appends to `done`, so reaping
// follows the order of completion; if the owner is gone, the URB is simply freed.
void UsbPhone::finish(Urb urb, int status, std::size_t actual) {
  usbdevfs_urb* f = fields(urb.urb);
  f->status = status;
  f->actual_length = static_cast<int>(actual);
  auto it = clients_.find(urb.owner);
  if (it != clients_.end()) it->second.done.push_back(std::move(urb));
}

// Writes go first, then the tick, then reads, so an answer to what was just written can fill a
// waiting read in the same pass. The cable is looked at last: reads already filled keep their data
// and only the rest fail.
void UsbPhone::progress() {
  while (!writes_.empty() && link_.accepting()) {
    Urb urb = std::move(writes_.front());
    writes_.pop_front();
    if (urb.buffer) link_.write(std::string_view(reinterpret_cast<const char*>(urb.buffer->data), urb.length));
    const std::size_t length = urb.length;
    finish(std::move(urb), 0, length);
  }
  link_.tick();
  while (!reads_.empty()) {
    // The read stays at the front until there is data for it, so it keeps its turn. A part may be
    // shorter than asked: 24 bytes for a 16384-byte read ends it with an actual length of 24. It
    // must never be longer than the buffer.
    auto part = link_.read(reads_.front().length);
    if (!part) break;
    Urb urb = std::move(reads_.front());
    reads_.pop_front();
    std::memcpy(urb.buffer->data, part->data(), part->size());
    finish(std::move(urb), 0, part->size());
  }
  if (link_.unplugged()) unplug();
}

// Only the client holding the ADB interface sees the device vanish; without one there is nobody to
// tell. Its later submits get ENODEV, while what ended here can still be reaped.
void UsbPhone::unplug() {
  link_.reset();
  const auto claim = claims_.find(Layout::adb_interface);
  if (claim == claims_.end()) return;
  UMockdevIoctlClient* owner = claim->second;
  if (auto it = clients_.find(owner); it != clients_.end()) it->second.unplugged = true;
  // What was in flight ends as on a vanished device.
  for (auto* queue : {&reads_, &writes_, &idle_}) {
    for (auto u = queue->begin(); u != queue->end();) {
      if (u->owner != owner) {
        ++u;
        continue;
      }
      Urb urb = std::move(*u);
      // Erasing before `finish` keeps the iterator valid, as `finish` touches only the `done`
      // list.
      u = queue->erase(u);
      finish(std::move(urb), -ENODEV, 0);
    }
  }
}

UsbPhone::Reply UsbPhone::reap(Client& client, UMockdevIoctlData* arg) {
  if (client.done.empty()) return {-1, EAGAIN};
  std::string error;
  // The slot is fetched before anything is taken off the list, so a bad pointer leaves the
  // transfer there for the next try.
  GPtr<UMockdevIoctlData> slot = resolve(arg, 0, sizeof(void*), error);
  if (!slot) {
    std::cerr << "voxtrel-usb-phones: " << devnode() << ": REAPURB: " << error << "\n";
    return {-1, EFAULT};
  }
  Urb urb = std::move(client.done.front());
  client.done.pop_front();
  --client.urbs;
  client.bytes -= std::min(client.bytes, urb.length);
  // The client gets back the address of its own struct, by which it recognises the transfer. The
  // struct and its buffer join the slot in `keep`, so all three outlive the sending of the answer.
  umockdev_ioctl_data_set_ptr(slot.get(), 0, urb.urb.get());
  Reply reply;
  reply.keep.push_back(std::move(slot));
  reply.keep.push_back(std::move(urb.urb));
  reply.keep.push_back(std::move(urb.buffer));
  return reply;
}

UsbPhone::Reply UsbPhone::discard(UMockdevIoctlClient* owner, UMockdevIoctlData* arg) {
  // The argument is itself the address of the client's URB, so it is compared as a number and not
  // followed. A transfer that has already ended is in no queue and gives EINVAL, yet stays
  // reapable.
  const auto address = value_at<unsigned long>(arg);
  for (auto* queue : {&reads_, &writes_, &idle_}) {
    const auto it = std::ranges::find_if(*queue, [&](const Urb& urb) { return urb.owner == owner && urb.urb->client_addr == address; });
    if (it == queue->end()) continue;
    Urb urb = std::move(*it);
    queue->erase(it);
    // As the kernel reports a cancelled transfer; a write cancelled here never reached the phone.
    finish(std::move(urb), -ENOENT, 0);
    return {};
  }
  return {-1, EINVAL};
}

// Claiming again what one already holds succeeds without a second event; an interface held by
// another client is busy.
UsbPhone::Reply UsbPhone::claim(UMockdevIoctlClient* client, unsigned interface) {
  if (!has_interface(setup_, interface)) return {-1, ENOENT};
  const auto it = claims_.find(interface);
  if (it != claims_.end() && it->second == client) return {};
  if (setup_.claim_busy || it != claims_.end()) {
    event("claim-busy");
    return {-1, EBUSY};
  }
  claims_[interface] = client;
  if (interface == Layout::adb_interface) event("claimed");
  return {};
}

// Refuses a client that does not hold the interface, and one whose earlier release is still
// waiting, since there is one timer for each client.
UsbPhone::Reply UsbPhone::release(Client& client, UMockdevIoctlClient* owner, unsigned interface) {
  const auto it = claims_.find(interface);
  if (it == claims_.end() || it->second != owner || client.release_timer) return {-1, EINVAL};
  claims_.erase(it);
  if (interface == Layout::adb_interface) event("released");
  // The kernel kills the interface's transfers: they turn up reapable, cancelled.
  const auto on_interface = [&](const Urb& urb) {
    const bool adb = urb.endpoint == Layout::adb_in || urb.endpoint == Layout::adb_out;
    // Endpoints are sorted into ADB and everything else: releasing the ADB interface takes its
    // reads and writes, releasing another takes the idle transfers.
    return urb.owner == owner && adb == (interface == Layout::adb_interface);
  };
  for (auto* queue : {&reads_, &writes_, &idle_}) {
    for (auto u = queue->begin(); u != queue->end();) {
      if (!on_interface(*u)) {
        ++u;
        continue;
      }
      Urb urb = std::move(*u);
      u = queue->erase(u);
      finish(std::move(urb), -ENOENT, 0);
    }
  }
  // This looks at the whole list, so transfers that ended earlier and were not yet reaped hold the
  // answer back too.
  if (client.done.empty()) return {};
  // A host's event thread reaps what was cancelled as soon as the kernel wakes it; here it
  // polls, and a host that closes right after releasing would never see its transfers end.
  // So the release is answered once they are reaped, or after a while.
  client.release_timer = g_timeout_source_new(release_wait_ms);
  // The callback gets the two pointers rather than the map entry, which may be gone by then. GLib
  // frees the pair along with the source, whether the timer fires or is dropped.
  auto* key = new std::pair<UsbPhone*, UMockdevIoctlClient*>(this, owner);
  g_source_set_callback(client.release_timer, on_release_timeout, key,
                        [](gpointer data) { delete static_cast<std::pair<UsbPhone*, UMockdevIoctlClient*>*>(data); });
  g_source_attach(client.release_timer, timers_);
  Reply reply;
  reply.deferred = true;
  return reply;
}

// Destroying takes the source off its context and the unref gives up the reference from creating
// it. Clearing the pointer marks that no release is waiting.
void UsbPhone::drop_timer(Client& client) {
  if (!client.release_timer) return;
  g_source_destroy(client.release_timer);
  g_source_unref(client.release_timer);
  client.release_timer = nullptr;
}

// Called with `mutex_` held. Dropping the timer first ensures that a release is answered once, by
// either the last reap or the timeout, and with success in both cases.
void UsbPhone::answer_release(Client& client) {
  drop_timer(client);
  umockdev_ioctl_client_complete(client.client.get(), 0, 0);
}

gboolean UsbPhone::on_release_timeout(gpointer data) {
  // Copies the pair, so nothing below depends on it once the source is destroyed. This runs on the
  // thread of `timers_`, so an ioctl may have answered the release before the lock was taken;
  // hence the second look at the timer.
  const auto [phone, owner] = *static_cast<std::pair<UsbPhone*, UMockdevIoctlClient*>*>(data);
  std::lock_guard lock(phone->mutex_);
  if (const auto it = phone->clients_.find(owner); it != phone->clients_.end() && it->second.release_timer)
    phone->answer_release(it->second);
  return G_SOURCE_REMOVE;
}

// Gives 0 and the bytes written, or -EPIPE. For 80 06 00 01 00 00 12 00 the value is 0x0100, so
// kind 1 and index 0: the device descriptor, up to 18 bytes.
std::pair<int, std::size_t> UsbPhone::control(const unsigned char* setup, unsigned char* data, std::size_t capacity) {
  const unsigned type = setup[0], request = setup[1];
  const unsigned value = setup[2] | (setup[3] << 8);
  const std::size_t length = std::min<std::size_t>(setup[6] | (setup[7] << 8), capacity);
  std::optional<std::string> reply;
  if (type == 0x80 && request == 6) {  // GET_DESCRIPTOR
    const unsigned kind = value >> 8, index = value & 0xff;
    if (kind == 1) reply = device_descriptor(setup_);
    else if (kind == 2 && index == 0) reply = config_descriptor(setup_);
    else if (kind == 3) reply = string_descriptor(setup_, static_cast<std::uint8_t>(index));
  } else if (type == 0x80 && request == 0) {  // GET_STATUS
    reply = std::string(2, '\0');
  } else if (type == 0x80 && request == 8) {  // GET_CONFIGURATION
    // Agrees with the bConfigurationValue that `description` puts in sysfs.
    reply = std::string(1, '\1');
  }
  if (!reply) return {-EPIPE, 0};  // a stall, as a phone answers what it does not know
  // Hosts often ask for just the head of a descriptor to learn its full length, so a longer reply
  // is cut to what was asked and what fits. With no data stage `data` may be null, and the copy is
  // skipped.
  const std::size_t n = std::min(length, reply->size());
  if (n) std::memcpy(data, reply->data(), n);
  return {0, n};
}

}  // namespace voxtrel::sim::usb
