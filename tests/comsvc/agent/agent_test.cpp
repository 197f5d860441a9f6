// The debug agent on the simulated core, driven by the host side of the
// protocol over the core's debug channel: frames and the link (bad
// headers, repeats, acknowledgement retries in virtual time), memory
// transfers, the message ports (no such port, fragments, restarts), the
// virtual terminal and the host files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/core/machine.h"
#include "src/arch/arch.h"
#include "src/comsvc/agent/agent_brs.h"
#include "src/comsvc/agent/agent_link.h"
#include "src/comsvc/agent/agent_port.h"
#include "src/comsvc/agent/agent_vtty.h"
#include "src/comsvc/agent/hostfs.h"
#include "src/fio/fs/vfs.h"
#include "src/init/devfs.h"
#include "src/base/osal.h"
#include "tests/comsvc/log_rig.h"
#include "tests/support/test_tasks.h"
#include "tools/agent/agent_host.h"
#include "tools/agent/dcc_transport.h"

namespace {

using agenthost::Agent;
using agenthost::link_packet;
using agenthost::Message;

sim::Dcc& dcc() { return sim::Machine::current()->dcc(); }

uint64_t now_ms() { return sim::Machine::current()->now() / 1000; }

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

std::vector<uint8_t> words(std::initializer_list<uint32_t> w) {
  std::vector<uint8_t> v;
  for (uint32_t x : w)
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  return v;
}

// Runs body with the agent started, the descriptor layer up and a host
// side on the debug channel.
void run(const std::function<void(Agent&)>& body) {
  logtest::run([&] {
    ASSERT_EQ(vfs_init(), 0);
    ASSERT_EQ(dev_root_init(), 0);
    hostfs_reset();
    abs_prktask_forget();
    ASSERT_EQ(agent_start(), 0);
    dly_tsk(2);
    agenthost::TaskDccTransport t(dcc());
    Agent a(t);
    a.set_timeout(300);
    body(a);
  });
}

// Collects the link packets the target sends for ms milliseconds, without
// answering any.
std::vector<std::pair<uint64_t, std::vector<uint8_t>>> listen(int ms) {
  agenthost::FrameReader r;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> got;
  for (const uint64_t end = now_ms() + static_cast<uint64_t>(ms); now_ms() < end;) {
    for (uint32_t w : dcc().host_take()) r.push(w);
    std::vector<uint8_t> p;
    while (r.pop(p)) got.emplace_back(now_ms(), p);
    dly_tsk(1);
  }
  return got;
}

// A channel on which a stray word arrives at once on every wait and its
// clock moves 1 ms a wait (a target that keeps sending).
class EarlyWords : public agenthost::Transport {
 public:
  void send(const std::vector<uint32_t>&) override {}
  bool recv(std::vector<uint32_t>& out, int) override {
    ++clock;
    out.push_back(0x12345678u);
    return true;
  }
  int64_t now_ms() override { return clock; }
  int64_t clock = 0;
};

// The host's waits last their time by the channel's clock, however many
// words arrive early.
TEST(AgentHost, WaitsLastTheirTimeWhileWordsArriveEarly) {
  EarlyWords t;
  Agent a(t);
  a.set_timeout(200);
  EXPECT_FALSE(a.probe());
  EXPECT_EQ(t.clock, 200);
  Message m;
  EXPECT_FALSE(a.wait_message(m, 50));
  EXPECT_EQ(t.clock, 250);
  a.serve(100);
  EXPECT_EQ(t.clock, 350);
  // Three tries of a data packet, each waiting its time for the
  // acknowledgement.
  EXPECT_FALSE(a.send_data({1, 2, 3}));
  EXPECT_EQ(t.clock, 950);
}

TEST(AgentLink, ProbeAnsweredAfterABadHeaderAndAnOverlongFrame) {
  run([](Agent& a) {
    // A header whose sum is wrong, then one that announces 65535 bytes
    // (which would run past the receive buffer): both are skipped.
    std::vector<uint32_t> junk = agenthost::make_frame(link_packet(0x02, 9, 0, 0));
    junk[2] ^= 0x01000000u;  // the header sum byte
    a.send_raw_words(junk);
    a.send_raw_words({le32(reinterpret_cast<const uint8_t*>("DEP_")), le32(reinterpret_cast<const uint8_t*>("HEAD")),
                      0xfdffffffu});  // ff ff ff: sum ok (0xfd), length 65535
    EXPECT_TRUE(a.probe());
  });
}

TEST(AgentLink, RepeatedDataIsAcknowledgedEachTimeAndDeliveredOnce) {
  run([](Agent& a) {
    // A connect request to the terminal port in data packet 7, sent twice.
    const std::vector<uint8_t> msg = agenthost::port_message(1, 4, 16, 0, Agent::kNode, 0, 1, words({3, 0, 0, 0}));
    const std::vector<uint8_t> pkt = link_packet(0x80, 7, static_cast<uint32_t>(msg.size()), 0, msg);
    a.send_raw(pkt);
    a.send_raw(pkt);
    int acks7 = 0, replies = 0;
    for (const auto& [t, p] : listen(50)) {
      if (p[0] == 0x40 && p[1] == 7) ++acks7;
      if (p[0] == 0x80) ++replies;
    }
    EXPECT_EQ(acks7, 2);
    EXPECT_EQ(replies, 1);  // one connect served
  });
}

TEST(AgentLink, DataPacketResentEveryTenSecondsFiveTimesThenFails) {
  run([](Agent&) {
    int result = 1;
    const uint64_t t0 = now_ms();
    testtasks::spawn(4, [&] {
      static const uint8_t hello[] = "hello";
      result = agent_link_send(hello, 5, nullptr, 0);
    });
    const auto got = listen(52000);
    std::vector<uint64_t> at;
    uint8_t seq = 0;
    for (const auto& [t, p] : got) {
      if (p[0] != 0x80) continue;
      if (at.empty()) seq = p[1];
      EXPECT_EQ(p[1], seq);  // the same packet each time
      at.push_back(t - t0);
    }
    ASSERT_EQ(at.size(), 5u);
    for (size_t i = 1; i < at.size(); ++i) {
      EXPECT_GE(at[i] - at[i - 1], 9800u);
      EXPECT_LE(at[i] - at[i - 1], 10200u);
    }
    EXPECT_EQ(result, -1);
  });
}

TEST(AgentLink, AcknowledgementOrReleaseEndsTheSend) {
  for (uint8_t answer : {0x40, 0x20}) {
    run([answer](Agent& a) {
      int result = 1;
      testtasks::spawn(4, [&] {
        static const uint8_t hello[] = "hi";
        result = agent_link_send(hello, 2, nullptr, 0);
      });
      const auto got = listen(5);
      ASSERT_EQ(got.size(), 1u);
      a.send_raw(link_packet(answer, got[0].second[1], 0, 0));
      dly_tsk(5);
      EXPECT_EQ(result, 0) << "answer 0x" << std::hex << int(answer);
    });
  }
}

TEST(AgentLink, MemoryWriteOf1397BytesGoesAs1396And1) {
  run([](Agent& a) {
    uint8_t* area = static_cast<uint8_t*>(agent_alloc(1400));
    ASSERT_NE(area, nullptr);
    const uint32_t bus = dram_bus(area);
    ASSERT_NE(bus, 0u);
    std::vector<uint8_t> bytes(1397);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    area[1397] = 0x5a;
    EXPECT_TRUE(a.mem_write(bus, bytes));
    dly_tsk(2);
    EXPECT_EQ(std::vector<uint8_t>(area, area + 1397), bytes);
    EXPECT_EQ(area[1397], 0x5a);  // nothing written behind
    // Reads advance by 1388 bytes per chunk.
    std::vector<uint8_t> back;
    EXPECT_TRUE(a.mem_read(bus, 1397, back));
    EXPECT_EQ(back, bytes);
    agent_free(area);
  });
}

TEST(AgentLink, MemoryTransfersRefusedOutsideDramAndTheWindows) {
  run([](Agent& a) {
    a.set_timeout(50);
    std::vector<uint8_t> out;
    EXPECT_FALSE(a.mem_read(0x00001000u, 16, out));
    EXPECT_FALSE(a.mem_read(0xc7fffff0u, 32, out));  // runs past the end of DRAM
    EXPECT_FALSE(a.mem_write(0x40000000u, {1, 2, 3, 4}));
    // A register of the peripheral windows reads (the first interrupt
    // controller's enable register).
    EXPECT_TRUE(a.mem_read(0xd8003010u, 4, out));
    EXPECT_EQ(out.size(), 4u);
    EXPECT_EQ(agent_mem_allowed(0xd8000000u, 0x01000000u), 1);
    EXPECT_EQ(agent_mem_allowed(0xd8000000u, 0x01000001u), 0);
  });
}

TEST(AgentLink, AReadLeftInTheMiddleEndsAtTheNextHostsPacket) {
  run([](Agent& a) {
    // A host starts a read and goes; the read loop must not keep the link.
    a.send_raw(link_packet(0x04, 0x33, 16, DRAM_BASE));
    const auto got = listen(5);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second[0], 0x03);
    a.send_raw(link_packet(0x02, 0x34, 0, 0));  // ends the read (and is dropped)
    dly_tsk(2);
    EXPECT_TRUE(a.probe());
  });
}

TEST(AgentPorts, RequestToAMissingPortGetsNoSuchPort) {
  run([](Agent& a) {
    Message r;
    ASSERT_TRUE(a.call(77, words({1}), r));
    EXPECT_EQ(r.type, 8);
    EXPECT_EQ(r.len, 0);
    EXPECT_EQ(agent_last_error(), AGENT_ENOMEM);
    // The target's call to a host port nobody serves: two attempts, -103.
    int result = 0;
    testtasks::spawn(6, [&] {
      uint8_t reply[16];
      result = agent_call(0x1234, 4, "abcd", sizeof reply, reply);
    });
    a.serve(200);
    EXPECT_EQ(result, AGENT_EANSWER);
  });
}

// Ports run from 1 to 32768: a call to 0 or beyond is refused at once.
TEST(AgentPorts, CallOutsideThePortRangeIsRefused) {
  run([](Agent&) {
    uint8_t reply[16];
    for (const uint32_t port : {0u, 32769u, 0xffffu, 0x10000u | 40000u}) {
      EXPECT_EQ(agent_call(port, 4, "abcd", sizeof reply, reply), AGENT_ENOPORT) << port;
      EXPECT_EQ(agent_last_error(), AGENT_ENOPORT) << port;
    }
    EXPECT_EQ(agent_call(0x20000u | 5u, 4, "abcd", sizeof reply, reply), AGENT_EDEST);
  });
}

TEST(AgentPorts, SequenceZeroEndsPendingCalls) {
  run([](Agent& a) {
    int result = 1;
    testtasks::spawn(6, [&] {
      uint8_t reply[16];
      result = agent_call(0x0100, 4, "wait", sizeof reply, reply);
    });
    // The call arrives; the host restarts instead of answering.
    const auto got = listen(5);
    ASSERT_FALSE(got.empty());
    a.send_raw(link_packet(0x40, got[0].second[1], 0, 0));
    dly_tsk(2);
    EXPECT_EQ(result, 1);  // still waiting
    Message r;
    (void)a.send_message(2, 0x0100, 0x7777, 0, 0, 0, {});  // a stray reply with sequence 0
    a.serve(20);
    EXPECT_EQ(result, AGENT_ELINK);
  });
}

TEST(AgentPorts, ThreeFragmentRequestIsOneMessage) {
  run([](Agent& a) {
    // The lowest free port: 1 and 2 are the debugger's and the browser's.
    const int port = agent_port_open(0, "echo");
    ASSERT_EQ(port, 3);
    EXPECT_EQ(agent_port_open(0, "echo"), 0);
    EXPECT_EQ(agent_last_error(), AGENT_EARG);
    int got = 0;
    std::vector<uint8_t> seen;
    int too_long = 0;
    testtasks::spawn(6, [&] {
      static uint8_t buf[4000];
      uint32_t largest = 0, addr[2];
      got = agent_recv(static_cast<uint32_t>(port), sizeof buf, buf, &largest, addr);
      seen.assign(buf, buf + (got > 0 ? got : 0));
      too_long = agent_reply(addr[0], addr[1], largest + 1, buf);
      (void)agent_reply(addr[0], addr[1], 3, "yes");
    });
    std::vector<uint8_t> all(2900);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
    const uint16_t id = 42;
    std::vector<uint16_t> seqs;
    for (int i = 0; i < 3; ++i) {
      const size_t off = 1400u * static_cast<size_t>(i);
      const size_t n = std::min<size_t>(1400, all.size() - off);
      const uint16_t s = a.next_seq();
      seqs.push_back(s);
      ASSERT_TRUE(a.send_message(1, static_cast<uint16_t>(port), 8, s, static_cast<uint32_t>(2 - i), id,
                                 std::vector<uint8_t>(all.begin() + off, all.begin() + off + n)));
    }
    std::vector<Message> replies;
    Message m;
    while (replies.size() < 3 && a.wait_message(m, 200)) replies.push_back(m);
    ASSERT_EQ(replies.size(), 3u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(replies[i].type, 2);
      EXPECT_EQ(replies[i].len, 0);
      EXPECT_EQ(replies[i].field3, seqs[i]);
    }
    EXPECT_EQ(replies[2].field3, seqs[2]);
    EXPECT_EQ(std::string(replies[2].data.begin(), replies[2].data.end()), "yes");
    EXPECT_EQ(got, 2900);
    EXPECT_EQ(seen, all);
    EXPECT_EQ(too_long, AGENT_ENOREPLY);  // longer than the 8 the requester takes
  });
}

// ---- the virtual terminal ----

TEST(AgentVtty, WriteOf3000BytesGoesIn1384_1384_232) {
  run([](Agent& a) {
    ASSERT_TRUE(a.terminal_open());
    std::string text(3000, 'x');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    int result = 0, count = 0;
    testtasks::spawn(6, [&] {
      int32_t n = 3000;
      static uint8_t msg[1400];
      vtty_request rq{VTTY_OP_WRITE, static_cast<int32_t>(osal_get_tid()), &n, text.data()};
      result = vtty_io(&rq, msg);
      count = n;
    });
    a.serve(100);
    EXPECT_EQ(result, VTTY_DONE);
    EXPECT_EQ(count, 3000);
    EXPECT_EQ(a.take_output(), text);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{3000, 1384}, {3000, 1384}, {3000, 232}};
    EXPECT_EQ(a.write_pieces(), want);
  });
}

TEST(AgentVtty, ReadsAndTheirEnds) {
  run([](Agent& a) {
    // Not connected yet: 5.
    {
      int32_t n = 4;
      uint8_t msg[16];
      char buf[8];
      vtty_request rq{VTTY_OP_READ, 1, &n, buf};
      EXPECT_EQ(vtty_io(&rq, msg), VTTY_NOT_CONNECTED);
    }
    ASSERT_TRUE(a.terminal_open());
    int r1 = 0, r2 = 0;
    int32_t n1 = 5, n2 = 3;
    static char b1[16], b2[16];
    testtasks::spawn(6, [&] {
      uint8_t msg[16];
      vtty_request rq{VTTY_OP_READ, static_cast<int32_t>(osal_get_tid()), &n1, b1};
      r1 = vtty_io(&rq, msg);
    });
    a.serve(20);
    // A second read on the channel while the first is pending fails.
    testtasks::spawn(6, [&] {
      uint8_t msg[16];
      vtty_request rq{VTTY_OP_READ, static_cast<int32_t>(osal_get_tid()), &n2, b2};
      r2 = vtty_io(&rq, msg);
    });
    a.serve(20);
    EXPECT_EQ(r2, VTTY_FAILED);
    a.type("hello");
    a.serve(50);
    EXPECT_EQ(r1, VTTY_DONE);
    EXPECT_EQ(n1, 5);
    EXPECT_EQ(std::string(b1, 5), "hello");
    // Data that would overflow the pending read ends it with 0.
    r1 = 0;
    n1 = 2;
    testtasks::spawn(6, [&] {
      uint8_t msg[16];
      vtty_request rq{VTTY_OP_READ, static_cast<int32_t>(osal_get_tid()), &n1, b1};
      r1 = vtty_io(&rq, msg);
    });
    a.serve(20);
    std::vector<uint8_t> m = words({10, 0, 0, 2});
    for (char c : std::string("abc")) m.push_back(static_cast<uint8_t>(c));
    Message rep;
    ASSERT_TRUE(a.call(Agent::kVttyPort, m, rep, 16));
    a.serve(10);
    EXPECT_EQ(r1, VTTY_DONE);
    EXPECT_EQ(n1, 0);
  });
}

// ---- host files ----

struct HostDir {
  std::string path;
  HostDir() {
    path = (std::filesystem::temp_directory_path() / ("agent_hostfs_" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path + "/sub");
  }
  ~HostDir() { std::filesystem::remove_all(path); }
};

TEST(AgentHostFiles, ListReadAndWriteOnThePcSide) {
  HostDir dir;
  { std::ofstream(dir.path + "/from_pc.txt") << "written on the PC\n"; }
  run([&](Agent& a) {
    a.set_host_dir(dir.path);
    ASSERT_TRUE(a.terminal_open());  // mounts "/host"
    a.serve(50);
    std::vector<std::string> names;
    std::string read_back;
    int write_ok = -1;
    bool done = false;
    testtasks::spawn(6, [&] {
      vfs_dir* d = vfs_opendir("/host");
      if (d) {
        while (vfs_dirent* e = vfs_readdir(d)) names.push_back(e->name);
        EXPECT_EQ(VFS_ERRNO, 0);
        vfs_closedir(d);
      }
      int fd = vfs_open("/host/from_pc.txt", VFS_O_RDONLY, 0);
      char buf[64] = {};
      if (fd >= 0) {
        const int n = vfs_read(fd, buf, sizeof buf);
        if (n > 0) read_back.assign(buf, static_cast<size_t>(n));
        vfs_close(fd);
      }
      fd = vfs_open("/host/sub/to_pc.txt", VFS_O_WRONLY | VFS_O_CREAT | VFS_O_TRUNC, 0644);
      std::string big(3000, 'z');
      if (fd >= 0) {
        write_ok = vfs_write(fd, big.data(), 3000);
        vfs_close(fd);
      }
      done = true;
    });
    for (int i = 0; i < 100 && !done; ++i) a.serve(10);
    ASSERT_TRUE(done);
    const std::vector<std::string> want = {"from_pc.txt", "sub"};
    EXPECT_EQ(names, want);
    EXPECT_EQ(read_back, "written on the PC\n");
    EXPECT_EQ(write_ok, 3000);
    std::ifstream in(dir.path + "/sub/to_pc.txt");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(s, std::string(3000, 'z'));
  });
}

}  // namespace

// ---- the kernel object browser ----

namespace {

TEST(AgentBrowser, PictureOfTheKernelWithAWaitingTask) {
  run([](Agent& a) {
    const T_CSEM cs{TA_TFIFO, 0, 1};
    const ID sem = acre_sem(&cs);
    ASSERT_GT(sem, 0);
    const ID waiter = testtasks::spawn(7, [sem] { (void)twai_sem(sem, 5000); });
    dly_tsk(10);
    agenthost::KernelPicture k;
    ASSERT_TRUE(a.kernel_picture(k));
    const agenthost::KernelPicture::Task* t = nullptr;
    for (const auto& x : k.tasks)
      if (x.id == static_cast<uint32_t>(waiter)) t = &x;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->state, 4u);
    EXPECT_EQ(t->wait, static_cast<uint32_t>(TTW_SEM));
    EXPECT_EQ(t->wait_kind, 5u);
    EXPECT_EQ(t->wait_object, static_cast<uint32_t>(sem));
    EXPECT_GT(t->left, 4900u);
    EXPECT_LE(t->left, 5000u);
    EXPECT_NE(std::find(k.timed.begin(), k.timed.end(), static_cast<uint32_t>(waiter)), k.timed.end());
    // The semaphore's record lists it as its waiting task.
    bool found = false;
    for (const auto& o : k.objects) {
      if (o.kind != 1 || o.id != static_cast<uint32_t>(sem)) continue;
      found = true;
      ASSERT_GE(o.words.size(), 7u);
      EXPECT_EQ(o.words[3], 0u);  // count
      EXPECT_EQ(o.words[5], 1u);  // one waiting task
      EXPECT_EQ(o.words[6], static_cast<uint32_t>(waiter));
    }
    EXPECT_TRUE(found);
    // The browser's own task is the running one.
    ID self = 0;
    int running = 0;
    for (const auto& x : k.tasks) running += x.state == 1;
    (void)self;
    EXPECT_EQ(running, 1);
    EXPECT_EQ(k.interrupt_records, 128u);
    EXPECT_EQ(k.exception_records, 8u);
  });
}

TEST(AgentBrowser, ProviderCommandStatuses) {
  run([](Agent& a) {
    struct Row {
      std::vector<uint32_t> req;
      int32_t status;
    };
    const Row rows[] = {
        {{0x20002, 2}, BRS_EEMPTY}, {{0x20002, 5}, BRS_EINDEX}, {{0x20002, 0}, BRS_EINDEX},
        {{0x20007, 1}, BRS_ECMD},   {{0x20004, 1}, 0},
    };
    for (const Row& r : rows) {
      std::vector<uint32_t> rep;
      ASSERT_TRUE(a.browse(r.req, rep));
      ASSERT_EQ(rep.size(), 3u);
      EXPECT_EQ(static_cast<int32_t>(rep[0]), r.status) << std::hex << r.req[0] << " index " << r.req[1];
    }
    // A class the browser does not serve gets an error reply.
    std::vector<uint32_t> rep;
    EXPECT_FALSE(a.browse({0x30000}, rep));
  });
}

}  // namespace
