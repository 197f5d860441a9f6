// The audio encode task's transition step: the next state of a control,
// input or tick message from the current state, and the refused ones
// (the error bit set, the next state left as it was).
#include <gtest/gtest.h>

#include "src/audio/audio_task.h"
#include "src/audio/enc/aenc_task.h"

namespace {

struct Step {
  uint8_t state;
  uint16_t code;  // sender in bits 12-15, command in bits 0-7
  int next;       // -1: no transition
};

TEST(AencState, TheTablesGiveTheNextStateOrRefuse) {
  const Step steps[] = {
      {0, 0x0200, 1},  {1, 0x0201, 2},  {1, 0x0203, 0}, {5, 0x0204, 2},  {2, 0x0200, -1},
      {4, 0x0205, -1}, {1, 0x3204, 2},  {2, 0x3201, 3}, {3, 0x3203, 1},  {5, 0x3200, 5},
      {0, 0x3202, -1}, {2, 0x3206, -1}, {2, 0x6200, 2}, {3, 0x6201, 3},  {5, 0x6202, 5},
      {1, 0x6200, -1}, {0, 0x6200, -1}, {3, 0x1200, 3}, {1, 0x0206, -1}, {1, 0x3207, -1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "state " << int(s.state) << " code 0x" << std::hex << s.code);
    aenc_ctx()->state = s.state;
    aenc_ctx()->next = 9;
    *audio_task_err(AUDIO_TASK_ENC) = 0;
    audio_msg_t m{};
    m.code = s.code;
    EXPECT_EQ(aenc_next_state(&m), s.next);
    if (s.next < 0) {
      EXPECT_EQ(aenc_ctx()->next, 9) << "the next state stays";
      EXPECT_EQ(*audio_task_err(AUDIO_TASK_ENC) & AUDIO_ERR_NO_TRANSITION, AUDIO_ERR_NO_TRANSITION);
    } else {
      EXPECT_EQ(aenc_ctx()->next, s.next);
      EXPECT_EQ(*audio_task_err(AUDIO_TASK_ENC), 0u);
    }
  }
}

}  // namespace
