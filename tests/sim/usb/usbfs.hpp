// A simulated phone behind a usbfs device node: answers the ioctls libusb sends to
// /dev/bus/usb/BBB/DDD inside a umockdev testbed, with the ADB interface backed by a Link.
#pragma once
#include "sim/usb/link.hpp"
#include "sim/usb/phone_setup.hpp"

#include <umockdev.h>

#include <cstddef>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace voxtrel::sim::usb {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

class UsbPhone {
public:
  // `timers` is a context some thread runs, for what must happen after a while.
  UsbPhone(PhoneSetup setup, unsigned bus, unsigned address, GMainContext* timers);
  ~UsbPhone();
  UsbPhone(const UsbPhone&) = delete;
  UsbPhone& operator=(const UsbPhone&) = delete;

  const PhoneSetup& setup() const { return setup_; }
  unsigned bus() const { return bus_; }
  unsigned address() const { return address_; }
  // The node's path under /dev, e.g. "/dev/bus/usb/001/002".
  std::string devnode() const;
  // The device in umockdev's text format, for umockdev_testbed_add_from_string.
  std::string description() const;

  // Serves the node in the testbed from now on; gives an error message on failure.
  std::string attach(UMockdevTestbed* testbed);
  // No more handling; called before the testbed goes.
  void detach();

private:
  struct Urb {
    UMockdevIoctlClient* owner = nullptr;
    GPtr<UMockdevIoctlData> urb;     // the client's struct usbdevfs_urb
    GPtr<UMockdevIoctlData> buffer;  // its transfer buffer; null when empty
    std::size_t length = 0;
    std::uint8_t endpoint = 0;
  };
  struct Client {
    GPtr<UMockdevIoctlClient> client;
    std::deque<Urb> done;  // reapable, in completion order
    std::size_t urbs = 0;  // submitted and not yet reaped
    std::size_t bytes = 0;
    GSource* release_timer = nullptr;  // set while a RELEASEINTERFACE waits for reaping
    bool unplugged = false;            // the cable was pulled under this open node: transfers fail
  };
  struct Reply {
    Reply(long result = 0, int error = 0) : result(result), error(error) {}
    long result;
    int error;
    bool deferred = false;  // answered later
    std::vector<GPtr<UMockdevIoctlData>> keep;  // alive until the reply is sent
  };

  static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
  static void on_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
  static void on_vanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);

  Reply handle(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg);
  Reply submit(Client& client, UMockdevIoctlClient* owner, UMockdevIoctlData* arg);
  Reply reap(Client& client, UMockdevIoctlData* arg);
  Reply discard(UMockdevIoctlClient* owner, UMockdevIoctlData* arg);
  Reply claim(UMockdevIoctlClient* client, unsigned interface);
  Reply release(Client& client, UMockdevIoctlClient* owner, unsigned interface);
  static gboolean on_release_timeout(gpointer data);
  void answer_release(Client& client);
  static void drop_timer(Client& client);
  // A control transfer: setup packet in, data stage in place. Gives (status, bytes).
  std::pair<int, std::size_t> control(const unsigned char* setup, unsigned char* data, std::size_t capacity);
  void finish(Urb urb, int status, std::size_t actual);
  void progress();
  // The scenario pulled the cable: the node's user sees the device gone, as the kernel shows
  // it; the next open finds the phone plugged in again.
  void unplug();
  void event(std::string_view what);

  PhoneSetup setup_;
  unsigned bus_, address_;
  std::mutex mutex_;
  std::ofstream events_;
  GMainContext* timers_;
  android::Device device_;
  Link link_;
  GPtr<UMockdevIoctlBase> handler_;
  std::map<UMockdevIoctlClient*, Client> clients_;
  std::map<unsigned, UMockdevIoctlClient*> claims_;
  std::deque<Urb> reads_, writes_;  // bulk transfers on the ADB interface, waiting for the phone
  std::deque<Urb> idle_;            // IN transfers on endpoints that never speak (MTP)
  std::vector<unsigned long> reported_;
};

}  // namespace voxtrel::sim::usb
