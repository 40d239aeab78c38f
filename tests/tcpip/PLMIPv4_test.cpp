// The IPv4 layer: what input drops, the header output writes, and fragments.
#include "TcpipTestSupport.h"

using namespace tcpiptest;

namespace {

class IPv4 : public StackTest {};

TEST_F(IPv4, InputDropsWithoutAnswer) {
  Client c = client();
  const auto syn = build(c.seg(SYN));
  auto fixed = [](std::vector<uint8_t> d) {
    d[10] = d[11] = 0;
    put16(d, 10, foldComplement(sumBigEndian(std::span<const uint8_t>(d.data(), size_t(d[0] & 0x0F) * 4))));
    return d;
  };
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>(std::vector<uint8_t>)> change;
  } cases[] = {
      {"total length beyond the bytes",
       [&](auto d) {
         put16(d, 2, uint16_t(d.size() + 1));
         return fixed(d);
       }},
      {"total length below the header",
       [&](auto d) {
         put16(d, 2, 19);
         return fixed(d);
       }},
      {"header checksum wrong",
       [](auto d) {
         d[10] ^= 0x55;
         return d;
       }},
      {"header length below 5",
       [&](auto d) {
         d[0] = 0x44;
         return fixed(d);
       }},
      {"version 6",
       [&](auto d) {
         d[0] = 0x65;
         return fixed(d);
       }},
      {"more fragments",
       [&](auto d) {
         put16(d, 6, 0x2000);
         return fixed(d);
       }},
      {"later fragment",
       [&](auto d) {
         put16(d, 6, 0x0001);
         return fixed(d);
       }},
      {"source broadcast",
       [&](auto d) {
         std::fill(d.begin() + 12, d.begin() + 16, 0xFF);
         return fixed(d);
       }},
      {"source multicast",
       [&](auto d) {
         d[12] = 224;
         d[13] = 0;
         d[14] = 0;
         d[15] = 1;
         return fixed(d);
       }},
      {"source zero",
       [&](auto d) {
         std::fill(d.begin() + 12, d.begin() + 16, 0);
         return fixed(d);
       }},
      {"destination broadcast",
       [&](auto d) {
         std::fill(d.begin() + 16, d.begin() + 20, 0xFF);
         return fixed(d);
       }},
      {"destination multicast",
       [&](auto d) {
         d[16] = 239;
         return fixed(d);
       }},
      {"UDP",
       [&](auto d) {
         d[9] = 17;
         return fixed(d);
       }},
      {"ICMP",
       [&](auto d) {
         d[9] = 1;
         return fixed(d);
       }},
      {"TCP checksum wrong",
       [](auto d) {
         d[36] ^= 0x01;
         return d;
       }},
      {"TCP header length below 5",
       [](auto d) {
         d[32] = 0x40;
         return d;
       }},
      {"shorter than a TCP header",
       [&](auto d) {
         d.resize(30);
         put16(d, 2, 30);
         return fixed(d);
       }},
      {"empty", [](auto) { return std::vector<uint8_t>(); }},
      {"ten bytes",
       [](auto d) {
         d.resize(10);
         return d;
       }},
  };
  for (const auto& k : cases) {
    feedRaw(k.change(syn));
    EXPECT_TRUE(take().empty()) << k.name;
    EXPECT_TRUE(admissions.empty()) << k.name;
  }
  feedRaw(syn);  // the unchanged packet is answered
  EXPECT_EQ(take().size(), 1u);
}

TEST_F(IPv4, OptionsAreSkippedAndTrailingBytesCut) {
  Client c = client();
  auto d = build(c.seg(SYN));
  // Four bytes of IP options (NOPs and an end), then two bytes beyond the total length.
  std::vector<uint8_t> withOptions(d.begin(), d.begin() + 20);
  withOptions.insert(withOptions.end(), {1, 1, 1, 0});
  withOptions.insert(withOptions.end(), d.begin() + 20, d.end());
  withOptions[0] = 0x46;
  put16(withOptions, 2, uint16_t(withOptions.size()));
  withOptions[10] = withOptions[11] = 0;
  put16(withOptions, 10, foldComplement(sumBigEndian(std::span<const uint8_t>(withOptions.data(), 24))));
  withOptions.push_back(0xEE);
  withOptions.push_back(0xEE);
  feedRaw(withOptions);
  auto out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].has(SYN | ACK));
}

TEST_F(IPv4, OutputHeader) {
  Client c = client();
  Conn* conn = connect(c);
  ASSERT_NE(conn, nullptr);
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(tcp_write(conn->pcb, "abc", 3, TCP_WRITE_FLAG_COPY), ERR_OK);
    tcp_output(conn->pcb);
  }
  ASSERT_EQ(sentRaw.size(), 3u);
  uint16_t lastId = 0;
  for (size_t i = 0; i < sentRaw.size(); i++) {
    const auto& d = sentRaw[i];
    EXPECT_EQ(d[0], 0x45);
    EXPECT_EQ(d[1], 0);
    EXPECT_EQ(get16(d, 2), d.size());
    EXPECT_EQ(get16(d, 6), 0);  // no don't-fragment bit, no offset
    EXPECT_EQ(d[8], 255);
    EXPECT_EQ(d[9], 6);
    EXPECT_EQ(foldComplement(sumBigEndian(std::span<const uint8_t>(d.data(), 20))), 0);
    if (i > 0) {
      EXPECT_EQ(get16(d, 4), uint16_t(lastId + 1)) << "identification counts up";
    }
    lastId = get16(d, 4);
  }
}

TEST_F(IPv4, LargeDatagramsAreFragmentedOverASmallMtu) {
  Client c = client();
  Conn* conn = connect(c, mssOption(4000) + scaleOption(7));
  ASSERT_NE(conn, nullptr);
  netif_list->mtu = 1500;
  const auto data = pattern(3900);
  ASSERT_EQ(tcp_write(conn->pcb, data.data(), uint16_t(data.size()), TCP_WRITE_FLAG_COPY), ERR_OK);
  tcp_output(conn->pcb);
  netif_list->mtu = 0;
  ASSERT_EQ(sentRaw.size(), 3u);
  std::vector<uint8_t> reassembled;
  for (size_t i = 0; i < sentRaw.size(); i++) {
    const auto& d = sentRaw[i];
    EXPECT_LE(d.size(), 1500u);
    EXPECT_EQ(foldComplement(sumBigEndian(std::span<const uint8_t>(d.data(), 20))), 0);
    const uint16_t flagsOffset = get16(d, 6);
    EXPECT_EQ(size_t(flagsOffset & 0x1FFF) * 8, reassembled.size());
    EXPECT_EQ((flagsOffset & 0x2000) != 0, i + 1 < sentRaw.size());
    EXPECT_EQ(get16(d, 4), get16(sentRaw[0], 4));
    reassembled.insert(reassembled.end(), d.begin() + 20, d.end());
  }
  std::vector<uint8_t> whole(sentRaw[0].begin(), sentRaw[0].begin() + 20);
  whole.insert(whole.end(), reassembled.begin(), reassembled.end());
  put16(whole, 2, uint16_t(whole.size()));
  put16(whole, 6, 0);
  whole[10] = whole[11] = 0;
  put16(whole, 10, foldComplement(sumBigEndian(std::span<const uint8_t>(whole.data(), 20))));
  auto seg = parse(whole);
  ASSERT_TRUE(seg.has_value());
  EXPECT_TRUE(seg->checksumsOK);
  EXPECT_EQ(seg->payload, data);
}

TEST_F(IPv4, RouteAndLoopback) {
  const ip_addr_t inside{ipv4("127.3.4.5")}, outside{ipv4("203.0.113.9")};
  EXPECT_EQ(ip_route(&inside), netif_list);
  EXPECT_EQ(ip_route(&outside), nullptr);
  EXPECT_EQ(netif_list->ip_addr.addr, ipv4("127.0.0.1"));
  EXPECT_EQ(netif_list->mtu, 0);
  EXPECT_EQ(netif_list->name[0], 'l');
  EXPECT_EQ(netif_list->name[1], 'o');
  // A datagram to the interface's own address never reaches the output function.
  pbuf* p = pbuf_alloc(PBUF_IP, 8, PBUF_RAM);
  const ip_addr_t self{ipv4("127.0.0.1")};
  EXPECT_EQ(ip_output(p, nullptr, &self, 64, 0, 6), ERR_OK);
  pbuf_free(p);
  EXPECT_TRUE(sentRaw.empty());
}

}  // namespace
