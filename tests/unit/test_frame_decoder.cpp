/*
 * Feeds hand-built device streams to the decoder and checks the messages that come out: their
 * kind, offset, raw bytes, decoded fields and error text. Small helpers build binary headers,
 * 3072-sample blocks and end markers, which the tests join with text messages, garbage or damaged
 * bytes. Some tests decode a whole stream with decode(); others drive a FrameDecoder through
 * feed(), take() and finish() to see what it holds back between slices. A valid message placed
 * after bad input shows that decoding recovers, and the counters for skipped bytes, errors and
 * faults must agree with the messages.
 */
#include "host/lib/frame_decoder.hpp"

#include <gtest/gtest.h>

#include "host/lib/capture.hpp"
#include "host/lib/commands.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace g0lab::host {
namespace {

using Kind = Message::Kind;

// Taking int rather than char lets callers write values such as 0xFC in braces, which a list of
// signed char would reject as narrowing.
std::string bytes_of(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// A rebuilt header: "$$C" list ",f8" 8 raw bytes ",3072,12,0,3.3;u2".
std::string binary_header(const std::string& list, const std::string& period8) {
  // The period goes in raw, so the result may hold zero bytes, ";" or "$$" and must be handled by
  // length, never as a C string.
  return "$$C" + list + ",f8" + period8 + ",3072,12,0,3.3;u2";
}

// The 8 bytes of a period as the device sends them (this machine is
// little-endian, as the device).
std::string period_bytes(double period) {
  // The string gets its full length first, so memcpy has eight bytes to fill and zero bytes inside
  // the period are kept.
  std::string s(8, '\0');
  std::memcpy(s.data(), &period, 8);
  return s;
}

// Periods the sample clock runs at whose bytes hold what a text scan would
// take for message boundaries: "$$" (14,447 S/s, 4429 ticks), a zero byte
// and ";" (2427 S/s, 26,370 ticks), "," and "$" (21,681 S/s, 2951 ticks).
const std::string kDollars = period_bytes(sample_period(14'447));
const std::string kZeroSemicolon = period_bytes(sample_period(2'427));
const std::string kCommaDollar = period_bytes(sample_period(21'681));

const std::string kStartupHeader = "$$C1,0.001,3072,12,0,3.3;u2";
// The zero is appended as a char because a zero inside the literal would end it on conversion to
// std::string. The marker is 5 bytes long.
const std::string kEnd = std::string(";$$D") + '\0';

// 3072 little-endian samples from a function of the index.
std::string sample_block(const std::function<std::uint16_t(int)>& value) {
  // Low byte first: 0x0F24 becomes 0x24, 0x0F, and the block is 6144 bytes. The function is called
  // twice for each index, so it must return the same value both times.
  std::string s;
  for (int i = 0; i < 3072; ++i) {
    s += static_cast<char>(value(i) & 0xFF);
    s += static_cast<char>(value(i) >> 8);
  }
  return s;
}

// Comparing this list under ASSERT_EQ checks number and order of messages at once, which makes the
// indexing after it valid.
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
  // 3 bytes of "$$Q", 3274 of text and the closing zero make the 3278 bytes that the last case
  // expects.
  const std::string ui = "$$Q" + std::string(3274, 'x') + '\0';
  // In the negative pulse width, adding 2^32 recovers the count: -2147483648 + 4294967296 =
  // 2147483648. Number comparisons are exact, so the parsed double must equal the one the compiler
  // makes from the same decimal.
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
      // "%d" of a 32-bit count of 2^31 or more prints a negative number: it
      // stands for the count.
      {"$$Vpulse_width:-2147483648;", Kind::NamedValue,
       [](const Message& m) { EXPECT_EQ(m.number, 2147483648.0); }},
      {"$$Vpulse_width:4294967295;", Kind::NamedValue,
       [](const Message& m) { EXPECT_EQ(m.number, 4294967295.0); }},
      {"$$Vvc:3.3000;", Kind::NamedValue, [](const Message& m) { EXPECT_EQ(m.number, 3.3); }},
      {"$$P-auto,1.00,2.50,3.30;", Kind::VoltmeterReading,
       [](const Message& m) {
         EXPECT_EQ(m.volts[0], 1.0);
         EXPECT_EQ(m.volts[1], 2.5);
         EXPECT_EQ(m.volts[2], 3.3);
       }},
      {ui, Kind::UiDescription, [&](const Message& m) { EXPECT_EQ(m.size(), 3278u); }},
  };
  for (const auto& c : cases) {
    // Cut to 30 characters so that the long description does not flood a failure report.
    SCOPED_TRACE(c.bytes.substr(0, 30));
    // The two bytes in front give the message a nonzero offset; the raw comparison below then
    // shows that they were not taken into it.
    const auto ms = decode("ab" + c.bytes);
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0].kind, c.kind);
    EXPECT_EQ(ms[0].offset, 2u);
    EXPECT_EQ(std::string(ms[0].raw.begin(), ms[0].raw.end()), c.bytes);
    c.check(ms[0]);
  }
}

TEST(FrameDecoder, HeadersInEveryChannelForm) {
  // The binary cases prove something only if these periods really contain the awkward bytes, so
  // that is asserted first. A change to sample_period() that removed them would fail here instead
  // of quietly weakening the test.
  ASSERT_NE(kDollars.find("$$"), std::string::npos);
  ASSERT_NE(kZeroSemicolon.find(std::string("\0;", 2)), std::string::npos);
  ASSERT_NE(kCommaDollar.find(','), std::string::npos);
  ASSERT_NE(kCommaDollar.find('$'), std::string::npos);
  // The double's bytes from least to most significant, 0x3F50624DD2F1A9FC. Being spelled out, they
  // do not depend on period_bytes().
  const std::string ms1 = bytes_of({0xFC, 0xA9, 0xF1, 0xD2, 0x4D, 0x62, 0x50, 0x3F});  // 0.001
  struct Case {
    std::string bytes;
    std::vector<int> channels;
    std::string period8;  // empty: text form
    double period;
  };
  const std::vector<Case> cases = {
      {kStartupHeader, {1}, "", 0.001},
      {binary_header("3", ms1), {3}, ms1, 0.001},
      {binary_header("2", kDollars), {2}, kDollars, sample_period(14'447)},
      {binary_header("1+3", kZeroSemicolon), {1, 3}, kZeroSemicolon, sample_period(2'427)},
      {binary_header("1+2+3", kCommaDollar), {1, 2, 3}, kCommaDollar, sample_period(21'681)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels.size());
    // A block and an end marker follow because the header has no terminator after "u2". If its
    // length were judged wrongly, the block and marker would shift and the offsets below would
    // fail.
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
      // Compares bit patterns, which is stricter than ==: the eight bytes must arrive unchanged,
      // with no rounding by way of text.
      EXPECT_EQ(std::memcmp(&h.period_s, &expected, 8), 0);
      EXPECT_EQ(std::string(h.period_bytes.begin(), h.period_bytes.end()), c.period8);
      EXPECT_EQ(h.period_s, c.period);
    }
    EXPECT_EQ(h.sample_count, 3072u);
    EXPECT_EQ(h.bits, 12);
    EXPECT_EQ(h.range_low, 0.0);
    EXPECT_EQ(h.range_high, 3.3);
    EXPECT_EQ(h.encoding, "u2");
    // The block starts right after the header and takes 3072 * 2 = 6144 bytes, which fixes where
    // the end marker begins.
    EXPECT_EQ(ms[1].offset, c.bytes.size());
    EXPECT_EQ(ms[2].offset, c.bytes.size() + 6144);
  }
  // The header lengths the device produces.
  EXPECT_EQ(kStartupHeader.size(), 27u);
  // 3 bytes "$$C", 1 for the list, 3 for ",f8", 8 for the period and 17 for the rest give 32. Each
  // further channel adds a "+" and a digit.
  EXPECT_EQ(binary_header("1", ms1).size(), 32u);
  EXPECT_EQ(binary_header("1+2", ms1).size(), 34u);
  EXPECT_EQ(binary_header("1+2+3", ms1).size(), 36u);
}

TEST(FrameDecoder, SampleBytesThatSpellTextBelongToTheBlock) {
  // 12-bit codes can spell ";", "$", "D", "S" and zero bytes (never "$$":
  // every second byte is at most 0x0F): the block is taken by its count.
  const std::uint16_t spell[] = {';', '$', 'D', 0x0000, 'S', 0x0F24, 0x0D3B};
  const std::string block = sample_block([&](int i) { return spell[i % 7]; });
  // The value after the end marker is decoded only if the decoder left the block at exactly the
  // right byte.
  const std::string stream = kStartupHeader + block + kEnd + "$$Vvb:2.0000;";
  FrameDecoder d;
  d.feed(stream);
  const auto ms = d.take();
  ASSERT_EQ(kinds(ms), (std::vector<Kind>{Kind::ChannelHeader, Kind::SampleBlock, Kind::EndMarker,
                                          Kind::NamedValue}));
  EXPECT_EQ(std::string(ms[1].raw.begin(), ms[1].raw.end()), block);
  EXPECT_EQ(ms[1].samples.size(), 3072u);
  // Index 5 picks spell[5], so this checks that bytes 0x24, 0x0F are joined again low byte first.
  EXPECT_EQ(ms[1].samples[5], 0x0F24);
  EXPECT_EQ(ms[3].name, "vb");
  // Zero skipped bytes and zero errors mean that the whole stream was used up by the four
  // messages.
  EXPECT_EQ(d.skipped(), 0u);
  EXPECT_EQ(d.errors(), 0u);
}

TEST(FrameDecoder, SamplesSplitPerChannelInConversionOrder) {
  // The sample values used with this period are index + 0x100, at most 3071 + 256 = 3327, so they
  // stay within 12 bits while being distinct.
  const std::string ms1 = bytes_of({0xFC, 0xA9, 0xF1, 0xD2, 0x4D, 0x62, 0x50, 0x3F});
  struct Case {
    std::string list;
    std::vector<int> channels;
  };
  for (const Case& c : std::vector<Case>{{"2", {2}}, {"1+3", {1, 3}}, {"1+2+3", {1, 2, 3}}}) {
    SCOPED_TRACE(c.list);
    const auto ms =
        decode(binary_header(c.list, ms1) + sample_block([](int i) { return i + 0x100; }) + kEnd);
    ASSERT_EQ(ms.size(), 3u);
    const Message& b = ms[1];
    EXPECT_EQ(b.channels, c.channels);
    ASSERT_EQ(b.per_channel.size(), c.channels.size());
    const std::size_t n = c.channels.size();
    for (std::size_t ch = 0; ch < n; ++ch) {
      // 3072 divides evenly by one, two and three channels, giving 3072, 1536 or 1024 samples
      // apiece, so there is no partial round at the end.
      ASSERT_EQ(b.per_channel[ch].size(), 3072 / n);
      // Channels take turns in the block: with three of them, entry 97 of the third is sample 97 *
      // 3 + 2 = 293, with value 293 + 256 = 549. A step of 97 samples the whole range without
      // thousands of checks.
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
  EXPECT_EQ(ms[1].offset, stream.find("$$Vva"));
  // The 7 are "\r\n", "$$X" and the first two of the four dollars. Unknown bytes between messages
  // add to skipped() but not to errors().
  EXPECT_EQ(d.skipped(), 2u + 7u);
  // Counts stretches of skipped bytes, not bytes: one before the first message and one between the
  // first and second.
  EXPECT_EQ(d.resyncs(), 2u);
  EXPECT_EQ(d.errors(), 0u);
}

TEST(FrameDecoder, MalformedMessagesBecomeErrorsAndDecodingGoesOn) {
  struct Case {
    std::string bad;
    std::string why;  // part of the error text
  };
  const std::string samples = sample_block([](int) { return 0x0800; });
  // 100 bytes are 50 samples, so the inserted text begins exactly at sample 50. Its "$$" reads as
  // 0x2424 = 9252, the code named in the expected error.
  std::string interleaved =
      kStartupHeader + samples.substr(0, 100) + "$$Sclearch:1;" + samples.substr(100) + kEnd;
  const std::vector<Case> cases = {
      {kStartupHeader + samples + ";$$E" + '\0', "end marker"},
      {kStartupHeader + samples + ";$$D" + 'x', "end marker"},
      // The message's "$$" lands in the block's high bytes: codes above 4095.
      {interleaved, "sample block refused: sample 50 of 3072 is code 9252, above 4095"},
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
    // The sound value behind the bad bytes must still come out, as the last message.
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
    // One fault must give one error, even where the rest of a refused message is scanned again.
    // The decoder's own counter has to agree.
    EXPECT_EQ(errors, 1u);
    EXPECT_EQ(d.errors(), 1u);
    EXPECT_EQ(ms.back().kind, Kind::NamedValue);
    EXPECT_EQ(ms.back().name, "vb");
    // The bytes of a refused message count as skipped, although an Error message reports them too.
    EXPECT_GT(d.skipped(), 0u);
  }
}

TEST(FrameDecoder, ByteByByteReportsEachMessageWhenItsLastByteArrives) {
  const std::string stream = "zz$$Sclearch:2;$$Vmeasured_frequency:99;" + kStartupHeader +
                             sample_block([](int i) { return i % 4096; }) + kEnd +
                             "$$P-auto,0.00,1.65,3.30;" + binary_header("1+2", kDollars) +
                             sample_block([](int i) { return 4095 - i; }) + kEnd + "$$Q" +
                             std::string(50, 'q') + '\0' + "$$Vva:";  // the last one is cut
  // The same stream decoded in one go is the reference. It ends in an Error for the cut value, so
  // decode() also reports what is left over at the end.
  const auto whole = decode(stream);
  FrameDecoder d;
  std::vector<Message> got;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    // The time stamp is a linear function of the byte index, so the expected cycles of a message
    // follow directly from its offset: a message at offset 2 must have first_cycle 1020.
    d.feed(static_cast<std::uint8_t>(stream[i]), 1000 + 10 * i);
    for (auto& m : d.take()) {
      // i is the index of the byte just fed, so the message must end on it. Reporting later would
      // break this equality just as reporting early would.
      EXPECT_EQ(m.offset + m.size(), i + 1) << to_text(m);  // complete exactly now, never half
      ASSERT_TRUE(m.timed);
      EXPECT_EQ(m.first_cycle, 1000 + 10 * m.offset);
      EXPECT_EQ(m.last_cycle, 1000 + 10 * i);
      // Moved from only after the checks above have read it.
      got.push_back(std::move(m));
    }
  }
  EXPECT_EQ(d.pending(), 6u);  // "$$Vva:" held back
  // Without finish() the six held bytes would stay pending, since more input could still complete
  // them. It turns them into the final truncated Error.
  d.finish();
  for (auto& m : d.take()) got.push_back(std::move(m));
  ASSERT_EQ(got.size(), whole.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(same_content(got[i], whole[i])) << to_text(got[i]) << " vs " << to_text(whole[i]);
    EXPECT_EQ(got[i].offset, whole[i].offset);
  }
  EXPECT_EQ(kinds(got),
            (std::vector<Kind>{Kind::ClearChannel, Kind::NamedValue, Kind::ChannelHeader,
                               Kind::SampleBlock, Kind::EndMarker, Kind::VoltmeterReading,
                               Kind::ChannelHeader, Kind::SampleBlock, Kind::EndMarker,
                               Kind::UiDescription, Kind::Error}));
  EXPECT_NE(got.back().error.find("truncated"), std::string::npos);
  // The "zz" in front and the six bytes of the cut value.
  EXPECT_EQ(d.skipped(), 2u + 6u);
}

TEST(FrameDecoder, TruncatedFrameIsHeldUntilCompleteAndReportedAtTheEnd) {
  const std::string frame = kStartupHeader + sample_block([](int) { return 7; }) + kEnd;
  FrameDecoder d;
  // The header is 27 bytes, so 20 of them cannot complete it.
  d.feed(frame.substr(0, 20));
  EXPECT_TRUE(d.take().empty());  // half a header
  // Now 1020 bytes are in: the header is complete, but its block needs 27 + 6144 = 6171.
  d.feed(frame.substr(20, 1000));
  EXPECT_EQ(kinds(d.take()), std::vector<Kind>{Kind::ChannelHeader});
  // Stops two bytes short of the frame's 6176, so the block is complete and three of the marker's
  // five bytes are held.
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
  // Passing false leaves out the leading "@offset", which the default form below includes.
  EXPECT_EQ(to_text(ms[0], false), "header 1 period=0.001 3072x12 0..3.3 u2");
  // The offset is 27 header bytes + 6144 sample bytes + 5 marker bytes = 6176.
  EXPECT_EQ(to_text(ms[3]), "@6176 value va=1.2500");
  EXPECT_NE(to_text(ms[1], false).find("samples 3072 ch1 [0 1 2 3 4 5 6 7 ..."), std::string::npos);
  // The rendering lists the first eight samples, and sample 3000 lies far beyond them, so the
  // texts can differ only through something computed over the later samples.
  const auto other =
      decode(kStartupHeader + sample_block([](int i) { return i == 3000 ? 1 : i; }) + kEnd);
  EXPECT_NE(to_text(other[1], false),
            to_text(ms[1], false));  // a change far in shows in the digest
  EXPECT_FALSE(same_content(other[1], ms[1]));
  EXPECT_TRUE(same_content(other[0], ms[0]));
}

// What the device cannot send is refused with its reason and kind of fault,
// counted, and decoding goes on: no header, block or value of it is data.
TEST(FrameDecoder, WhatTheDeviceCannotSendIsRefusedAndSaysWhy) {
  // Neither value can be caught by a range check alone without care: comparisons with NaN are
  // false, and infinity is greater than zero.
  const double nan = std::nan("");
  const double inf = INFINITY;
  struct Case {
    std::string bytes;
    Fault fault;
    std::string why;  // part of the error text
  };
  const std::string zeros = sample_block([](int) { return 0; });
  // Many cases sit just past a limit: 3071 samples instead of 3072, 64000001 Hz, 4294967296 = 2^32
  // for a 32-bit count, 3.3001 V. 1e400 is too large for a double. The "$$Q" case is 3 + 3275 =
  // 3278 bytes without a zero.
  const std::vector<Case> cases = {
      {binary_header("1", period_bytes(0)), Fault::ImplausibleHeader, "period 0 s"},
      {binary_header("1", period_bytes(nan)), Fault::ImplausibleHeader, "not a positive number"},
      {binary_header("1", period_bytes(inf)), Fault::ImplausibleHeader, "not a positive number"},
      {binary_header("1", period_bytes(-1e-5)), Fault::ImplausibleHeader, "positive"},
      {binary_header("1", period_bytes(1e-9)), Fault::ImplausibleHeader,
       "outside the sample clock"},
      {binary_header("1", period_bytes(10.0)), Fault::ImplausibleHeader,
       "outside the sample clock"},
      {binary_header("1", period_bytes(1.00001e-5)), Fault::ImplausibleHeader, "whole number"},
      {"$$C1,0.001,3072,0,0,3.3;u2", Fault::ImplausibleHeader, "0 bits per sample"},
      {"$$C1,0.001,3072,16,0,3.3;u2", Fault::ImplausibleHeader, "16 bits"},
      {"$$C1,0.001,1048576,12,0,3.3;u2", Fault::ImplausibleHeader, "1048576 samples"},
      {"$$C1,0.001,3071,12,0,3.3;u2", Fault::ImplausibleHeader, "3071 samples"},
      {"$$C1,0.001,3072,12,0,1000000;u2", Fault::ImplausibleHeader, "range 0..1e+06 V"},
      {"$$C1,0.001,3072,12,3.3,0;u2", Fault::ImplausibleHeader, "range"},
      {"$$C1,1e-05,3072,12,0,3.3;u2", Fault::Grammar, "period"},
      {"$$C1,0.001,3072,12,0,1e400;u2", Fault::Grammar, "range high"},
      {kStartupHeader + sample_block([](int i) { return i == 17 ? 0xFFFF : 0; }) + kEnd,
       Fault::SampleCode, "sample 17 of 3072 is code 65535, above 4095"},
      {"$$Vcolour:3;", Fault::UnknownName, "no value named 'colour'"},
      {"$$Vva:1e400;", Fault::BadValue, "va '1e400' is no decimal number"},
      {"$$Vva:0x1p4;", Fault::BadValue, "'0x1p4' is no decimal number"},
      {"$$Vva:inf;", Fault::BadValue, "no decimal"},
      {"$$Vva:nan;", Fault::BadValue, "no decimal"},
      {"$$Vva: 1.0;", Fault::BadValue, "no decimal"},
      {"$$Vva:+1.0;", Fault::BadValue, "no decimal"},
      {"$$Vvc:abc;", Fault::BadValue, "no decimal"},
      {"$$Vva:3.3001;", Fault::BadValue, "3.3001 is outside 0..3.3 V"},
      {"$$Vvb:-0.0001;", Fault::BadValue, "outside"},
      {"$$Vmeasured_frequency:1.5;", Fault::BadValue, "no 32-bit count"},
      {"$$Vmeasured_frequency:64000001;", Fault::BadValue, "outside 0..6.4e+07 Hz"},
      {"$$Vpulse_width:4294967296;", Fault::BadValue, "no 32-bit count"},
      {"$$Vpulse_width:99999999999999999999;", Fault::BadValue, "count"},
      {"$$P-auto,1.00,1e400,0.00;", Fault::BadValue, "voltmeter reading refused"},
      {"$$P-auto,1.00,3.31,0.00;", Fault::BadValue, "3.31 V is outside 0..3.3 V"},
      {"$$Sclearch:4;", Fault::Grammar, "clear-channel"},
      {"$$Q" + std::string(3275, 'q'), Fault::UiBlock, "no zero byte within its 3278 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FrameDecoder d;
    d.feed(c.bytes + "$$Vvb:2.0000;");
    const auto ms = d.take();
    // Points into ms, which is const and outlives the vector, so the pointers stay valid.
    std::vector<const Message*> errors;
    CaptureAssembler frames;
    for (const auto& m : ms) {
      EXPECT_NE(m.kind, Kind::SampleBlock);
      // add() must return false for each message, including the accepted header in the case where
      // only the block is refused, and the valid value at the end.
      EXPECT_FALSE(frames.add(m));
      if (m.kind == Kind::Error) {
        errors.push_back(&m);
        EXPECT_EQ(m.fault, c.fault);
        EXPECT_NE(m.error.find(c.why), std::string::npos) << m.error;
      }
    }
    // Fatal on purpose: errors[0] is read just below.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(d.faults(c.fault), 1u);
    // The per-fault record must hold the same text as the message, so a summary and a message list
    // cannot disagree about the reason.
    EXPECT_EQ(d.first_fault(c.fault), errors[0]->error);
    EXPECT_NE(d.refusal_summary().find(fault_description(c.fault)), std::string::npos)
        << d.refusal_summary();
    ASSERT_FALSE(ms.empty());
    EXPECT_EQ(ms.back().kind, Kind::NamedValue);
    EXPECT_EQ(ms.back().name, "vb");
  }
}

TEST(FrameDecoder, AUiDescriptionEndsWithinItsStoredLength) {
  const std::string whole = "$$Q" + std::string(3274, 'x') + '\0';  // 3278 bytes
  // One byte more than the stored length, so the zero comes as byte 3279, just too late.
  const std::string one_more = "$$Q" + std::string(3275, 'x') + '\0';
  EXPECT_EQ(kinds(decode(whole)), std::vector<Kind>{Kind::UiDescription});
  const auto refused = decode(one_more + "$$Sclearch:1;");
  EXPECT_EQ(kinds(refused), (std::vector<Kind>{Kind::Error, Kind::ClearChannel}));
  // size() counts the bytes refused, while raw keeps no more than kMaxErrorBytes of them, so for
  // errors the two may differ.
  EXPECT_EQ(refused[0].size(), 3278u);
  EXPECT_EQ(refused[0].raw.size(), FrameDecoder::kMaxErrorBytes);
  // A run of "$$Q" with no zero in it: one refusal each, then the real one.
  std::string run;
  for (int i = 0; i < 2000; ++i) run += "$$Q";
  FrameDecoder d;
  // The run is 6000 bytes. Its last "$$Q" starts at 5997 and its 3278 bytes end before 9275, while
  // the real zero is at 6000 + 3277 = 9277. Getting 2000 refusals requires scanning to resume
  // inside the refused bytes; jumping over them would miss most starts.
  d.feed(run + whole);
  const auto ms = d.take();
  ASSERT_FALSE(ms.empty());
  EXPECT_EQ(ms.back().kind, Kind::UiDescription);
  EXPECT_EQ(ms.back().offset, run.size());
  // The description's zero lies beyond the block of every "$$Q" before it.
  EXPECT_EQ(d.faults(Fault::UiBlock), 2000u);
  EXPECT_EQ(d.errors(), 2000u);
}

// The attacks that used to grow the decoder without bound: whatever arrives,
// in whatever slices, it holds no more than a fixed amount, and every byte
// is accounted for as part of a message or as skipped.
TEST(FrameDecoder, WhatItHoldsIsBoundedWhateverArrives) {
  // A fresh name in each message would make a record kept by name grow with the input.
  std::string names;
  for (int i = 0; names.size() < 300'000; ++i) names += "$$Vname" + std::to_string(i) + ":1;";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"bytes that cannot start a message", std::string(1'000'000, 'A')},
      {"\"$$Q\" without its zero",
       [] {
         // Three bytes at a time, this makes 100,000 message starts, and none of them ever gets
         // its closing zero.
         std::string s;
         while (s.size() < 300'000) s += "$$Q";
         return s;
       }()},
      {"headers cut short",
       [] {
         // The next "$$" arrives while the period is still being read, so no header here is ever
         // completed.
         std::string s;
         while (s.size() < 300'000) s += "$$C1,0.00";
         return s;
       }()},
      {"values of ever new names", names},
      {"endless digits", "$$C1," + std::string(300'000, '7')},
  };
  // Depends on constants alone, so the same limit holds for 300,000 and for 1,000,000 bytes.
  const std::size_t bound = 2 * (FrameDecoder::kFeedSlice + 8192);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Small slices let messages be taken in between; the single large slice gives the caller no
    // chance to take anything until all input is in.
    for (const std::size_t slice : {std::size_t{4096}, c.bytes.size()}) {
      FrameDecoder d;
      std::uint64_t covered = 0;
      std::size_t most_held = 0;
      for (std::size_t at = 0; at < c.bytes.size(); at += slice) {
        d.feed(reinterpret_cast<const std::uint8_t*>(c.bytes.data()) + at,
               std::min(slice, c.bytes.size() - at));
        // Measured before take(), so messages still waiting to be collected count as well.
        most_held = std::max(most_held, d.memory_held());
        for (const auto& m : d.take()) {
          // These inputs contain no sample block and no finished description, so 128 bytes is
          // enough for a good message.
          EXPECT_LE(m.raw.size(), m.kind == Kind::Error ? FrameDecoder::kMaxErrorBytes : 128u);
          if (m.kind != Kind::Error) covered += m.size();
        }
      }
      // Bytes still held are neither in a message nor skipped, so the sum below balances only
      // after finish().
      d.finish();
      for (const auto& m : d.take())
        if (m.kind != Kind::Error) covered += m.size();
      EXPECT_LE(most_held, bound) << "slice " << slice;
      // Errors are left out of covered because skipped() already counts their bytes; adding them
      // would count those bytes twice.
      EXPECT_EQ(covered + d.skipped(), d.bytes_fed());
    }
  }
}

// Every line the decoder writes about a message can go to a terminal: no
// byte of the device's reaches it unescaped.
TEST(FrameDecoder, TextOfAnyMessageIsPrintableAscii) {
  // The literal is split after \x9b because a hex escape takes in all hex digits that follow, and
  // the "1" would become part of it.
  std::string hostile =
      "\x1b]0;title\x07$$V\x1b[2J:1;$$Vva:\x1b[H;$$Sclearch:\x9b"
      "1;";
  hostile += "$$Q\x1b]0;owned\x07\x1b[2J" + std::string(100, 'x') + '\0';
  hostile += "$$C1,\x1b[31m,3072,12,0,3.3;u2$$P-auto,\x1b,1,2;";
  std::uint32_t seed = 24;
  for (int i = 0; i < 20000; ++i) {
    // A generator with a fixed seed and unsigned 32-bit wraparound, so the same bytes come out on
    // each run and a failure can be repeated.
    seed = seed * 1103515245u + 12345u;
    hostile += static_cast<char>(i % 7 == 0 ? '$' : (seed >> 16) & 0xFF);
  }
  std::size_t lines = 0;
  for (const auto& m : decode(hostile)) {
    const std::string line = to_text(m);
    ++lines;
    for (const char ch : line) {
      // Plain char may be signed, so the cast makes byte 0x9B compare as 155 and fail the upper
      // limit on any platform.
      const auto c = static_cast<unsigned char>(ch);
      ASSERT_TRUE(c >= 0x20 && c < 0x7F) << line;
    }
  }
  // Guards against passing with nothing checked, as the loop would if decode() returned no
  // messages.
  EXPECT_GT(lines, 5u);
}

}  // namespace
}  // namespace g0lab::host
