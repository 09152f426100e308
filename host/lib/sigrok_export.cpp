/*
 * Writes a capture as a sigrok session file by playing the part of a device to libsigrok's srzip
 * output. A user-made device gets one analog channel per captured channel, and then packets follow
 * in a fixed order: the sample rate, each channel's volts, the end marker. Failures along the way
 * surface as std::runtime_error, with check() translating libsigrok's result codes. The context
 * and the output are held by owners that release them on every exit.
 */
#include "host/lib/sigrok_export.hpp"

#include <glib.h>
#include <libsigrok/libsigrok.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace g0lab::host {
namespace {

void check(int result, const char* what) {
  if (result != SR_OK)
    throw std::runtime_error(std::string("sigrok: ") + what + ": " + sr_strerror(result));
}

struct ContextDeleter {
  void operator()(sr_context* c) const { sr_exit(c); }
};
struct OutputDeleter {
  void operator()(const sr_output* o) const { sr_output_free(o); }
};
// libsigrok has no call that frees a device instance made with
// sr_dev_inst_user_new; they stay reachable here, one per file written.
sr_dev_inst* new_device_instance() {
  static std::vector<sr_dev_inst*> made;
  sr_dev_inst* d = sr_dev_inst_user_new("g0lab", "scope", "1");
  if (d) made.push_back(d);
  return d;
}

}  // namespace

void save_sigrok_session(const std::string& path, const Capture& capture) {
  // Checked before the old file is removed, so a rejected capture leaves an existing file as it
  // was.
  if (const auto why = capture_fault(capture))
    throw std::runtime_error("sigrok: '" + path +
                             "' not written: not a capture the device can send (" + *why + ")");
  sr_context* raw_context = nullptr;
  check(sr_init(&raw_context), "cannot start libsigrok");
  // Declared before `output`, hence destroyed after it: the output must be freed while libsigrok
  // is still initialised.
  std::unique_ptr<sr_context, ContextDeleter> context(raw_context);

  sr_dev_inst* device = new_device_instance();
  if (!device) throw std::runtime_error("sigrok: cannot describe the device");
  for (std::size_t i = 0; i < capture.channels.size(); ++i) {
    const std::string name = "CH" + std::to_string(capture.channels[i]);
    check(sr_dev_inst_channel_add(device, static_cast<int>(i), SR_CHANNEL_ANALOG, name.c_str()),
          "cannot add a channel");
  }
  const sr_output_module* srzip = sr_output_find(const_cast<char*>("srzip"));
  if (!srzip) throw std::runtime_error("sigrok: this libsigrok has no srzip output");
  // srzip adds to an existing file: start from none.
  std::remove(path.c_str());
  std::unique_ptr<const sr_output, OutputDeleter> output(
      sr_output_new(srzip, nullptr, device, path.c_str()));
  if (!output) throw std::runtime_error("sigrok: cannot create '" + path + "'");

  auto send = [&](const sr_datafeed_packet& packet, const char* what) {
    GString* ignored = nullptr;
    check(sr_output_send(output.get(), &packet, &ignored), what);
    if (ignored) g_string_free(ignored, TRUE);
  };

  // Rounded because the reciprocal of a period such as 0.00001 s need not be exactly 100000 in
  // floating point, and a plain cast would cut 99999.99 down to 99999.
  const std::uint64_t rate = static_cast<std::uint64_t>(std::llround(1.0 / capture.period_s));
  sr_config samplerate{SR_CONF_SAMPLERATE, g_variant_new_uint64(rate)};
  // A new GVariant carries a floating reference; sinking it makes it ours, to be dropped by the
  // unref below.
  g_variant_ref_sink(samplerate.data);
  // The list only points at `samplerate` on the stack, so freeing it releases the node and not the
  // value.
  GSList* config = g_slist_append(nullptr, &samplerate);
  sr_datafeed_meta meta{config};
  send(sr_datafeed_packet{SR_DF_META, &meta}, "cannot write the sample rate");
  g_slist_free(config);
  g_variant_unref(samplerate.data);

  // One packet per channel: the srzip output takes analog packets of one
  // channel only.
  GSList* channel_list = sr_dev_inst_channels_get(device);
  // The list is the device's own and is not freed here. It runs in step with `i` because the
  // channels were added in index order.
  for (std::size_t i = 0; i < capture.channels.size(); ++i, channel_list = channel_list->next) {
    std::vector<float> volts(capture.rows());
    for (std::size_t r = 0; r < volts.size(); ++r)
      volts[r] = static_cast<float>(capture.volts(i, r));
    sr_analog_encoding encoding{};
    encoding.unitsize = sizeof(float);
    encoding.is_signed = TRUE;
    encoding.is_float = TRUE;
    // Four decimal digits, that is steps of 0.0001 V.
    encoding.digits = 4;
    encoding.is_digits_decimal = TRUE;
    // Scale and offset are fractions: 1/1 and 0/1 leave the floats as the volts they already are.
    encoding.scale = {1, 1};
    encoding.offset = {0, 1};
    // A list of one node that borrows the channel; it must outlive the send, and is freed on both
    // the normal and the throwing path.
    GSList* one = g_slist_append(nullptr, channel_list->data);
    sr_analog_meaning meaning{SR_MQ_VOLTAGE, SR_UNIT_VOLT, SR_MQFLAG_DC, one};
    sr_analog_spec shown_digits{4};  // the digits a viewer shows
    sr_datafeed_analog analog{volts.data(), static_cast<std::uint32_t>(volts.size()), &encoding,
                              &meaning, &shown_digits};
    try {
      send(sr_datafeed_packet{SR_DF_ANALOG, &analog}, "cannot write the samples");
    } catch (...) {
      g_slist_free(one);
      throw;
    }
    g_slist_free(one);
  }
  send(sr_datafeed_packet{SR_DF_END, nullptr}, "cannot finish the file");
}

}  // namespace g0lab::host
