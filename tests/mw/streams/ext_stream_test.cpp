// The external stream: it takes instances and writes without moving a byte,
// describing each write in its hook record.
#include <gtest/gtest.h>

#include <string>

#include "tests/mw/mw_rig.h"
#include "tests/mw/mw_test_util.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_ext.h"
#include "src/mw/streams/str_mem.h"

namespace {

// Drives the stream through its descriptor's function pointers in one run: four opens, a write
// whose hook record is compared with words planted in the instance, then the getters, setters and
// close. The steps share the module's state, so their order matters: the fifth open is refused
// only because four instances are held, and the last open works only because a close came before
// it. The log is taken after the run and searched for the messages of the refused calls.
TEST(ExternalStream, AcceptsEverythingAndDescribesWrites) {
  mwrig::run([] {
    str_ext_reset();
    const STREAM_DESC* s = str_ext_desc();
    ASSERT_EQ(s->init(), 0);
    EXPECT_EQ(s->init(), -1);
    STREAM_CONTEXT* h[5];
    for (auto& c : h) c = stream_context_get();
    for (int i = 0; i < 4; ++i) ASSERT_EQ(s->open(h[i], u"X:\\A", u"w"), 0) << i;
    EXPECT_EQ(s->open(h[4], u"X:\\A", u"w"), -1);  // four instances
    EXPECT_EQ(s->open(nullptr, u"X:\\A", u"w"), -1);
    EXPECT_EQ(str_ext_hook()->tag, 0x54535241u);
    auto* in = static_cast<STR_EXT_INST*>(h[1]->inst);
    EXPECT_EQ(in->word[0], 4u);
    in->word[3] = 0x1234;
    in->word[5] = 6;
    static const char data[] = "payload";
    EXPECT_EQ(s->write(h[1], 70000, data), 70000);
    const STR_EXT_HOOK* k = str_ext_hook();
    EXPECT_EQ(k->w1, 4u);
    // The low byte of word[3] sits under the size: 0x1234 gives 0x34, 70000 is 0x11170, so control
    // is 0x01117034.
    EXPECT_EQ(k->control, 0x34u | 70000u << 8);
    // Pointers are compared here, not text: the record must carry the caller's own address.
    EXPECT_EQ(k->buf, data);
    EXPECT_EQ(k->w6, 6u);
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(s->read(h[1], 4, buf), 0);
    EXPECT_EQ(buf[0], 'x');  // nothing moved
    EXPECT_EQ(s->seek(h[1], 100, 0), 0);
    EXPECT_EQ(s->eos(h[1]), 0);
    EXPECT_EQ(s->position(h[1]), 0u);
    EXPECT_EQ(s->length(h[1]), 0u);
    EXPECT_EQ(s->status(h[1]), 0);
    mw_arg v = 0;
    EXPECT_EQ(s->get(nullptr, MW_STREAM_GET_ATTR, &v), 0);
    EXPECT_EQ(v, 0x00030000u);
    EXPECT_EQ(s->set(nullptr, MW_STREAM_SET_ATTR, 0x00030001), 0);
    EXPECT_EQ(s->get(nullptr, MW_STREAM_GET_ATTR, &v), 0);
    EXPECT_EQ(v, 0x00030001u);
    EXPECT_EQ(s->set(h[1], MW_STREAM_SET_ATTR, 1), -1);
    EXPECT_EQ(s->get(nullptr, 0xb2002777, &v), -1);
    EXPECT_EQ(s->func(MW_STREAM_WAIT_FREE, 0, 0), 0);
    EXPECT_EQ(s->func(0xb2001777, 0, 0), -1);
    EXPECT_EQ(s->close(h[1]), 0);
    EXPECT_EQ(h[1]->inst, nullptr);
    EXPECT_EQ(s->close(h[1]), -1);
    EXPECT_EQ(s->write(h[1], 1, data), -1);       // no instance
    // h[4] was refused earlier with the same context, so success now shows that closing h[1]
    // really returned an instance.
    ASSERT_EQ(s->open(h[4], u"X:\\B", u"r"), 0);  // the freed instance
    for (auto& c : h) stream_context_release(c);
  });
  const std::string log = mwtest::log_take();
  EXPECT_NE(log.find("STREAM_EXTERNAL: too many instances"), std::string::npos) << log;
  EXPECT_NE(log.find("str_custom_eos"), std::string::npos);
  EXPECT_NE(log.find("STREAM_EXTERNAL: PARAM_SET ID unknown"), std::string::npos);
  EXPECT_NE(log.find("STREAM_EXTERNAL: PARAM_GET ID unknown"), std::string::npos);
  EXPECT_NE(log.find("TSRA custom io private_context of stream has NULL"), std::string::npos);
}

}  // namespace
