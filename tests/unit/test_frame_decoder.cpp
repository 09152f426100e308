/*
 * Feeds literal byte streams to the frame decoder and checks the messages, their offsets and the
 * counters. Text messages are found by their "$$" start, while a sample block is taken by length
 * once a header has announced it, and an end marker must follow. Complete messages queue up until
 * take collects them; incomplete ones are held back until more bytes come or finish declares the
 * stream over. decode does all of this in one call, and the byte-by-byte test compares both ways.
 * Bytes that fit no message are skipped and counted, and decoding picks up again at the next
 * message.
 */
#include "host/lib/frame_decoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace g0lab::host {
namespace {

using Kind = Message::Kind;

// Takes numbers so that zero bytes and bytes above 0x7F can be written plainly; a string literal
// would end at the first zero.
std::string bytes_of(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// A rebuilt header: "$$C" list ",f8" 8 raw bytes ",3072,12,0,3.3;u2".
std::string binary_header(const std::string& list, const std::string& period8) {
  return "$$C" + list + ",f8" + period8 + ",3072,12,0,3.3;u2";
}

// The startup form carries the period as text, not as eight raw bytes.
const std::string kStartupHeader = "$$C1,0.001,3072,12,0,3.3;u2";
// The five bytes that close a frame. The zero is added to a std::string, since it would be lost in
// the literal.
const std::string kEnd = std::string(";$$D") + '\0';

// 3072 little-endian samples from a function of the index.
std::string sample_block(const std::function<std::uint16_t(int)>& value) {
  std::string s;
  for (int i = 0; i < 3072; ++i) {
    // The function is called once per byte, so it has to give the same value for the same index.
    s += static_cast<char>(value(i) & 0xFF);
    s += static_cast<char>(value(i) >> 8);
  }
  return s;
}

std::vector<Kind> kinds(const std::vector<Message>& ms) {
  std::vector<Kind> k;
  for (const auto& m : ms) k.push_back(m.kind);
  return k;
}

TEST(FrameDecoder, TextMessagesDecodeFromLiteralBytes) {
  struct Case {
    std::string bytes;
    Kind kind;
    std::function<void(const Message&)> check;
  };
  // 3 bytes of start, 3274 of text and the closing zero give the 3278 checked below.
  const std::string ui = "$$Q" + std::string(3274, 'x') + '\0';
  const std::vector<Case> cases = {
      {"$$Sclearch:2;", Kind::ClearChannel, [](const Message& m) { EXPECT_EQ(m.channel, 2); }},
      {"$$Vmeasured_frequency:1000;", Kind::NamedValue,
       [](const Message& m) {
         EXPECT_EQ(m.name, "measured_frequency");
         EXPECT_EQ(m.text, "1000");
         EXPECT_EQ(m.number, 1000.0);
       }},
      {"$$Vva:0.0000;", Kind::NamedValue,
       [](const Message& m) {
         EXPECT_EQ(m.name, "va");
         EXPECT_EQ(m.text, "0.0000");
         EXPECT_EQ(m.number, 0.0);
       }},
      {"$$Vpulse_width:-2147483648;", Kind::NamedValue,
       [](const Message& m) { EXPECT_EQ(m.number, -2147483648.0); }},
      {"$$Vvc:abc;", Kind::NamedValue,
       [](const Message& m) {
         // Text that is no number is still a named value and no error: the text is kept and the
         // number is NaN, which has to be tested with isnan because it equals nothing.
         EXPECT_EQ(m.text, "abc");
         EXPECT_TRUE(std::isnan(m.number));
       }},
      {"$$P-auto,1.00,2.50,5.00;", Kind::VoltmeterReading,
       [](const Message& m) {
         EXPECT_EQ(m.volts[0], 1.0);
         EXPECT_EQ(m.volts[1], 2.5);
         EXPECT_EQ(m.volts[2], 5.0);
       }},
      {ui, Kind::UiDescription, [&](const Message& m) { EXPECT_EQ(m.size(), 3278u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 30));
    // Two bytes of garbage in front show that offsets count from the start of the stream, skipped
    // bytes included.
    const auto ms = decode("ab" + c.bytes);
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0].kind, c.kind);
    EXPECT_EQ(ms[0].offset, 2u);
    // The raw bytes include the start and the terminator, and not the garbage before them.
    EXPECT_EQ(std::string(ms[0].raw.begin(), ms[0].raw.end()), c.bytes);
    c.check(ms[0]);
  }
}

TEST(FrameDecoder, HeadersInEveryChannelForm) {
  // Period bytes that hold 0x00, ';', ',', '$' and even "$$C".
  const std::string nasty = bytes_of({0x00, ';', ',', '$', '$', 'C', 0x50, 0x3F});
  // Spells the start of a clear-channel message inside the period. The decoder has to take these
  // eight bytes by count and must not look for separators in them.
  const std::string dollars = bytes_of({'$', '$', 'S', 0x00, ',', ';', 0x24, 0x3F});
  const std::string ms1 = bytes_of({0xFC, 0xA9, 0xF1, 0xD2, 0x4D, 0x62, 0x50, 0x3F});  // 0.001
  struct Case {
    std::string bytes;
    std::vector<int> channels;
    std::string period8;  // empty: text form
    // 0 means that no decimal value is given, and the period is then compared by its bytes alone.
    double period;
  };
  const std::vector<Case> cases = {
      {kStartupHeader, {1}, "", 0.001},
      {binary_header("3", ms1), {3}, ms1, 0.001},
      {binary_header("2", nasty), {2}, nasty, 0},
      {binary_header("1+3", dollars), {1, 3}, dollars, 0},
      {binary_header("1+2+3", nasty), {1, 2, 3}, nasty, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels.size());
    const auto ms = decode(c.bytes + sample_block([](int) { return 0; }) + kEnd);
    ASSERT_EQ(kinds(ms),
              (std::vector<Kind>{Kind::ChannelHeader, Kind::SampleBlock, Kind::EndMarker}));
    const Message& h = ms[0];
    EXPECT_EQ(h.size(), c.bytes.size());
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.period_binary, !c.period8.empty());
    if (c.period8.empty()) {
      EXPECT_EQ(h.period_s, c.period);
    } else {
      double expected;
      std::memcpy(&expected, c.period8.data(), 8);  // this machine is little-endian, as the device
      // Compares the bits, so even a difference in the last place would fail.
      EXPECT_EQ(std::memcmp(&h.period_s, &expected, 8), 0);
      EXPECT_EQ(std::string(h.period_bytes.begin(), h.period_bytes.end()), c.period8);
      if (c.period != 0) {
        EXPECT_EQ(h.period_s, c.period);
      }
    }
    EXPECT_EQ(h.sample_count, 3072u);
    EXPECT_EQ(h.bits, 12);
    EXPECT_EQ(h.range_low, 0.0);
    EXPECT_EQ(h.range_high, 3.3);
    EXPECT_EQ(h.encoding, "u2");
    EXPECT_EQ(ms[1].offset, c.bytes.size());
    // The block is 3072 samples of two bytes, 6144 in all.
    EXPECT_EQ(ms[2].offset, c.bytes.size() + 6144);
  }
  // The header lengths the device produces.
  EXPECT_EQ(kStartupHeader.size(), 27u);
  EXPECT_EQ(binary_header("1", ms1).size(), 32u);
  EXPECT_EQ(binary_header("1+2", ms1).size(), 34u);
  EXPECT_EQ(binary_header("1+2+3", ms1).size(), 36u);
}

TEST(FrameDecoder, SampleBytesThatSpellMessagesBelongToTheBlock) {
  // A 28-byte run of an end marker and two valid messages. A decoder that searched the samples for
  // "$$" would find hundreds of messages here.
  const std::string spell = std::string(";$$D") + '\0' + "$$Sclearch:1;$$Vva:1.0;";
  std::string block;
  while (block.size() < 6144) block += spell;
  // 6144 is no multiple of 28, so the last repetition is cut to fill the block exactly.
  block.resize(6144);
  const std::string stream = kStartupHeader + block + kEnd + "$$Vvb:2.0000;";
  FrameDecoder d;
  d.feed(stream);
  const auto ms = d.take();
  ASSERT_EQ(kinds(ms), (std::vector<Kind>{Kind::ChannelHeader, Kind::SampleBlock, Kind::EndMarker,
                                          Kind::NamedValue}));
  EXPECT_EQ(std::string(ms[1].raw.begin(), ms[1].raw.end()), block);
  EXPECT_EQ(ms[1].samples.size(), 3072u);
  // The first byte is the low one: 0x3B and 0x24 make 0x243B.
  EXPECT_EQ(ms[1].samples[0], ';' | ('$' << 8));
  EXPECT_EQ(ms[3].name, "vb");
  EXPECT_EQ(d.skipped(), 0u);
  EXPECT_EQ(d.errors(), 0u);
}

TEST(FrameDecoder, SamplesSplitPerChannelInConversionOrder) {
  const std::string ms1 = bytes_of({0xFC, 0xA9, 0xF1, 0xD2, 0x4D, 0x62, 0x50, 0x3F});
  struct Case {
    std::string list;
    std::vector<int> channels;
  };
  for (const Case& c : std::vector<Case>{{"2", {2}}, {"1+3", {1, 3}}, {"1+2+3", {1, 2, 3}}}) {
    SCOPED_TRACE(c.list);
    // Adding 0x100 makes the high byte nonzero from the first sample on, so a lost or swapped byte
    // would show.
    const auto ms =
        decode(binary_header(c.list, ms1) + sample_block([](int i) { return i + 0x100; }) + kEnd);
    ASSERT_EQ(ms.size(), 3u);
    const Message& b = ms[1];
    EXPECT_EQ(b.channels, c.channels);
    ASSERT_EQ(b.per_channel.size(), c.channels.size());
    const std::size_t n = c.channels.size();
    for (std::size_t ch = 0; ch < n; ++ch) {
      // 3072 divides evenly by one, two and three channels: 3072, 1536 or 1024 samples each.
      ASSERT_EQ(b.per_channel[ch].size(), 3072 / n);
      // Sample k of position ch was converted at index k * n + ch. For three channels, position 1
      // and k = 97 that is 292, so the value is 292 + 256 = 548. The step of 97 keeps the number
      // of checks small.
      for (std::size_t k = 0; k < b.per_channel[ch].size(); k += 97)
        EXPECT_EQ(b.per_channel[ch][k], k * n + ch + 0x100);
    }
  }
}

TEST(FrameDecoder, GarbageIsSkippedAndCounted) {
  // "xy" before, "\r\n$$X$$" between (the last two of "$$$$V" start the value).
  const std::string stream = "xy$$Sclearch:1;\r\n$$X$$$$Vva:1.2500;$$Sclearch:3;";
  FrameDecoder d;
  d.feed(stream);
  const auto ms = d.take();
  ASSERT_EQ(kinds(ms),
            (std::vector<Kind>{Kind::ClearChannel, Kind::NamedValue, Kind::ClearChannel}));
  EXPECT_EQ(ms[0].offset, 2u);
  // The message starts at the last "$$" of the run, so the two dollars before it are garbage.
  EXPECT_EQ(ms[1].offset, stream.find("$$Vva"));
  EXPECT_EQ(d.skipped(), 2u + 7u);
  // Two stretches of garbage give two resyncs, however long they are, and garbage between messages
  // is no error.
  EXPECT_EQ(d.resyncs(), 2u);
  EXPECT_EQ(d.errors(), 0u);
}

TEST(FrameDecoder, MalformedMessagesBecomeErrorsAndDecodingGoesOn) {
  struct Case {
    std::string bad;
    std::string why;  // part of the error text
  };
  // Its bytes are 0x00 and 0x08, so the samples cannot be taken for a message start when the
  // decoder searches on after an error.
  const std::string samples = sample_block([](int) { return 0x0800; });
  // The 13 bytes put into the block push its last 13 bytes out. The block is taken by length, so
  // it ends early and sample bytes stand where the end marker should be. The error therefore names
  // the end marker, not the inserted message.
  std::string interleaved =
      kStartupHeader + samples.substr(0, 100) + "$$Sclearch:1;" + samples.substr(100) + kEnd;
  const std::vector<Case> cases = {
      {kStartupHeader + samples + ";$$E" + '\0', "end marker"},
      {kStartupHeader + samples + ";$$D" + 'x', "end marker"},
      {interleaved, "end marker"},
      {"$$Vva:1.0", "cut"},  // the next message starts inside it
      {"$$Vnocolon;", "name"},
      {"$$Sclearch:;", "clear-channel"},
      {"$$P-auto,1.00,2.00;", "voltmeter"},
      {"$$C4,0.001,3072,12,0,3.3;u2", "channel"},
      {"$$C1,0.001,3072,12,0,3.3;s2", "encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why + " " + c.bad.substr(0, 30));
    FrameDecoder d;
    // A good message follows the bad one, to show that decoding recovers.
    d.feed(c.bad + "$$Vvb:2.0000;");
    const auto ms = d.take();
    ASSERT_FALSE(ms.empty());
    std::size_t errors = 0;
    for (const auto& m : ms) {
      if (m.kind == Kind::Error) {
        ++errors;
        EXPECT_NE(m.error.find(c.why), std::string::npos) << m.error;
      }
    }
    // One fault must give one error, not a chain of them as the decoder searches on.
    EXPECT_EQ(errors, 1u);
    EXPECT_EQ(d.errors(), 1u);
    EXPECT_EQ(ms.back().kind, Kind::NamedValue);
    EXPECT_EQ(ms.back().name, "vb");
    // The bytes of a rejected message count as skipped.
    EXPECT_GT(d.skipped(), 0u);
  }
}

TEST(FrameDecoder, ByteByByteReportsEachMessageWhenItsLastByteArrives) {
  const std::string ms1 = bytes_of({0x00, ';', ',', '$', '$', 'C', 0x50, 0x3F});
  const std::string stream = "zz$$Sclearch:2;$$Vmeasured_frequency:99;" + kStartupHeader +
                             sample_block([](int i) { return i % 4096; }) + kEnd +
                             "$$P-auto,0.00,1.65,3.30;" + binary_header("1+2", ms1) +
                             sample_block([](int i) { return 4095 - i; }) + kEnd + "$$Q" +
                             std::string(50, 'q') + '\0' + "$$Vva:";  // the last one is cut
  // decode also finishes the stream, so its result includes the error for the cut message at the
  // end.
  const auto whole = decode(stream);
  FrameDecoder d;
  std::vector<Message> got;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    // Byte i arrives at cycle 1000 + 10 * i. The clear-channel message covers bytes 2 to 14, so
    // its first cycle is 1020 and its last 1140.
    d.feed(static_cast<std::uint8_t>(stream[i]), 1000 + 10 * i);
    for (auto& m : d.take()) {
      EXPECT_EQ(m.offset + m.size(), i + 1) << to_text(m);  // complete exactly now, never half
      ASSERT_TRUE(m.timed);
      EXPECT_EQ(m.first_cycle, 1000 + 10 * m.offset);
      EXPECT_EQ(m.last_cycle, 1000 + 10 * i);
      got.push_back(std::move(m));
    }
  }
  EXPECT_EQ(d.pending(), 6u);  // "$$Vva:" held back
  d.finish();
  // Collects the error that finish makes of the six bytes held back.
  for (auto& m : d.take()) got.push_back(std::move(m));
  ASSERT_EQ(got.size(), whole.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // One side was fed with cycles and the other without, so the comparison must not depend on
    // timing. Offsets are compared on their own below.
    EXPECT_TRUE(same_content(got[i], whole[i])) << to_text(got[i]) << " vs " << to_text(whole[i]);
    EXPECT_EQ(got[i].offset, whole[i].offset);
  }
  EXPECT_EQ(kinds(got),
            (std::vector<Kind>{Kind::ClearChannel, Kind::NamedValue, Kind::ChannelHeader,
                               Kind::SampleBlock, Kind::EndMarker, Kind::VoltmeterReading,
                               Kind::ChannelHeader, Kind::SampleBlock, Kind::EndMarker,
                               Kind::UiDescription, Kind::Error}));
  EXPECT_NE(got.back().error.find("truncated"), std::string::npos);
  // The two bytes "zz" and the six of the cut message; the latter count as skipped once the stream
  // has ended.
  EXPECT_EQ(d.skipped(), 2u + 6u);
}

TEST(FrameDecoder, TruncatedFrameIsHeldUntilCompleteAndReportedAtTheEnd) {
  const std::string frame = kStartupHeader + sample_block([](int) { return 7; }) + kEnd;
  FrameDecoder d;
  // 20 of the 27 header bytes.
  d.feed(frame.substr(0, 20));
  EXPECT_TRUE(d.take().empty());  // half a header
  // Completes the header and brings part of the block, which is not reported until all 6144 bytes
  // are there.
  d.feed(frame.substr(20, 1000));
  EXPECT_EQ(kinds(d.take()), std::vector<Kind>{Kind::ChannelHeader});
  // Everything but the last two bytes, so the block is complete and three of the five marker bytes
  // are held.
  d.feed(frame.substr(1020, frame.size() - 1020 - 2));
  EXPECT_EQ(kinds(d.take()), std::vector<Kind>{Kind::SampleBlock});  // end marker still short
  d.finish();
  const auto ms = d.take();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].kind, Kind::Error);
  EXPECT_NE(ms[0].error.find("truncated"), std::string::npos);
}

TEST(FrameDecoder, TextRenderingNamesTheContent) {
  const auto ms =
      decode(kStartupHeader + sample_block([](int i) { return i; }) + kEnd + "$$Vva:1.2500;");
  ASSERT_EQ(ms.size(), 4u);
  EXPECT_EQ(to_text(ms[0], false), "header 1 period=0.001 3072x12 0..3.3 u2");
  // The offset is the length of the frame before it: 27 + 6144 + 5 = 6176. Passing false leaves
  // the offset out.
  EXPECT_EQ(to_text(ms[3]), "@6176 value va=1.2500");
  EXPECT_NE(to_text(ms[1], false).find("samples 3072 ch1 [0 1 2 3 4 5 6 7 ..."), std::string::npos);
  // Differs from the first stream in sample 3000 alone, far beyond the eight values the text
  // prints.
  const auto other =
      decode(kStartupHeader + sample_block([](int i) { return i == 3000 ? 1 : i; }) + kEnd);
  EXPECT_NE(to_text(other[1], false),
            to_text(ms[1], false));  // a change far in shows in the digest
  EXPECT_FALSE(same_content(other[1], ms[1]));
  // The headers are equal, so the difference stays with the block.
  EXPECT_TRUE(same_content(other[0], ms[0]));
}

}  // namespace
}  // namespace g0lab::host
