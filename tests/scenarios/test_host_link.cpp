// The host link and the command receiver, seen from the line.
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/scenarios/scope_helpers.hpp"

namespace g0lab::testing {
namespace {

class HostLink : public DeviceTest {
 protected:
  std::uint32_t rx_count() { return dev().read<std::uint32_t>("uartRxChar_cnt"); }
  std::string rx_buffer() {
    char buffer[64];
    const auto s = dev().symbol("UartRxBuffer");
    if (!s) return "<no UartRxBuffer>";
    dev().read_memory(s->address, buffer, sizeof buffer);
    return std::string(buffer, strnlen(buffer, sizeof buffer));
  }
  bool rx_buffer_all_zero() {
    char buffer[64];
    dev().read_memory(dev().symbol("UartRxBuffer")->address, buffer, sizeof buffer);
    for (char c : buffer) {
      if (c != 0) return false;
    }
    return true;
  }
  bool tim1_running() { return tim(reg::kTim1, reg::kCr1) & sim::Timer::kCen; }
  void set_channel_dc(double volts) {
    board().analog().set(scope_input(1), sim::AnalogSource::dc(volts));
  }
  std::size_t uis() { return count(host::Message::Kind::UiDescription); }
  // Runs until one more UI description has fully arrived (or `timeout`), and
  // a moment more, so that the command that asked for it has ended.
  bool wait_for_ui(double timeout = 0.6) {
    const bool arrived = wait_for(host::Message::Kind::UiDescription, uis() + 1, timeout);
    dev().run_for(0.001);
    return arrived;
  }
};

TEST_P(HostLink, SilentAfterResetAndSampleClockStopped) {
  boot(0.5);
  EXPECT_TRUE(dev().received().empty());
  EXPECT_FALSE(tim1_running());
  EXPECT_EQ(tim(reg::kTim1, reg::kCnt), 0u);
}

TEST_P(HostLink, UiDescriptionIsSentWholeOneByteEveryCharacterTime) {
  boot();
  dev().send(".;");
  ASSERT_TRUE(wait_for_ui());
  // The answer is the 3278 bytes and nothing else: whatever comes next is a
  // message of its own (the sample clock runs after the command, so the
  // free-running scope reports later).
  dev().run_for(0.01);
  const std::vector<sim::LineByte> bytes(dev().received().begin(), dev().received().begin() + 3278);
  ASSERT_LE(dev().received().size(), 3278u);
  EXPECT_EQ(received().substr(0, 3), "$$Q");
  EXPECT_EQ(bytes.back().value, 0);
  // Byte for byte: "$$Q", the document the firmware embeds, spaces, the zero.
  std::ifstream file(G0LAB_UI_DOCUMENT, std::ios::binary);
  const std::string document((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  ASSERT_FALSE(document.empty()) << G0LAB_UI_DOCUMENT;
  std::string framed = "$$Q" + document;
  framed.resize(3277, ' ');
  framed.push_back('\0');
  EXPECT_EQ(received().substr(0, 3278), framed);
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) ASSERT_NE(bytes[i].value, 0) << "byte " << i;
  // Each byte waits for the previous one to leave the line completely.
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    const std::uint64_t gap = bytes[i].cycle - bytes[i - 1].cycle;
    ASSERT_GE(gap, kCharCycles) << "byte " << i;
    EXPECT_LE(gap, kCharCycles + 400) << "byte " << i;
  }
  const double span = sim::cycles_to_seconds(bytes.back().cycle - bytes.front().cycle);
  EXPECT_NEAR(span, 3277 * kCharTime, 0.002);
}

TEST_P(HostLink, CommandLengthLimit) {
  boot();
  const std::string longest = "." + std::string(63, ',');  // 64 characters: executed
  command(longest + ";");
  ASSERT_TRUE(wait_for_ui());
  EXPECT_EQ(rx_count(), 0u);

  const std::size_t before = uis();
  command("." + std::string(64, ',') + ";", 0.4);  // 65 characters: discarded
  EXPECT_EQ(uis(), before);
  EXPECT_EQ(rx_count(), 0u);
  EXPECT_TRUE(rx_buffer_all_zero());
}

TEST_P(HostLink, EmptyAndUnknownSubCommands) {
  boot();
  command(";");
  EXPECT_EQ(rx_count(), 0u);
  EXPECT_FALSE(tim1_running());  // nothing stored, nothing executed

  command("a;");  // "a" with no sub-command: only the end-of-command reset
  EXPECT_EQ(rx_count(), 0u);
  EXPECT_TRUE(rx_buffer_all_zero());
  EXPECT_TRUE(tim1_running());
}

TEST_P(HostLink, PartialCommandIsCollected) {
  boot();
  command("v,a,1");
  EXPECT_EQ(rx_count(), 5u);
  EXPECT_EQ(rx_buffer(), "v,a,1");
  EXPECT_TRUE(tim1_running());  // every stored character starts the sample clock
}

// An unrecognised first character is discarded at its ";" so that the next
// command works: a stray line ending must not deafen the receiver.
TEST_P(HostLink, UnrecognisedCommandDoesNotBlockTheNextOne) {
  boot();
  struct Case {
    const char* junk;
  };
  for (const Case c : {Case{"x;"}, Case{"\r\n"}, Case{"A,s,r,2048*100000,11100a;"}}) {
    SCOPED_TRACE(c.junk);
    command(c.junk);
    command(".;", 0);
    ASSERT_TRUE(wait_for_ui());
    EXPECT_EQ(rx_count(), 0u);
  }
}

TEST_P(HostLink, UnrecognisedCommandIsClearedAtItsSemicolon) {
  boot();
  command("x;");
  EXPECT_EQ(rx_count(), 0u);
  EXPECT_TRUE(rx_buffer_all_zero());
}

// While the UI description is being sent the receive handler is busy; the
// receive register holds one character, so only the last one that arrived
// survives, without any error.
TEST_P(HostLink, CharactersDuringTheUiDescriptionOnlyTheLastSurvives) {
  boot();
  dev().send(".;");
  dev().run_for(0.05);
  dev().send("m,1");
  ASSERT_TRUE(wait_for_ui());
  dev().run_for(0.01);
  EXPECT_EQ(rx_buffer(), "1");
  EXPECT_EQ(rx_count(), 1u);
}

// However long the acquisition waits (a pretrigger part that takes minutes
// to fill at 10 samples per second, a trigger that never comes), the device
// executes the next command at once: ".;" is answered within 20 ms.
TEST_P(HostLink, CommandsRunAtOnceWhileTheScopeWaits) {
  set_channel_dc(1.0);
  boot();
  for (const char* text :
       {"a,s,r,2048*10,10000c;", "a,s,r,4095*5,11100a;", "a,s,r,2048*1000,11100c;",
        "a,s,f,0*100000,10000b;", "a,s,r,2048*10,10010a;"}) {
    SCOPED_TRACE(text);
    command(text);
    dev().run_for(0.3);
    const std::size_t before = dev().received().size();
    dev().send(".;");
    const std::uint64_t asked = dev().now_cycles() + sim::seconds_to_cycles(2 * kCharTime);
    ASSERT_TRUE(wait_for_ui());
    ASSERT_GT(dev().received().size(), before);
    const std::uint64_t first = dev().received()[before].cycle;
    EXPECT_LT(sim::cycles_to_seconds(first - asked), 0.020);
  }
}

// UI description requests that arrive while one is pending are one request:
// fifty during a frame give one description after the frame, and the next
// frame follows it.
TEST_P(HostLink, UiRequestsDuringAFrameAreOne) {
  boot();
  dev().send("a;");
  ASSERT_TRUE(wait_for(host::Message::Kind::ChannelHeader, 1, 0.6));
  std::string many;
  for (int i = 0; i < 50; ++i) many += ".;";
  dev().send(many);
  ASSERT_TRUE(wait_for(host::Message::Kind::ChannelHeader, 2, 2.0));
  EXPECT_EQ(uis(), 1u);
  expect_clean_stream();
}

// The receive handler runs commands on the sampling chain and the timers: its
// interrupt line is enabled only once they are set up (a character landing
// earlier waits in the receive register), and the first command then runs.
TEST_P(HostLink, ReceiverInterruptOnlyOnceTheDeviceIsSetUp) {
  while (!board().nvic().enabled(irq::kUsart1)) {
    ASSERT_LT(dev().now(), 0.05);
    dev().run_for(1e-6);
  }
  EXPECT_TRUE(peek(reg::kRccApbenr2) & reg::kTim1en);
  EXPECT_TRUE(tim(reg::kTim3, reg::kCr1) & sim::Timer::kCen);  // the sample counter, set up last
  dev().send("a;");
  ASSERT_TRUE(wait_for(host::Message::Kind::EndMarker, 1, 1.0));
  expect_clean_stream();
}

TEST_P(HostLink, StateAfterStartUp) {
  boot(0.05);
  EXPECT_EQ(dev().read<std::uint32_t>("PRETIGGER_SAMPLES_CNT"), 468u);
  // The start-up header announces the start-up sample clock's real period:
  // 64 x 101 ticks of 64 MHz.
  const std::string startup_header = "$$C1,0.000101,3072,12,0,3.3;u2";
  EXPECT_EQ(dev().read<std::int32_t>("sync_cnt"), static_cast<int>(startup_header.size()));
  char header[70];
  dev().read_memory(dev().symbol("_sync_field")->address, header, sizeof header);
  EXPECT_EQ(std::string(header, startup_header.size()), startup_header);
  for (std::size_t i = startup_header.size(); i < sizeof header; ++i) EXPECT_EQ(header[i], 0) << i;
  char heartbeat[4];
  dev().read_memory(dev().symbol("hearbeat_field")->address, heartbeat, sizeof heartbeat);
  EXPECT_EQ(std::string(heartbeat, 4), std::string("$$D\0", 4));

  // The acquisition settings record, field by field in declaration order.
  EXPECT_EQ(dev().read<std::uint8_t>("ADC_Settings", field::kTriggerSelection), 2);  // free-running
  EXPECT_EQ(dev().read<std::uint8_t>("ADC_Settings", field::kTriggerEdge), 2);       // no edge
  EXPECT_EQ(dev().read<std::uint16_t>("ADC_Settings", field::kTriggerPosition), 2045);
  EXPECT_EQ(dev().read<std::uint8_t>("ADC_Settings", field::kCh1Enabled), 1);  // channel 1 on
  EXPECT_EQ(dev().read<std::uint8_t>("ADC_Settings", field::kCh2Enabled), 0);
  EXPECT_EQ(dev().read<std::uint8_t>("ADC_Settings", field::kCh3Enabled), 0);
  EXPECT_EQ(dev().read<std::uint8_t>("ADC_Settings", field::kChCnt), 1);  // one channel
  EXPECT_NEAR(dev().read<float>("ADC_Settings", field::kVdd), 3.3f,
              0.01f);  // supply from the reference
  EXPECT_EQ(dev().read<std::uint8_t>("ADC_Settings", field::kVolmeterEnabled), 0);  // voltmeter off
  EXPECT_EQ(dev().read<std::uint16_t>("ADC_Settings", field::kVolmeterAverage), 15);

  // The host-link record: 115200, free, and the other four fields untouched.
  EXPECT_EQ(dev().read<std::uint32_t>("huart2", 0), 115200u);
  EXPECT_EQ(dev().read<std::uint8_t>("huart2", 4), 0);
  EXPECT_EQ(dev().read<std::uint8_t>("huart2", 5), 1);
  const std::uint32_t p = pointer_size();  // the two pointers start at offset 8
  EXPECT_EQ(dev().read<std::uint32_t>("huart2", 8), 0u);
  EXPECT_EQ(dev().read<std::uint32_t>("huart2", 8 + p), 0u);
  EXPECT_EQ(dev().read<std::uint8_t>("huart2", 8 + 2 * p), 0);

  EXPECT_EQ(peek(reg::kUsart1Brr), kBaudDivisor);
  EXPECT_EQ(board().clocks().sysclk_hz(), 64'000'000u);
  EXPECT_EQ(board().flash().latency(), 2u);
  EXPECT_EQ(board().flash().effective_latency(), 2u);

  // The converter's inputs in analog mode: PA13 (it comes out of reset as
  // SWDIO), PB7, PA0. The host link's pins on their alternate function.
  struct Pin {
    sim::Gpio& port;
    int pin;
    const char* connection;
  };
  for (const Pin p : {Pin{board().gpioa(), 13, "ADC_IN17"}, Pin{board().gpiob(), 7, "ADC_IN11"},
                      Pin{board().gpioa(), 0, "ADC_IN0"}, Pin{board().gpioa(), 9, "USART1_TX"},
                      Pin{board().gpioa(), 10, "USART1_RX"}}) {
    EXPECT_EQ(p.port.connection(p.pin), p.connection) << p.port.name() << " pin " << p.pin;
  }

  // Interrupt lines and the priorities stored for them.
  const std::uint32_t enabled = peek(reg::kNvicIser);
  EXPECT_EQ(enabled, (1u << irq::kUsart1) | (1u << irq::kAdc1) | (1u << irq::kTim3) |
                         (1u << irq::kTim1BrkUpTrgCom));
  struct Line {
    int line;
    std::uint32_t priority;
  };
  for (const Line l : {Line{irq::kUsart1, 0}, Line{irq::kTim2, 0}, Line{irq::kAdc1, 1},
                       Line{irq::kTim3, 2}, Line{irq::kTim1BrkUpTrgCom, 2}}) {
    EXPECT_EQ(board().nvic().priority(l.line), l.priority) << "line " << l.line;
  }
}

G0LAB_DEVICE_SCENARIOS(HostLink);

}  // namespace
}  // namespace g0lab::testing
