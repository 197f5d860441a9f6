// IR receiver and remote decoders: keys sent as a remote would (scripted
// mark/space durations into the receiver model) come out of the decoders
// as their key codes; malformed frames are dropped.
#include <vector>

#include "sim/board/ir_remote.h"
#include "src/drivers/ir/ir.h"
#include "src/drivers/ir/ir_decode.h"
#include "src/drivers/irq.h"
#include "tests/drivers/board_rig.h"

using board::reverse8;
using boardtest::session;

namespace {

// Callbacks get nothing but the code, so they collect into a global; a test that compares it has
// to clear it first.
std::vector<uint32_t> g_codes;
void on_key(uint32_t code) { g_codes.push_back(code); }

boardtest::Options with_peri() {
  boardtest::Options o;
  o.peri_task = true;
  return o;
}

// Sends the frame and waits until the receiver model has delivered it and
// the driver's 250 ms poll has run.
void send_and_wait(const board::IrFrame& f) {
  session().ir().send(f);
  uint64_t us = 0;
  for (uint32_t d : f) us += d;
  // The sum is in microseconds and the delay in milliseconds. The extra 300 ms cover a full 250 ms
  // poll period, wherever in it the frame ends, with 50 ms to spare.
  dly_tsk(static_cast<RELTIM>(us / 1000 + 300));
}

uint32_t nec_code(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  // Each byte appears in the code with its bits mirrored, the first byte sent on top: 1, 2, 3, 4
  // gives 0x8040c020. Widening first keeps a mirrored byte of 0x80 or more out of an int's sign
  // bit.
  return (uint32_t{reverse8(a)} << 24) | (reverse8(b) << 16) | (reverse8(c) << 8) | reverse8(d);
}

// Only the last four bytes end up in the key code; mirrored, e0 04 00 48 gives 0x07200012.
const uint8_t kAeha[6] = {0x02, 0x20, 0xe0, 0x04, 0x00, 0x48};

board::IrFrame with(board::IrFrame f, std::size_t at, uint32_t us) {
  // Frames begin with a mark, so even positions are marks and odd ones spaces. The position is not
  // checked and must lie within the frame.
  f[at] = us;
  return f;
}
board::IrFrame first(const board::IrFrame& f, std::size_t n) { return board::IrFrame(f.begin(), f.begin() + n); }
board::IrFrame cat(board::IrFrame a, const board::IrFrame& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

struct KeyCase {
  const char* name;
  uint32_t protocol;
  board::IrFrame frame;
  std::vector<uint32_t> codes;  // what the callback receives (empty: frame dropped)
};

class IrKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(IrKey, RemoteToKeyCode) {
  const KeyCase& c = GetParam();
  boardtest::run(
      [&] {
        g_codes.clear();
        ASSERT_EQ(ir_init(), 0);
        ASSERT_EQ(ir_add_callback(on_key), 0);
        ir_set_protocol(c.protocol);
        EXPECT_EQ(ir_get_protocol(), c.protocol);
        send_and_wait(c.frame);
        EXPECT_EQ(g_codes, c.codes) << c.name;
        // The receiver is still sound: a valid frame after a bad one decodes.
        if (c.codes.empty() && c.protocol == IR_PROTO_NEC) {
          // Nothing has been recorded so far, so the comparison also fails if leftovers of the bad
          // frame turn into a code of their own.
          send_and_wait(board::nec(1, 2, 3, 4));
          EXPECT_EQ(g_codes, (std::vector<uint32_t>{nec_code(1, 2, 3, 4)}));
        }
      },
      with_peri());
}

// SIRC puts the first value in the low half and the second from bit 16: 0x15 and 0x01 give
// 0x10015. RC-5 uses complements: 0x23 in 6 bits becomes 0x1c and 0x05 in 5 bits 0x1a, so the code
// is 0x1a001c; the toggle bit is left out, and all ones give 0. A NEC repeat also arrives as code
// 0. A code of 0 is therefore a delivered key, unlike an empty list.
INSTANTIATE_TEST_SUITE_P(
    Ir, IrKey,
    ::testing::Values(
        KeyCase{"sirc", IR_PROTO_SIRC, board::sirc12(0x15, 0x01), {0x15u | (0x01u << 16)}},
        KeyCase{"sirc all ones", IR_PROTO_SIRC, board::sirc12(0x7f, 0x1f), {0x7fu | (0x1fu << 16)}},
        KeyCase{"sirc all short pairs", IR_PROTO_SIRC, board::sirc12(0, 0), {0u}},
        KeyCase{"sirc two keys",
                IR_PROTO_SIRC,
                cat(board::sirc12(0x12, 0x01), board::sirc12(0x13, 0x01)),
                {0x12u | (1u << 16), 0x13u | (1u << 16)}},
        // RC-5 bits read in mark-first sense: the complement of the sent ones.
        KeyCase{"rc5", IR_PROTO_RC5, board::rc5(false, 0x05, 0x23), {(~0x23u & 0x3fu) | ((~0x05u & 0x1fu) << 16)}},
        KeyCase{
            "rc5 toggled", IR_PROTO_RC5, board::rc5(true, 0x00, 0x0c), {(~0x0cu & 0x3fu) | ((~0x00u & 0x1fu) << 16)}},
        KeyCase{"rc5 all ones", IR_PROTO_RC5, board::rc5(true, 0x1f, 0x3f), {0u}},
        KeyCase{"nec", IR_PROTO_NEC, board::nec(0x04, 0xfb, 0x08, 0xf7), {nec_code(0x04, 0xfb, 0x08, 0xf7)}},
        KeyCase{"nec repeat",
                IR_PROTO_NEC,
                cat(board::nec(0x10, 0xef, 0x40, 0xbf), board::nec_repeat()),
                {nec_code(0x10, 0xef, 0x40, 0xbf), 0u}},
        KeyCase{"aeha",
                IR_PROTO_AEHA,
                board::aeha(kAeha),
                {(uint32_t{reverse8(0xe0)} << 24) | (reverse8(0x04) << 16) | (reverse8(0x00) << 8) | reverse8(0x48)}},
        KeyCase{"stray width first",
                IR_PROTO_NEC,
                cat({2000}, board::nec(0x01, 0xfe, 0x02, 0xfd)),
                {nec_code(0x01, 0xfe, 0x02, 0xfd)}},
        // Malformed frames: dropped, never read as some other key.
        KeyCase{"nec bad space", IR_PROTO_NEC, with(board::nec(0x04, 0xfb, 0x08, 0xf7), 9, 2700), {}},
        KeyCase{"nec bad leader", IR_PROTO_NEC, with(board::nec(0x04, 0xfb, 0x08, 0xf7), 0, 7000), {}},
        KeyCase{"nec cut short", IR_PROTO_NEC, cat(first(board::nec(0x04, 0xfb, 0x08, 0xf7), 40), {40000}), {}},
        KeyCase{"sirc bad mark", IR_PROTO_SIRC, with(board::sirc12(0x15, 0x01), 6, 1800), {}},
        KeyCase{"sirc bad space", IR_PROTO_SIRC, with(board::sirc12(0x15, 0x01), 5, 1500), {}},
        KeyCase{"rc5 bad half", IR_PROTO_RC5, with(board::rc5(false, 0x05, 0x23), 6, 1300), {}},
        KeyCase{"aeha bad leader space", IR_PROTO_AEHA, with(board::aeha(kAeha), 1, 3000), {}},
        KeyCase{"aeha bad bit", IR_PROTO_AEHA, with(board::aeha(kAeha), 20, 2500), {}},
        KeyCase{"nec frame to sirc decoder", IR_PROTO_SIRC, board::nec(0x04, 0xfb, 0x08, 0xf7), {}}),
    [](const ::testing::TestParamInfo<KeyCase>& i) {
      std::string n = i.param.name;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

TEST(Ir, HalfFrameWaitsForTheRest) {
  boardtest::run(
      [] {
        g_codes.clear();
        ASSERT_EQ(ir_init(), 0);
        ASSERT_EQ(ir_add_callback(on_key), 0);
        ir_set_protocol(IR_PROTO_NEC);
        const board::IrFrame f = board::nec(0x20, 0xdf, 0x10, 0xef);
        session().ir().send(first(f, 30));
        dly_tsk(600);  // two polls: nothing yet, the widths stay in the ring
        EXPECT_TRUE(g_codes.empty());
        // The distance from read to write index, modulo the ring size, is the number of widths
        // waiting. A decoder that consumed part of the frame would leave fewer than the 30 sent.
        EXPECT_GE((ir_ring_write_index() - ir_ring_read_index()) % IR_RING_SIZE, 30u);
        send_and_wait(board::IrFrame(f.begin() + 30, f.end()));
        EXPECT_EQ(g_codes, (std::vector<uint32_t>{nec_code(0x20, 0xdf, 0x10, 0xef)}));
      },
      with_peri());
}

TEST(Ir, UnknownProtocolEmptiesTheRingAndKeepsTheDecoder) {
  boardtest::run(
      [] {
        g_codes.clear();
        ASSERT_EQ(ir_init(), 0);
        EXPECT_EQ(ir_get_protocol(), IR_PROTO_SIRC);  // installed at start-up
        ASSERT_EQ(ir_add_callback(on_key), 0);
        session().ir().send(first(board::sirc12(3, 4), 10));
        dly_tsk(300);
        EXPECT_NE(ir_ring_write_index(), ir_ring_read_index());
        ir_set_protocol(0x50);
        // The indices return to 0 instead of merely meeting, and the SIRC decoder stays installed.
        // Without the emptying, the ten old widths would run into the frame sent next.
        EXPECT_EQ(ir_ring_write_index(), 0u);
        EXPECT_EQ(ir_ring_read_index(), 0u);
        EXPECT_EQ(ir_get_protocol(), IR_PROTO_SIRC);
        send_and_wait(board::sirc12(3, 4));
        EXPECT_EQ(g_codes, (std::vector<uint32_t>{3u | (4u << 16)}));
      },
      with_peri());
}

TEST(Ir, FifoOverflowIsDiscardedAndReceptionGoesOn) {
  boardtest::run(
      [] {
        g_codes.clear();
        ASSERT_EQ(ir_init(), 0);
        ASSERT_EQ(ir_add_callback(on_key), 0);
        ir_set_protocol(IR_PROTO_NEC);
        // The next poll is then some 240 ms away, so it cannot fall into the 45 ms spent on the
        // overflow.
        dly_tsk(260);                  // just after a poll
        disable_irq(IR_LINE, ir_isr);  // nobody drains the FIFO for a while
        session().ir().send(board::IrFrame(100, 300));
        dly_tsk(40);
        // Without a lost width the FIFO did not overflow, and the rest of the test would prove
        // nothing.
        EXPECT_GT(session().ir().lost(), 0u);
        enable_irq(IR_LINE, ir_isr);  // the handler sees the overflow
        dly_tsk(5);
        send_and_wait(board::nec(0x40, 0xbf, 0x12, 0xed));
        EXPECT_EQ(g_codes, (std::vector<uint32_t>{nec_code(0x40, 0xbf, 0x12, 0xed)}));
      },
      with_peri());
}

TEST(Ir, CallbacksAndCallsBeforeInit) {
  boardtest::run(
      [] {
        g_codes.clear();
        EXPECT_EQ(ir_add_callback(on_key), -1);
        ir_enable();
        EXPECT_EQ(boardtest::log_count("IR is not initialized!"), 2);
        ASSERT_EQ(ir_init(), 0);
        EXPECT_EQ(boardtest::ir_hz_set(), 13000u);
        // A lambda without captures converts to a plain function pointer, which the + below
        // forces. The added 1,000,000 tells this callback's entries from those of on_key, so the
        // order of the calls shows.
        auto other = [](uint32_t c) { g_codes.push_back(c + 1000000); };
        ASSERT_EQ(ir_add_callback(on_key), 0);
        ASSERT_EQ(ir_add_callback(+other), 0);
        send_and_wait(board::sirc12(1, 2));
        EXPECT_EQ(g_codes, (std::vector<uint32_t>{0x20001u, 0x20001u + 1000000}));
        ir_remove_callback(on_key);
        // One entry is left after the removal, and seven more of the same function fill the table;
        // duplicates are accepted, a ninth entry is not.
        for (int i = 0; i < 7; ++i) ASSERT_EQ(ir_add_callback(+other), 0);
        EXPECT_EQ(ir_add_callback(+other), -1);  // eight in use
        // One call removes all eight entries of this function, as the empty g_codes after the next
        // key shows.
        ir_remove_callback(+other);
        g_codes.clear();
        send_and_wait(board::sirc12(1, 2));
        EXPECT_TRUE(g_codes.empty());
      },
      with_peri());
}

TEST(Ir, RingEmptyingMidFrameGivesNoFrame) {
  boardtest::run(
      [] {
        ASSERT_EQ(ir_init(), 0);
        ir_set_protocol(IR_PROTO_NEC);
        // Keeps the widths in the receiver's FIFO, so the ring stays empty until ir_isr() is
        // called by hand below.
        disable_irq(IR_LINE, ir_isr);
        session().ir().send(first(board::nec(1, 2, 3, 4), 20));
        dly_tsk(200);
        // Handler context, as the driver runs the decoders.
        boardtest::in_handler([] {
          ir_isr(0);
          uint32_t code = 0;
          const uint32_t rd = ir_ring_read_index();
          // With 20 widths the ring runs out in the middle of the frame. The decoder then returns
          // -1 and also overwrites code, which was 0, with 0xff.
          EXPECT_EQ(ir_decode_nec(&code), -1);
          EXPECT_EQ(code, 0xffu);
          EXPECT_EQ(ir_ring_skip(0), 0);
          EXPECT_NE(ir_ring_read_index(), rd);  // the decoder read into the frame
        });
      },
      with_peri());
}
