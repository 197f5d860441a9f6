// Event-flag helpers of the middleware.
#include "src/mwcore/mw_flag.h"

#include "src/mwcore/mw_registry.h"

namespace {

ID shared_flag = 0;

}  // namespace

void mw_flag_attach(ID flag) { shared_flag = flag; }
ID mw_flag_id() { return shared_flag; }

ER mw_flag_take(ID flag, FLGPTN bits) {
  for (;;) {
    FLGPTN got;
    ER er = wai_flg(flag, bits, TWF_ANDW, &got);
    if (er != E_OK) return er;
    // Another task released by the same set may have taken the bits first:
    // test and clear with dispatching held back, and wait again if so.
    dis_dsp();
    bool mine = pol_flg(flag, bits, TWF_ANDW, &got) == E_OK;
    if (mine) clr_flg(flag, ~bits);
    ena_dsp();
    if (mine) return E_OK;
  }
}

int mw_flag_set(FLGPTN bits) {
  sns_ctx() ? iset_flg(shared_flag, bits) : set_flg(shared_flag, bits);
  return 0;
}

int mw_flag_wait_clear(FLGPTN bits) {
  mw_flag_take(shared_flag, bits);
  return 0;
}

int mw_flag_clear_wait(FLGPTN bits) {
  clr_flg(shared_flag, ~bits);
  mw_flag_take(shared_flag, bits);
  return 0;
}

int mw_flag_post_bit4() { return mw_flag_set(0x10); }

int mw_flag_take_bit4() {
  mw_flag_take(shared_flag, 0x10);
  dly_tsk(30);
  return 0;
}

int mw_flag_has_waiter(ID flag) {
  T_RFLG r;
  return (ref_flg(flag, &r) == E_OK && r.wtskid != TSK_NONE) ? 1 : 0;
}

int mw_flag_wait(unsigned n) {
  if (n >= 32) return 0;
  mw_flag_take(mw_registry.flag, 1u << n);
  return 0;
}

int mw_flag_set_bit(unsigned n) {
  if (n < 32) set_flg(mw_registry.flag, 1u << n);
  return 0;
}
